// The host's decisions on following the LLDP daemon: every transition from
// a table of state, event, action and the state after, then the retry
// series and a burst of SIGHUPs walked through the function.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "daemon_follow.h"
#include "named_case.h"

namespace host {

// Failures print the whole state and action; gtest finds them here.
void PrintTo(const FollowState &s, std::ostream *out);
void PrintTo(const Decision &d, std::ostream *out);

void PrintTo(const FollowState &s, std::ostream *out)
{
	*out << "{owner=\"" << s.owner << "\" follows=" << s.follows << " linked=" << s.linked
	     << " linked_owner=\"" << s.linked_owner << "\" lldp_class=" << s.lldp_class
	     << " classless=" << s.classless << " retry_ms=" << s.retry_ms
	     << " reload_queued=" << s.reload_queued << " unloading=" << s.unloading
	     << " pending=" << cause_name(s.pending) << "}";
}

void PrintTo(const Decision &d, std::ostream *out)
{
	// The enumerator's value is the index, so the names must stand in the order of Action's
	// enumerators. An action added there needs its name here too, or the read goes past the end of
	// the array.
	static const char *const kActions[] = {"None", "Link", "Reload", "RetryAfter"};
	*out << kActions[static_cast<int>(d.action)] << " cause=" << cause_name(d.cause)
	     << " delay_ms=" << d.delay_ms;
}

}  // namespace host

