// PoeStable's rules: the allocation, its acceptance, the record of a lost
// one, the host's notice and the publication of a changed value, with the
// handler's body called as on_poe_stable calls it for the daemon's signals.
// Who is heard, and the signal's road over the bus, are allocation_test's.
#include <cstdio>

#include <gtest/gtest.h>

#include "budget/allowed_power.h"
#include "core/state.h"
#include "lldp/allocation.h"
#include "state_fixture.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;
using test::LogLine;
using test::PrintTo;
using Log = std::vector<LogLine>;

// Listening after a first exchange that left the allocation (6.5 W)
// unaccepted: the request is 12.9 W, the idle power 5 W, the store and the
// allowed-power file are open.
class PoeStable : public test::LldpStateTest {
protected:
	// The order matters: the budget is prepared first, then the state is set to an exchange that
	// was not accepted, and the log is cleared last so that a test sees only the messages of its
	// own signals.
	void SetUp() override
	{
		LldpStateTest::SetUp();
		ASSERT_NO_FATAL_FAILURE(prepare_budget());
		test::set_unsettled_exchange(g_state);
		test::clear_log();
	}

	// The daemon's signal for an allocation of `deciwatts`.
	static void signal(int deciwatts)
	{
		// g_variant_new returns a floating reference. Sinking it makes this function the owner,
		// and the reference is dropped when the scope ends, after the handler has returned.
		g_autoptr(GVariant) body = g_variant_ref_sink(g_variant_new("(i)", deciwatts));
		poe::lldp::follow_poe_stable(body);
	}
};

TEST_F(PoeStable, ClassFollowsTheAllocation)
{
	struct {
		int deciwatts;
		double watts;
		int sw_class;
	} const steps[] = {{130, 13.0, 4}, {129, 12.9, 3}, {255, 25.5, 4}, {0, 0.0, 3}};
	// Counts the signals, since the host is told of each one, whatever its value.
	int signals = 0;
	for (const auto &s : steps) {
		signal(s.deciwatts);
		EXPECT_DOUBLE_EQ(g_state.answers.received_power, s.watts) << s.deciwatts;
		EXPECT_EQ(g_state.answers.sw_poe_class, s.sw_class) << s.deciwatts;
		EXPECT_EQ(HostRecorder::changed_calls, ++signals);
	}
}

TEST_F(PoeStable, LosingAnAcceptedAllocationIsRecordedOnce)
{
	// Acceptance means at least the request of 12.9 W, so 129 dW is just enough and 128 dW is the
	// first value below it.
	signal(129);  // equal to the request: accepted
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
	EXPECT_EQ(g_state.history.negotiation_counter, 0);

	signal(128);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 0);
	EXPECT_EQ(g_state.history.negotiation_counter, 1);
	// The record opens with the allocation that lost the acceptance, 12.8 W, not with the one that
	// was lost. The rest of the line is left unchecked.
	EXPECT_EQ(history().rfind("SW\t12.8\t", 0), 0u) << history();

	// Still below the request, but there is no acceptance left to lose, so the counter stays at 1
	// while the host is told a third time.
	signal(127);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 0);
	EXPECT_EQ(g_state.history.negotiation_counter, 1) << "lost once, recorded once";
	EXPECT_EQ(HostRecorder::changed_calls, 3);

	signal(200);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
	EXPECT_EQ(g_state.history.negotiation_counter, 1);
}

TEST_F(PoeStable, BelowTheRequestWithoutAcceptanceRecordsNothing)
{
	// The same value that counts as a loss after an acceptance. Here the fixture starts
	// unaccepted, so there is nothing to record.
	signal(128);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 0);
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
}

TEST_F(PoeStable, FailedAppendOnLossIsAWarning)
{
	std::fclose(g_state.history.negotiation_log_file);  // as for a device without a store
	g_state.history.negotiation_log_file = nullptr;
	// Accepts first, so that the next signal is a loss and the append is tried. The clear then
	// drops the notice for 12.9 W.
	signal(129);
	test::clear_log();
	signal(100);
	// The loss is handled before the publication, hence the warning ahead of the notice. A failed
	// append holds up neither the publication nor the end of the acceptance.
	EXPECT_EQ(test::captured_log(),
		  (Log{{4, "Failed to append to negotiation counter"},
		       {7, "Power signal received with 10.0 W allocated, idle power 5.0 W"}}));
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 0);
}

TEST_F(PoeStable, AChangedAllocationIsPublishedOnce)
{
	signal(200);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Power signal received with 20.0 W allocated, idle power 5.0 W"}}));
	// The host gets the allocation less the idle power, 20.0 - 5.0 = 15.0 W, while the file gets
	// the whole allocation in milliwatts, 20000.
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_EQ(allowed_text(), "20000");
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 20.0);

	test::clear_log();
	// The value equals the last one published, so there is no notice, no budget and no write.
	// Telling the host of the signal does not depend on a change.
	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 2) << "the host is still told";
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(HostRecorder::extra_power.size(), 1u);
	EXPECT_EQ(allowed_text(), "20000");
}

