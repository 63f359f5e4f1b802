// The link's rules: every transition from a table of state, event, actions
// and the state after, then the retry series walked through the function.
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "lldp/link_rules.h"
#include "named_case.h"

namespace poe::lldp {

// Failures print the whole state and the actions; gtest finds them here.
void PrintTo(const LinkState &s, std::ostream *out);
// Both printers stand in the namespace of the types they print, because gtest looks up PrintTo by
// the argument's own namespace. Declared elsewhere they would be passed over and a failing case
// would show raw bytes.
void PrintTo(const LinkActions &a, std::ostream *out);

void PrintTo(const LinkState &s, std::ostream *out)
{
	// Indexed by the numeric value of Call, so the names must stand in the order of its
	// enumerators. A value beyond the third would read past the end of the table.
	static const char *const kCalls[] = {"None", "Request", "Info"};
	*out << "{owner=" << s.owner << " request_due=" << s.request_due
	     << " request_sent=" << s.request_sent << " call=" << kCalls[static_cast<int>(s.call)]
	     << " retry_pending=" << s.retry_pending << " retry_ms=" << s.retry_ms
	     << " read=" << s.read << " timer_pending=" << s.timer_pending
	     << " conclusion_due=" << s.conclusion_due << "}";
}

void PrintTo(const LinkActions &a, std::ostream *out)
{
	*out << "{cancel_call=" << a.cancel_call << " cancel_retry=" << a.cancel_retry
	     << " cancel_timer=" << a.cancel_timer << " follow=" << a.follow
	     << " record=" << a.record << " arm_timer=" << a.arm_timer
	     << " retry_ms=" << a.retry_ms << " send_request=" << a.send_request
	     << " ask_info=" << a.ask_info << "}";
}

}  // namespace poe::lldp