namespace {

using host::Action;
using host::Cause;
using host::Decision;
using host::Event;
using host::EventKind;
using host::FollowState;

// Both have the form of unique bus names, which start with a colon. The tests rely only on the two
// being different and neither being empty, since an empty owner stands for no daemon on the bus.
constexpr char kOld[] = ":1.7";
constexpr char kNew[] = ":1.9";

// A load that follows the daemon, linked while `kOld` owned the name.
FollowState linked()
{
	// Fields not named here keep their defaults, among them a retry_ms of 1000, the first delay.
	// Rows that show no retry_ms therefore still check it.
	return {.owner = kOld, .follows = true, .linked = true, .linked_owner = kOld};
}

// Takes a plain function pointer, so the lambdas in the tables can't capture anything. Each call
// changes its own copy of linked(), so rows share no state.
FollowState linked_with(void (*change)(FollowState &))
{
	FollowState s = linked();
	change(s);
	return s;
}

// One row of a table. Since `after` is compared whole, it also pins down the fields that the event
// must leave alone: a field left out there has to hold its default. gtest needs the names to be
// unique within one instantiation only, so two tables may both have a BeforeTheLinkNothing.
struct Transition {
	const char *name;
	FollowState before;
	Event event;
	Decision decision;
	FollowState after;
};

using test::PrintTo;

class Follow : public ::testing::TestWithParam<Transition> {};

TEST_P(Follow, DecidesTheActionAndTheStateAfter)
{
	const Transition &t = GetParam();
	// follow() changes the state in place, while the parameter is const, so it works on a copy.
	FollowState state = t.before;
	EXPECT_EQ(host::follow(state, t.event), t.decision);
	EXPECT_EQ(state, t.after);
}

const Decision kNone{};
const Decision kLink{Action::Link};

// The event's second field says whether this load follows the daemon. A following load links only
// if an owner is known; any other links at once. In the last row a SIGHUP kept in `pending` wins
// over the link: the cause moves into the decision, `pending` is cleared and reload_queued is set.
INSTANTIATE_TEST_SUITE_P(
	LoadStarted, Follow,
	::testing::Values(
		Transition{"FollowingWithoutOwnerWaits",
			   {},
			   {EventKind::LoadStarted, true},
			   kNone,
			   {.follows = true}},
		Transition{"FollowingWithOwnerLinks",
			   {.owner = kOld},
			   {EventKind::LoadStarted, true},
			   kLink,
			   {.owner = kOld, .follows = true}},
		Transition{"NotFollowingLinksAtOnce",
			   {},
			   {EventKind::LoadStarted, false},
			   kLink,
			   {}},
		Transition{"StartsTheLoadAfreshKeepingOwnerAndRetry",
			   linked_with([](FollowState &s) {
				   s.lldp_class = true;
				   s.classless = 1;
				   // The delay has to outlive the load, because each retry is itself a reload. If
				   // it were reset here with the other fields, the series would never get past its
				   // first step.
				   s.retry_ms = 4000;
				   s.unloading = true;
			   }),
			   {EventKind::LoadStarted, true},
			   kLink,
			   {.owner = kOld, .follows = true, .retry_ms = 4000}},
		Transition{"ASighupDuringTheReloadReloadsOnceInsteadOfLinking",
			   {.owner = kOld, .unloading = true, .pending = Cause::Hangup},
			   {EventKind::LoadStarted, true},
			   {Action::Reload, Cause::Hangup},
			   {.owner = kOld, .follows = true, .reload_queued = true}}),
	test::case_name);

// Linking copies the owner into linked_owner, the name that later owner changes are measured
// against. The delay handed out is the current retry_ms, 8000 here, and stays as it is: it doubles
// only when the retry falls due.
INSTANTIATE_TEST_SUITE_P(
	Linked, Follow,
	::testing::Values(
		Transition{"FollowingLooksAgainAfterTheRetryDelay",
			   {.owner = kOld, .follows = true, .retry_ms = 8000},
			   {EventKind::Linked},
			   {Action::RetryAfter, Cause::None, 8000},
			   {.owner = kOld,
			    .follows = true,
			    .linked = true,
			    .linked_owner = kOld,
			    .retry_ms = 8000}},
		Transition{"NotFollowingIsLeftAlone",
			   {},
			   {EventKind::Linked},
			   kNone,
			   {.linked = true}}),
	test::case_name);

// What counts is whether the new owner differs from linked_owner, not from the last owner seen. A
// daemon that vanishes and returns under the linked name thus causes no reload.
INSTANTIATE_TEST_SUITE_P(
	OwnerChanged, Follow,
	::testing::Values(
		Transition{"AFirstOwnerIsLinked",
			   {.follows = true},
			   {EventKind::OwnerChanged, false, kOld},
			   kLink,
			   {.owner = kOld, .follows = true}},
		Transition{"NoOwnerWhileWaitingWaits",
			   {.follows = true},
			   {EventKind::OwnerChanged, false, ""},
			   kNone,
			   {.follows = true}},
		Transition{"AVanishedOwnerKeepsTheLink",
			   linked(),
			   {EventKind::OwnerChanged, false, ""},
			   kNone,
			   linked_with([](FollowState &s) { s.owner = ""; })},
		Transition{"ANewOwnerReloadsAndStartsTheRetriesAgain",
			   linked_with([](FollowState &s) {
				   s.lldp_class = true;
				   s.retry_ms = 16000;
			   }),
			   {EventKind::OwnerChanged, false, kNew},
			   {Action::Reload, Cause::Daemon},
			   linked_with([](FollowState &s) {
				   // linked_owner stays kOld and lldp_class stays set, since both describe the
				   // load still running. Only retry_ms changes at once, from 16000 back to its
				   // default.
				   s.owner = kNew;
				   s.lldp_class = true;
				   s.reload_queued = true;
			   })},
		Transition{"TheLinkedOwnerAgainIsNothingNew",
			   linked(),
			   {EventKind::OwnerChanged, false, kOld},
			   kNone,
			   linked()},
		Transition{"NotFollowingOnlyNotesTheOwner",
			   {.linked = true},
			   {EventKind::OwnerChanged, false, kNew},
			   kNone,
			   {.owner = kNew, .linked = true}},
		Transition{"DuringAReloadOnlyNotesTheOwnerForTheNextLoad",
			   linked_with([](FollowState &s) { s.unloading = true; }),
			   {EventKind::OwnerChanged, false, kNew},
			   kNone,
			   linked_with([](FollowState &s) {
				   // Noting the name is enough: the load that comes after the unload reads `owner`
				   // when it starts and links to it.
				   s.owner = kNew;
				   s.unloading = true;
			   })},
		Transition{"WithAReloadQueuedOnlyNotesTheOwner",
			   linked_with([](FollowState &s) { s.reload_queued = true; }),
			   {EventKind::OwnerChanged, false, kNew},
			   kNone,
			   linked_with([](FollowState &s) {
				   s.owner = kNew;
				   s.reload_queued = true;
			   })}),
	test::case_name);

// The event's fourth field is the LLDP class, with -1 for none. It matters only on a following
// load that is linked and has no reload queued. A class puts retry_ms back to its default, here
// from 8000.
INSTANTIATE_TEST_SUITE_P(
	PowerChanged, Follow,
	::testing::Values(
		Transition{"AnLldpClassEndsTheRetries",
			   linked_with([](FollowState &s) { s.retry_ms = 8000; }),
			   {EventKind::PowerChanged, false, {}, 4},
			   kNone,
			   linked_with([](FollowState &s) { s.lldp_class = true; })},
		Transition{"AFirstExchangeWithoutClassAwaitsThePluginsLateOne",
			   linked_with([](FollowState &s) { s.retry_ms = 2000; }),
			   {EventKind::PowerChanged, false, {}, -1},
			   {Action::RetryAfter, Cause::None, 33000},
			   linked_with([](FollowState &s) {
				   // The 33000 ms wait stands outside the series: retry_ms keeps its 2000, so a
				   // later retry goes on from there.
				   s.retry_ms = 2000;
				   s.classless = 1;
			   })},
		Transition{"ALateExchangeWithoutClassLeavesTheLinkListening",
			   linked_with([](FollowState &s) { s.classless = 1; }),
			   {EventKind::PowerChanged, false, {}, -1},
			   kNone,
			   linked_with([](FollowState &s) { s.classless = 2; })},
		Transition{"AfterAClassNothingMore",
			   linked_with([](FollowState &s) { s.lldp_class = true; }),
			   {EventKind::PowerChanged, false, {}, -1},
			   kNone,
			   linked_with([](FollowState &s) { s.lldp_class = true; })},
		Transition{"BeforeTheLinkNothing",
			   {.follows = true},
			   {EventKind::PowerChanged, false, {}, -1},
			   kNone,
			   {.follows = true}},
		Transition{"NotFollowingNothing",
			   {.linked = true},
			   {EventKind::PowerChanged, false, {}, -1},
			   kNone,
			   {.linked = true}},
		Transition{"WithAReloadQueuedNothing",
			   linked_with([](FollowState &s) { s.reload_queued = true; }),
			   {EventKind::PowerChanged, false, {}, 4},
			   kNone,
			   linked_with([](FollowState &s) { s.reload_queued = true; })}),
	test::case_name);

// A reload comes only from a link that has an owner, no class, fewer than two classless exchanges,
// and no reload queued or under way. Otherwise a timer that still fires is ignored, so a late one
// does no harm to the state.
INSTANTIATE_TEST_SUITE_P(
	RetryDue, Follow,
	::testing::Values(
		Transition{"NoExchangeRetriesAndDoublesTheDelay",
			   linked(),
			   {EventKind::RetryDue},
			   {Action::Reload, Cause::Retry},
			   linked_with([](FollowState &s) {
				   // The default 1000 doubled. The new value is stored for the next link, while
				   // reload_queued keeps further events from asking for a second reload.
				   s.retry_ms = 2000;
				   s.reload_queued = true;
			   })},
		Transition{"TheDelayStopsAtItsLongest",
			   linked_with([](FollowState &s) { s.retry_ms = 32000; }),
			   {EventKind::RetryDue},
			   {Action::Reload, Cause::Retry},
			   linked_with([](FollowState &s) {
				   // Twice 32000 would be 64000, which is cut to 60000.
				   s.retry_ms = 60000;
				   s.reload_queued = true;
			   })},
		Transition{"TheLongestDelayStays",
			   linked_with([](FollowState &s) { s.retry_ms = 60000; }),
			   {EventKind::RetryDue},
			   {Action::Reload, Cause::Retry},
			   linked_with([](FollowState &s) {
				   s.retry_ms = 60000;
				   s.reload_queued = true;
			   })},
		Transition{"ALateExchangeThatNeverCameRetries",
			   linked_with([](FollowState &s) { s.classless = 1; }),
			   {EventKind::RetryDue},
			   {Action::Reload, Cause::Retry},
			   linked_with([](FollowState &s) {
				   s.classless = 1;
				   s.retry_ms = 2000;
				   s.reload_queued = true;
			   })},
		Transition{"TwoExchangesWithoutClassStay",
			   linked_with([](FollowState &s) { s.classless = 2; }),
			   {EventKind::RetryDue},
			   kNone,
			   linked_with([](FollowState &s) { s.classless = 2; })},
		Transition{"ALinkWithAClassStays",
			   linked_with([](FollowState &s) { s.lldp_class = true; }),
			   {EventKind::RetryDue},
			   kNone,
			   linked_with([](FollowState &s) { s.lldp_class = true; })},
		Transition{"WithoutOwnerTheNextOneReloads",
			   linked_with([](FollowState &s) { s.owner = ""; }),
			   {EventKind::RetryDue},
			   kNone,
			   linked_with([](FollowState &s) { s.owner = ""; })},
		Transition{"WithAReloadQueuedNothing",
			   linked_with([](FollowState &s) { s.reload_queued = true; }),
			   {EventKind::RetryDue},
			   kNone,
			   linked_with([](FollowState &s) { s.reload_queued = true; })},
		Transition{"BeforeTheLinkNothing",
			   {.owner = kOld, .follows = true},
			   {EventKind::RetryDue},
			   kNone,
			   {.owner = kOld, .follows = true}},
		Transition{"DuringAReloadNothing",
			   linked_with([](FollowState &s) { s.unloading = true; }),
			   {EventKind::RetryDue},
			   kNone,
			   linked_with([](FollowState &s) { s.unloading = true; })}),
	test::case_name);

// Unlike a new owner, a SIGHUP leaves retry_ms as it is.
INSTANTIATE_TEST_SUITE_P(
	Hangup, Follow,
	::testing::Values(
		Transition{"Reloads",
			   linked(),
			   {EventKind::Hangup},
			   {Action::Reload, Cause::Hangup},
			   linked_with([](FollowState &s) { s.reload_queued = true; })},
		Transition{"WithAReloadQueuedJoinsIt",
			   linked_with([](FollowState &s) { s.reload_queued = true; }),
			   {EventKind::Hangup},
			   kNone,
			   linked_with([](FollowState &s) { s.reload_queued = true; })},
		Transition{"DuringAReloadIsKeptForAfterIt",
			   linked_with([](FollowState &s) { s.unloading = true; }),
			   {EventKind::Hangup},
			   kNone,
			   linked_with([](FollowState &s) {
				   s.unloading = true;
				   // A single cause, not a count: however many SIGHUPs arrive during the unload,
				   // the next LoadStarted answers them with one reload.
				   s.pending = Cause::Hangup;
			   })}),
	test::case_name);

// reload_queued gives way to unloading, so from here a SIGHUP is kept in `pending` instead of
// joining the queued reload. The link's fields stay until LoadStarted clears them.
INSTANTIATE_TEST_SUITE_P(
	UnloadBegins, Follow,
	::testing::Values(Transition{"ForgetsTheQueuedReload",
				     linked_with([](FollowState &s) { s.reload_queued = true; }),
				     {EventKind::UnloadBegins},
				     kNone,
				     linked_with([](FollowState &s) { s.unloading = true; })}),
	test::case_name);

// A daemon that fails every first exchange: 1 s, 2 s, 4 s ... 60 s, 60 s;
// one link with an LLDP class starts the series again.
TEST(FollowSeries, RetriesDoubleUpToAMinuteAndAClassStartsThemAgain)
{
	FollowState state = {.owner = kOld};
	ASSERT_EQ(host::follow(state, {EventKind::LoadStarted, true}), kLink);
	const unsigned delays[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
	// Each pass is one whole load, in the order the host goes through it. RetryDue has to fall
	// between Linked and UnloadBegins, as it does nothing outside a link. The steps are asserted
	// because a wrong one would spoil the state for every later pass.
	for (const unsigned delay : delays) {
		SCOPED_TRACE(delay);
		ASSERT_EQ(host::follow(state, {EventKind::Linked}),
			  (Decision{Action::RetryAfter, Cause::None, delay}));
		ASSERT_EQ(host::follow(state, {EventKind::RetryDue}),
			  (Decision{Action::Reload, Cause::Retry}));
		ASSERT_EQ(host::follow(state, {EventKind::UnloadBegins}), kNone);
		ASSERT_EQ(host::follow(state, {EventKind::LoadStarted, true}), kLink);
	}
	ASSERT_EQ(host::follow(state, {EventKind::Linked}).delay_ms, 60000u);
	EXPECT_EQ(host::follow(state, {EventKind::PowerChanged, false, {}, 3}), kNone);
	// The retry asked for at the last link may still fire after the class has come, and must not
	// reload a working link.
	EXPECT_EQ(host::follow(state, {EventKind::RetryDue}), kNone);
	EXPECT_EQ(state.retry_ms, host::kFirstRetryMs);
}

// SIGHUPs without end, some of them while plugin_exit dispatches the main
// context: never a second reload queued, never one during another, and
// one after each reload that a SIGHUP came into.
TEST(FollowSeries, SighupsNeverNestReloadsAndNoneIsLost)
{
	FollowState state = {.owner = kOld};
	ASSERT_EQ(host::follow(state, {EventKind::LoadStarted, true}), kLink);
	ASSERT_EQ(host::follow(state, {EventKind::Linked}).action, Action::RetryAfter);
	EXPECT_EQ(host::follow(state, {EventKind::Hangup}), (Decision{Action::Reload, Cause::Hangup}));
	// These come before the unload begins, so they join the reload already queued and leave
	// nothing pending.
	for (int i = 0; i < 50; ++i)
		EXPECT_EQ(host::follow(state, {EventKind::Hangup}), kNone);
	// Each round starts with the reload queued by the step before it. Its 50 SIGHUPs leave one
	// pending cause, so LoadStarted answers Reload instead of Link and queues the next round.
	for (int reload = 0; reload < 3; ++reload) {
		ASSERT_EQ(host::follow(state, {EventKind::UnloadBegins}), kNone);
		for (int i = 0; i < 50; ++i)
			EXPECT_EQ(host::follow(state, {EventKind::Hangup}), kNone);
		EXPECT_EQ(host::follow(state, {EventKind::OwnerChanged, false, kNew}), kNone);
		ASSERT_EQ(host::follow(state, {EventKind::LoadStarted, true}),
			  (Decision{Action::Reload, Cause::Hangup}));
	}
	// The last reload with no SIGHUP inside it links to the owner of now.
	ASSERT_EQ(host::follow(state, {EventKind::UnloadBegins}), kNone);
	EXPECT_EQ(host::follow(state, {EventKind::LoadStarted, true}), kLink);
	(void)host::follow(state, {EventKind::Linked});
	// The first link was to kOld. The owner noted during the unloads was carried through every
	// reload, without another OwnerChanged.
	EXPECT_EQ(state.linked_owner, kNew);
}

// These words end up in the host's "reload cause=" lines, which the tests of the running host
// compare literally.
TEST(CauseName, AsTheReloadEventSaysIt)
{
	EXPECT_STREQ(host::cause_name(Cause::Hangup), "SIGHUP");
	EXPECT_STREQ(host::cause_name(Cause::Daemon), "daemon");
	EXPECT_STREQ(host::cause_name(Cause::Retry), "retry");
}

}  // namespace