TEST_F(PoeStable, AFirstSignalOfZeroPublishesNothing)
{
	// Nothing has been published yet, and zero does not count as a change from that. Only the
	// host's notice comes.
	signal(0);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 0.0);
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(allowed_text(), "");
}

TEST_F(PoeStable, WithoutIdlePowerOnlyTheLogAndTheLastValueChange)
{
	// Without a valid idle power no budget can be worked out, so neither the host nor the file is
	// given one. The notice still appears, with 0.0 W as the idle power.
	g_state.budget.idle_power_valid = 0;
	g_state.budget.idle_power = 0.0;
	signal(200);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Power signal received with 20.0 W allocated, idle power 0.0 W"}}));
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(allowed_text(), "");
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 20.0);
}

TEST_F(PoeStable, AnAllocationAtOrBelowIdleGivesNoExtraPower)
{
	// 5.0 - 5.0 is 0, and 4.0 - 5.0 would be -1.0; the budget is held at 0 and never handed out
	// negative. Both values differ from the one before, so both are published.
	signal(50);
	signal(40);
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{0.0, 0.0}));
	EXPECT_EQ(allowed_text(), "50004000") << "written at the stream's position";
}

TEST_F(PoeStable, ARefusedExtraPowerStillWritesTheFile)
{
	// A result of 0 is the host's refusal. It is logged after the notice, does not stop the write
	// and does not keep the value from being remembered as published.
	HostRecorder::extra_power_result = 0;
	signal(200);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Power signal received with 20.0 W allocated, idle power 5.0 W"},
		       {3, "Failed to set extra power 20.0W, idle 5.0W"}}));
	EXPECT_EQ(allowed_text(), "20000");
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 20.0);
}

TEST_F(PoeStable, WithoutTheAllowedPowerFileOnlyTheHostIsTold)
{
	std::fclose(g_state.budget.power_allowed_file);
	// A null stream stands for a device without the attribute; the budget still reaches the host
	// and the value is remembered.
	g_state.budget.power_allowed_file = nullptr;
	signal(200);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 20.0);
}

// One signal and what it leaves behind: the log, the file's text, the host's budget and the value
// remembered as published. The numbers are written out rather than computed, so the test does not
// repeat the arithmetic it checks.
struct AllowedCase {
	const char *name;
	int deciwatts;
	const char *notice;   // level-7 message
	const char *text;     // the file afterwards
	const char *refusal;  // level-3 message, or null
	double watts, extra;
};

class AllowedPower : public PoeStable, public ::testing::WithParamInterface<AllowedCase> {};

TEST_P(AllowedPower, IsWrittenOnlyInRange)
{
	const AllowedCase &c = GetParam();
	signal(c.deciwatts);
	// The order of the log is part of the check: the notice comes first, and a refusal, if the
	// case has one, after it.
	Log expected{{7, c.notice}};
	if (c.refusal)
		expected.push_back({3, c.refusal});
	EXPECT_EQ(test::captured_log(), expected);
	EXPECT_EQ(allowed_text(), c.text);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{c.extra});
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, c.watts)
		<< "kept even when refused, so it is not tried again";
}

// 255 dW is the top of the range and gives 25500 mW and 25.5 - 5.0 = 20.5 W. 1 dW is written as
// 100 mW but lies below the idle power, so the budget is 0. 129 dW gives 12900 mW and 7.9 W.
INSTANTIATE_TEST_SUITE_P(
	Values, AllowedPower,
	::testing::Values(
		AllowedCase{"Top", 255, "Power signal received with 25.5 W allocated, idle power 5.0 W",
			    "25500", nullptr, 25.5, 20.5},
		AllowedCase{"Small", 1, "Power signal received with 0.1 W allocated, idle power 5.0 W",
			    "100", nullptr, 0.1, 0.0},
		AllowedCase{"Fraction", 129,
			    "Power signal received with 12.9 W allocated, idle power 5.0 W", "12900",
			    nullptr, 12.9, 7.9}));

TEST_F(PoeStable, AShortWriteIsReported)
{
	std::fclose(g_state.budget.power_allowed_file);
	// On Linux a write to /dev/full fails as if the device had no space left.
	g_state.budget.power_allowed_file = std::fopen("/dev/full", "r+");
	ASSERT_NE(g_state.budget.power_allowed_file, nullptr);
	// Unbuffered, so the failure shows in the write itself. The message counts 0 characters
	// written of the 5 in "20000".
	std::setvbuf(g_state.budget.power_allowed_file, nullptr, _IONBF, 0);
	signal(200);
	g_autofree char *expected = g_strdup_printf(
		"update_power_allowed write to sysfs fd=%p 20000mW, failed (0 != 5)",
		static_cast<void *>(g_state.budget.power_allowed_file));
	// Only the last line is compared, because the notice for the new allocation comes before it.
	// The stream's address is part of the text, so the expected line is built at run time.
	EXPECT_EQ(test::captured_log().back(), (LogLine{3, expected}));
}