namespace {

using poe::lldp::Call;
using poe::lldp::EventKind;
using poe::lldp::kFirstRetryMs;
using poe::lldp::kLongestRetryMs;
using poe::lldp::LinkActions;
using poe::lldp::LinkEvent;
using poe::lldp::LinkState;

// A link whose request is configured, before the daemon has an owner.
constexpr LinkState kWaiting{.request_due = true};

// The owner has taken the request and been asked.
constexpr LinkState kAsking{.owner = true, .request_due = true, .request_sent = true,
			    .call = Call::Info};

// After a first exchange that was read and left the allocation open: the
// timer and the first retry pending.
constexpr LinkState kRetrying{.owner = true,
			      .request_due = true,
			      .request_sent = true,
			      .retry_pending = true,
			      .retry_ms = 2000,
			      .read = true,
			      .timer_pending = true};

// Settled: nothing pending.
constexpr LinkState kSettled{.owner = true, .request_due = true, .request_sent = true,
			     .read = true};

// Takes the state by value, so the named constants stay as they are. A case then spells out only
// the fields that differ from its base state.
template <class Change>
constexpr LinkState with(LinkState s, Change change)
{
	change(s);
	return s;
}

// One row of the table. `before` and `event` go into link_next, `actions` is compared with what it
// returns and `after` with the state it leaves behind. Fields a row does not name keep their
// defaults, so an unexpected extra action fails the row as a missing one does.
struct Transition {
	const char *name;
	LinkState before;
	LinkEvent event;
	LinkActions actions;
	LinkState after;
};

using test::PrintTo;

class Rules : public ::testing::TestWithParam<Transition> {};

TEST_P(Rules, DecideTheActionsAndTheStateAfter)
{
	const Transition &t = GetParam();
	// link_next changes the state it is given, and the parameter is const, so the case works on a
	// copy. The second expectation reads what the call in the first one left there.
	LinkState state = t.before;
	EXPECT_EQ(poe::lldp::link_next(state, t.event), t.actions);
	EXPECT_EQ(state, t.after);
}

// An owner that appears starts from a clean state: first the request if one is due, else the
// question at once. Work still pending for the owner before it is cancelled in the same step, and
// an owner that goes cancels without starting anything.
INSTANTIATE_TEST_SUITE_P(
	Owner, Rules,
	::testing::Values(
		Transition{"AnOwnerIsSentTheRequest",
			   kWaiting,
			   {EventKind::OwnerAppeared},
			   {.send_request = true},
			   {.owner = true, .request_due = true, .call = Call::Request}},
		Transition{"WithoutARequestTheOwnerIsAsked",
			   {},
			   {EventKind::OwnerAppeared},
			   {.ask_info = true},
			   {.owner = true, .request_sent = true, .call = Call::Info}},
		Transition{"ANewOwnerStartsAfreshStoppingTheOldOnesWork",
			   with(kRetrying,
				[](LinkState &s) {
					// Leftovers of a long failing owner. Neither is in the expected state, so the
					// delay falls back from 60000 to its default and the old conclusion is not
					// carried to the new owner.
					s.retry_ms = 60000;
					s.conclusion_due = true;
				}),
			   {EventKind::OwnerAppeared},
			   {.cancel_retry = true, .cancel_timer = true, .send_request = true},
			   {.owner = true, .request_due = true, .call = Call::Request}},
		Transition{"ANewOwnerMidCallCancelsTheCall",
			   kAsking,
			   {EventKind::OwnerAppeared},
			   {.cancel_call = true, .send_request = true},
			   {.owner = true, .request_due = true, .call = Call::Request}},
		Transition{"AGoneOwnerStopsEverythingAndKeepsTheRequestUntilTheNext",
			   with(kRetrying, [](LinkState &s) { s.conclusion_due = true; }),
			   {EventKind::OwnerGone},
			   {.cancel_retry = true, .cancel_timer = true},
			   with(kRetrying,
				[](LinkState &s) {
					// Only what was pending falls with the owner. The delay of 2000, the taken
					// request, the read answer and the due conclusion stay in the state until the
					// next OwnerAppeared resets them.
					s.owner = false;
					s.retry_pending = false;
					s.timer_pending = false;
				})},
		Transition{"AnOwnerGoneMidCallCancelsIt",
			   kAsking,
			   {EventKind::OwnerGone},
			   {.cancel_call = true},
			   with(kAsking,
				[](LinkState &s) {
					// `request_sent` stays true here although no one is left who took the request;
					// it is the next owner's arrival that clears it.
					s.owner = false;
					s.call = Call::None;
				})},
		Transition{"NoOwnerGoneAgainIsNothing",
			   kWaiting,
			   {EventKind::OwnerGone},
			   {},
			   kWaiting}),
	test::case_name);

// Answers and failures count only while a call is in flight; without one they are dropped and the
// state stays. In the state `retry_ms` is the delay the next retry will get, in the actions it is
// the delay to arm now, with 0 for no retry. A settled reply puts the delay back to its default,
// as from 8000 in the third case.
INSTANTIATE_TEST_SUITE_P(
	Exchange, Rules,
	::testing::Values(
		Transition{"ATakenRequestIsFollowedByTheQuestion",
			   with(kAsking, [](LinkState &s) {
				   // The moment before kAsking: the request is on its way but not yet taken.
				   // Taking it sets `request_sent` and turns the call into the question.
				   s.request_sent = false;
				   s.call = Call::Request;
			   }),
			   {EventKind::RequestTaken},
			   {.ask_info = true},
			   kAsking},
		Transition{"ARequestAnswerWithoutItsCallIsDropped",
			   kSettled,
			   {EventKind::RequestTaken},
			   {},
			   kSettled},
		Transition{"AFirstSettledReplyIsFollowedAndEndsTheSeries",
			   with(kAsking, [](LinkState &s) { s.retry_ms = 8000; }),
			   {EventKind::Reply, true},
			   {.follow = true},
			   kSettled},
		Transition{"AFirstOpenReplyArmsTheTimerAndTheFirstRetry",
			   kAsking,
			   {EventKind::Reply, false},
			   {.follow = true, .arm_timer = true, .retry_ms = 1000},
			   kRetrying},
		Transition{"ALaterOpenReplyArmsTheNextRetryOnly",
			   with(kAsking,
				[](LinkState &s) {
					// An answer was read before, so this is not the first one and `arm_timer`
					// stays false: the timer is armed once for an owner. The retry gets the 4000
					// ms held in the state, and the state moves on to 8000.
					s.read = true;
					s.retry_ms = 4000;
				}),
			   {EventKind::Reply, false},
			   {.follow = true, .retry_ms = 4000},
			   with(kSettled,
				[](LinkState &s) {
					s.retry_pending = true;
					s.retry_ms = 8000;
				})},
		Transition{"TheConcludingReplyRecords",
			   with(kAsking,
				[](LinkState &s) {
					// The timer has run and left its conclusion to this reply. The reply sets
					// `record` and clears `conclusion_due`, so a later reply does not record
					// again.
					s.read = true;
					s.conclusion_due = true;
					s.retry_ms = 32000;
				}),
			   {EventKind::Reply, false},
			   {.follow = true, .record = true, .retry_ms = 32000},
			   with(kSettled,
				[](LinkState &s) {
					// Twice 32000 would be 64000; the next delay is held at the longest, 60000.
					s.retry_pending = true;
					s.retry_ms = 60000;
				})},
		Transition{"ASettledConclusionRecordsWhatItAccepts",
			   with(kAsking,
				[](LinkState &s) {
					// A settled reply that is also the concluding one does both: it records and it
					// ends the retries, leaving no delay to arm.
					s.read = true;
					s.conclusion_due = true;
				}),
			   {EventKind::Reply, true},
			   {.follow = true, .record = true},
			   kSettled},
		Transition{"AReplyWithoutItsCallIsDropped",
			   kRetrying,
			   {EventKind::Reply, true},
			   {},
			   kRetrying},
		Transition{"AFailedRequestIsRetriedAsARequest",
			   with(kAsking, [](LinkState &s) {
				   s.request_sent = false;
				   s.call = Call::Request;
			   }),
			   {EventKind::Failure},
			   {.retry_ms = 1000},
			   with(kAsking,
				[](LinkState &s) {
					// `request_sent` is still false, and that is what makes the retry send the
					// request again instead of asking. The delay armed is 1000 and the next one
					// 2000.
					s.request_sent = false;
					s.call = Call::None;
					s.retry_pending = true;
					s.retry_ms = 2000;
				})},
		Transition{"AFailedQuestionIsRetriedKeepingTheConclusionDue",
			   with(kAsking,
				[](LinkState &s) {
					// The concluding question itself fails. `conclusion_due` must outlive the
					// failure, or the answer to the retry would never be recorded.
					s.read = true;
					s.retry_ms = 16000;
					s.conclusion_due = true;
				}),
			   {EventKind::Failure},
			   {.retry_ms = 16000},
			   with(kSettled,
				[](LinkState &s) {
					s.retry_pending = true;
					s.retry_ms = 32000;
					s.conclusion_due = true;
				})},
		Transition{"ATimeOutIsAFailure",
			   kAsking,
			   {EventKind::TimedOut},
			   {.retry_ms = 1000},
			   with(kAsking,
				[](LinkState &s) {
					// Handled as a failure, but of the question: `request_sent` stays true, so the
					// retry asks again without sending the request a second time.
					s.call = Call::None;
					s.retry_pending = true;
					s.retry_ms = 2000;
				})},
		Transition{"AFailureWithoutACallIsDropped",
			   kRetrying,
			   {EventKind::Failure},
			   {},
			   kRetrying},
		Transition{"AFailureAfterTheOwnerWentArmsNothing",
			   with(kAsking, [](LinkState &s) { s.owner = false; }),
			   {EventKind::Failure},
			   {},
			   with(kAsking,
				[](LinkState &s) {
					// The call is over, but without an owner there is no one to retry with: no
					// delay is armed and the stored one does not double.
					s.owner = false;
					s.call = Call::None;
				})}),
	test::case_name);

// A retry repeats the step that failed, chosen by `request_sent`. It runs only if `retry_pending`
// is set, so a late event after a cancelled retry does nothing.
INSTANTIATE_TEST_SUITE_P(
	Retry, Rules,
	::testing::Values(
		Transition{"ADueRetryAsksAgain",
			   kRetrying,
			   {EventKind::RetryDue},
			   {.ask_info = true},
			   with(kRetrying,
				[](LinkState &s) {
					// The delay stays at 2000 when the retry runs. It doubles only when a retry is
					// armed, so the next failure waits 2000 and not 1000.
					s.retry_pending = false;
					s.call = Call::Info;
				})},
		Transition{"ADueRetryBeforeTheRequestWasTakenSendsIt",
			   with(kRetrying, [](LinkState &s) {
				   // An owner that has not taken the request has not been asked either, so no
				   // answer was read and no timer armed. The three fields have to be cleared
				   // together to make a state the link can reach.
				   s.request_sent = false;
				   s.read = false;
				   s.timer_pending = false;
			   }),
			   {EventKind::RetryDue},
			   {.send_request = true},
			   with(kRetrying,
				[](LinkState &s) {
					s.request_sent = false;
					s.read = false;
					s.timer_pending = false;
					s.retry_pending = false;
					s.call = Call::Request;
				})},
		Transition{"ARetryNotArmedIsNothing",
			   kSettled,
			   {EventKind::RetryDue},
			   {},
			   kSettled}),
	test::case_name);

// The flag in the event says whether the signalled allocation is accepted. Each signal here is
// followed; only an accepted one also ends the retries and resets the delay. It cancels neither
// the timer nor a running call: the timer finds the acceptance when it runs, and the call ends by
// its own reply.
INSTANTIATE_TEST_SUITE_P(
	Signal, Rules,
	::testing::Values(
		Transition{"AnAcceptedSignalSettlesTheLink",
			   kRetrying,
			   {EventKind::Signal, true},
			   {.cancel_retry = true, .follow = true},
			   with(kSettled, [](LinkState &s) { s.timer_pending = true; })},
		Transition{"AnAcceptedSignalMidCallLetsTheCallEnd",
			   with(kAsking, [](LinkState &s) { s.retry_ms = 4000; }),
			   {EventKind::Signal, true},
			   {.follow = true},
			   kAsking},
		Transition{"ASignalBelowTheRequestIsFollowedOnly",
			   kRetrying,
			   {EventKind::Signal, false},
			   {.follow = true},
			   kRetrying},
		Transition{"ASignalOnASettledLinkIsFollowed",
			   kSettled,
			   {EventKind::Signal, false},
			   {.follow = true},
			   kSettled}),
	test::case_name);

// The flag tells the timer whether the allocation is already accepted. If not, and there is an
// owner, the timer makes a conclusion due, and the next reply records it.
INSTANTIATE_TEST_SUITE_P(
	Timer, Rules,
	::testing::Values(
		Transition{"TheTimerAsksAtOnceInPlaceOfTheRetry",
			   kRetrying,
			   {EventKind::Timer, false},
			   {.cancel_retry = true, .ask_info = true},
			   with(kRetrying,
				[](LinkState &s) {
					// The waiting retry is cancelled because the timer asks in its place; left
					// armed, it would come due while this question is still in flight.
					s.retry_pending = false;
					s.timer_pending = false;
					s.conclusion_due = true;
					s.call = Call::Info;
				})},
		Transition{"TheTimerMidCallLeavesTheConclusionToIt",
			   with(kAsking, [](LinkState &s) {
				   // A question is already in flight, so no second one is started. Its reply finds
				   // `conclusion_due` set and does the recording.
				   s.read = true;
				   s.timer_pending = true;
			   }),
			   {EventKind::Timer, false},
			   {},
			   with(kAsking,
				[](LinkState &s) {
					s.read = true;
					s.conclusion_due = true;
				})},
		Transition{"TheTimerAfterAcceptanceDoesNothing",
			   with(kSettled, [](LinkState &s) { s.timer_pending = true; }),
			   {EventKind::Timer, true},
			   {},
			   kSettled},
		Transition{"TheTimerWithoutAnOwnerDoesNothing",
			   with(kRetrying, [](LinkState &s) {
				   s.owner = false;
				   s.retry_pending = false;
			   }),
			   {EventKind::Timer, false},
			   {},
			   with(kRetrying,
				[](LinkState &s) {
					// Only the timer's own flag is cleared. `conclusion_due` stays false, since
					// there is no owner whose exchange could conclude.
					s.owner = false;
					s.retry_pending = false;
					s.timer_pending = false;
				})}),
	test::case_name);

// An owner that keeps failing: 1 s, then twice the delay before, up to 60 s;
// a settled reply starts again at 1 s, and so does a new owner.
TEST(RetrySeries, DoublesUpToTheLongestAndStartsAgain)
{
	LinkState s = kWaiting;
	(void)poe::lldp::link_next(s, {EventKind::OwnerAppeared});
	std::vector<unsigned> delays;
	// Each round is a failure and the retry it armed. RetryDue has to come between two failures,
	// because it puts the call back in flight and a failure without a call is dropped. Seven
	// rounds reach the limit and two more show that the delay stays there.
	for (int i = 0; i < 9; ++i) {
		const LinkActions failed = poe::lldp::link_next(s, {EventKind::Failure});
		delays.push_back(failed.retry_ms);
		const LinkActions again = poe::lldp::link_next(s, {EventKind::RetryDue});
		ASSERT_TRUE(again.send_request) << "the request was never taken";
	}
	// Doubling gives 1000 up to 32000 in six steps; the seventh would be 64000 and is held at
	// 60000.
	EXPECT_EQ(delays, (std::vector<unsigned>{1000, 2000, 4000, 8000, 16000, 32000, 60000,
						  60000, 60000}));
	EXPECT_EQ(delays.back(), kLongestRetryMs);

	(void)poe::lldp::link_next(s, {EventKind::RequestTaken});
	EXPECT_EQ(poe::lldp::link_next(s, {EventKind::Reply, false}).retry_ms, 60000u)
		<< "an open reply goes on with the series";
	(void)poe::lldp::link_next(s, {EventKind::RetryDue});
	(void)poe::lldp::link_next(s, {EventKind::Reply, true});
	// The settled reply left no retry pending, so the event yields no action.
	EXPECT_EQ(poe::lldp::link_next(s, {EventKind::RetryDue}), LinkActions{});
	(void)poe::lldp::link_next(s, {EventKind::Timer, true});
	// Set by hand because a settled link has no call, and the failure below would be dropped
	// without one.
	s.call = Call::Info;  // asked again, say after a signal below the request
	EXPECT_EQ(poe::lldp::link_next(s, {EventKind::Failure}).retry_ms, kFirstRetryMs)
		<< "a settled reply starts the series again";

	(void)poe::lldp::link_next(s, {EventKind::RetryDue});
	// Raises the delay again, so that the reset by the new owner shows: the failures arm 2000,
	// 4000, 8000 and 16000, which leaves 32000 as the next.
	for (int i = 0; i < 4; ++i) {
		(void)poe::lldp::link_next(s, {EventKind::Failure});
		(void)poe::lldp::link_next(s, {EventKind::RetryDue});
	}
	(void)poe::lldp::link_next(s, {EventKind::OwnerGone});
	EXPECT_EQ(poe::lldp::link_next(s, {EventKind::OwnerAppeared}).send_request, true)
		<< "a new owner is sent the request again";
	EXPECT_EQ(poe::lldp::link_next(s, {EventKind::Failure}).retry_ms, kFirstRetryMs)
		<< "a new owner starts the series again";
}

// The timer concludes once per owner: a failed concluding exchange hands the
// conclusion to the retry that completes it, and no retry after that records.
TEST(Conclusion, IsRecordedOnceByTheExchangeThatCompletesIt)
{
	LinkState s = kAsking;
	std::vector<bool> recorded;
	// Feeds one reply and notes whether it records. The check on `follow` catches a reply that was
	// dropped for want of a call, which would otherwise look like one that does not record.
	auto reply = [&](bool settled) {
		const LinkActions a = poe::lldp::link_next(s, {EventKind::Reply, settled});
		EXPECT_TRUE(a.follow);
		recorded.push_back(a.record);
		return a;
	};
	EXPECT_TRUE(reply(false).arm_timer);
	// Makes the conclusion due and asks at once. The question then fails twice, by time-out and by
	// error, before a reply comes.
	EXPECT_TRUE(poe::lldp::link_next(s, {EventKind::Timer, false}).ask_info);
	(void)poe::lldp::link_next(s, {EventKind::TimedOut});
	(void)poe::lldp::link_next(s, {EventKind::RetryDue});
	(void)poe::lldp::link_next(s, {EventKind::Failure});
	(void)poe::lldp::link_next(s, {EventKind::RetryDue});
	EXPECT_FALSE(reply(false).arm_timer) << "once per owner";
	(void)poe::lldp::link_next(s, {EventKind::RetryDue});
	(void)reply(true);
	// The first reply came before the timer, the second completes the concluding exchange and the
	// third finds the conclusion already recorded.
	EXPECT_EQ(recorded, (std::vector<bool>{false, true, false}));
}

}  // namespace
