#include "lldp/link_rules.h"

namespace poe::lldp {
namespace {

// The exchange with the owner: the request first while it has not taken
// one, then the question.
void ask(LinkState &s, LinkActions &a)
{
	if (s.request_sent) {
		s.call = Call::Info;
		a.ask_info = true;
	} else {
		s.call = Call::Request;
		a.send_request = true;
	}
}

void arm_retry(LinkState &s, LinkActions &a)
{
	a.retry_ms = s.retry_ms;
	s.retry_pending = true;
	s.retry_ms = s.retry_ms < kLongestRetryMs / 2 ? s.retry_ms * 2 : kLongestRetryMs;
}

// Whatever runs for an owner stops with it: its call, its retry, its timer.
void stop_all(LinkState &s, LinkActions &a)
{
	a.cancel_call = s.call != Call::None;
	a.cancel_retry = s.retry_pending;
	a.cancel_timer = s.timer_pending;
	s.call = Call::None;
	s.retry_pending = false;
	s.timer_pending = false;
	s.conclusion_due = false;
}

// The call in flight ended without an answer to take.
void failed(LinkState &s, LinkActions &a)
{
	s.call = Call::None;
	if (s.owner)
		arm_retry(s, a);
}

}  // namespace

LinkActions link_next(LinkState &s, const LinkEvent &e) noexcept
{
	LinkActions a;
	switch (e.kind) {
	case EventKind::OwnerAppeared:
		stop_all(s, a);
		s.owner = true;
		s.request_sent = !s.request_due;
		s.retry_ms = kFirstRetryMs;
		s.read = false;
		ask(s, a);
		break;
	case EventKind::OwnerGone:
		stop_all(s, a);
		s.owner = false;
		break;
	case EventKind::RequestTaken:
		if (s.call != Call::Request)
			break;
		s.request_sent = true;
		ask(s, a);
		break;
	case EventKind::Reply:
		if (s.call != Call::Info)
			break;
		s.call = Call::None;
		a.follow = true;
		a.record = s.conclusion_due;
		s.conclusion_due = false;
		if (!s.read && !e.settled) {
			a.arm_timer = true;
			s.timer_pending = true;
		}
		s.read = true;
		if (e.settled)
			s.retry_ms = kFirstRetryMs;
		else
			arm_retry(s, a);
		break;
	case EventKind::Failure:
	case EventKind::TimedOut:
		if (s.call != Call::None)
			failed(s, a);
		break;
	case EventKind::Signal:
		a.follow = true;
		if (e.settled) {
			a.cancel_retry = s.retry_pending;
			s.retry_pending = false;
			s.retry_ms = kFirstRetryMs;
		}
		break;
	case EventKind::Timer:
		s.timer_pending = false;
		if (e.settled || !s.owner)
			break;
		s.conclusion_due = true;
		if (s.call != Call::None)
			break;  // the exchange in flight concludes
		a.cancel_retry = s.retry_pending;
		s.retry_pending = false;
		ask(s, a);
		break;
	case EventKind::RetryDue:
		if (!s.retry_pending)
			break;
		s.retry_pending = false;
		if (s.owner && s.call == Call::None)
			ask(s, a);
		break;
	}
	return a;
}

}  // namespace poe::lldp