// The attribute opened as the configuration opens it, buffered, on a device
// that refuses every write: the refusal shows at the flush and is reported
// once per changed allocation, and nothing else changes.
TEST_F(PoeStable, ARefusingAttributeIsReportedOncePerChange)
{
	std::fclose(g_state.budget.power_allowed_file);
	g_state.budget.power_allowed_file = nullptr;
	poe::budget::open_power_allowed("/dev/full");
	ASSERT_NE(g_state.budget.power_allowed_file, nullptr);
	// Reads the stream from the state when it is called, so the address in the text is that of the
	// file opened above.
	const auto refused = [](const char *mw) {
		g_autofree char *text = g_strdup_printf(
			"update_power_allowed write to sysfs fd=%p %smW, failed (0 != 5)",
			static_cast<void *>(g_state.budget.power_allowed_file), mw);
		return LogLine{3, text};
	};

	signal(200);
	// The refused 20.0 W was still remembered as published, so the repeat neither writes nor logs.
	// Without that, each repeated signal would bring the same error again.
	signal(200);
	signal(150);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Power signal received with 20.0 W allocated, idle power 5.0 W"},
		       refused("20000"),
		       {7, "Power signal received with 15.0 W allocated, idle power 5.0 W"},
		       refused("15000")}));
	// Two changed values give two budgets, 20 - 5 and 15 - 5, while the host is told of the three
	// signals.
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{15.0, 10.0}));
	EXPECT_EQ(HostRecorder::changed_calls, 3);
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 15.0);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 15.0);
	EXPECT_EQ(g_state.answers.sw_poe_class, 4);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
}

// A body that is not "(i)", or an allocation outside what the attribute
// takes, is no allocation: a warning names it, and the state, the history,
// the host and the attribute stay as they were (20 W, accepted).
struct BodyCase {
	const char *name;
	const char *body;  // GVariant text; null for no body
	const char *warning;
};

class IgnoredBody : public PoeStable, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(IgnoredBody, ChangesNothing)
{
	const BodyCase &c = GetParam();
	// Sets the ground the bad body must leave alone: 20 W, accepted, published once and the host
	// told once. The counts below include this signal.
	signal(200);
	test::clear_log();
	const poe::core::PluginState before = g_state;
	g_autoptr(GVariant) body = nullptr;
	if (c.body) {
		g_autoptr(GError) error = nullptr;
		// No type is passed, so the text alone decides it: "(uint32 150,)" becomes (u) and "(150,
		// 1)" becomes (ii).
		body = g_variant_parse(nullptr, c.body, nullptr, nullptr, &error);
		ASSERT_NE(body, nullptr) << error->message;
	}
	poe::lldp::follow_poe_stable(body);
	EXPECT_EQ(test::captured_log(), (Log{{4, c.warning}}));
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
	EXPECT_EQ(g_state.answers.sw_poe_class, 4);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, before.budget.last_published_power);
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
	// A dropped body must not count as a lost acceptance either, so no record is written.
	EXPECT_EQ(history(), "");
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_EQ(allowed_text(), "20000");

	// A good signal is still followed after a bad one, and it brings the host's count from 1 to 2.
	signal(100);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 10.0) << "read again after it";
	EXPECT_EQ(HostRecorder::changed_calls, 2);
}

// 256 and -1 are the first values outside the range on either side, and the last two are the
// limits of a 32-bit integer. A missing body is reported with the same text as an empty tuple.
INSTANTIATE_TEST_SUITE_P(
	Bodies, IgnoredBody,
	::testing::Values(
		BodyCase{"Unsigned", "(uint32 150,)", "Ignoring PoeStable of type (u), expected (i)"},
		BodyCase{"TwoValues", "(150, 1)", "Ignoring PoeStable of type (ii), expected (i)"},
		BodyCase{"Empty", "()", "Ignoring PoeStable of type (), expected (i)"},
		BodyCase{"Text", "('150',)", "Ignoring PoeStable of type (s), expected (i)"},
		BodyCase{"None", nullptr, "Ignoring PoeStable of type (), expected (i)"},
		BodyCase{"AboveTheAttribute", "(256,)",
			 "Ignoring PoeStable of 256 dW, outside 0 to 255 dW"},
		BodyCase{"Negative", "(-1,)", "Ignoring PoeStable of -1 dW, outside 0 to 255 dW"},
		BodyCase{"Largest", "(2147483647,)",
			 "Ignoring PoeStable of 2147483647 dW, outside 0 to 255 dW"},
		BodyCase{"Smallest", "(-2147483648,)",
			 "Ignoring PoeStable of -2147483648 dW, outside 0 to 255 dW"}),
	test::case_name);

}  // namespace
