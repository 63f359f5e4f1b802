// Entries dated past 2038-01-19, when a 32-bit time_t overflows: written,
// counted and read back on every architecture the plugin is built for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <ostream>
#include <string>

#include "core/state.h"
#include "history/file_ops.h"
#include "history/log_append.h"
#include "history/store.h"
#include "named_case.h"
#include "plugin_fixture.h"

namespace {

static_assert(sizeof(time_t) == 8, "32-bit builds need _TIME_BITS=64");
static_assert(sizeof(off_t) == 8, "32-bit builds need _FILE_OFFSET_BITS=64");

using poe::core::g_state;

struct Date {
	const char *name;
	long long seconds;  // since the epoch, UTC
	const char *text;   // asctime() without its newline
};

using test::PrintTo;

// The clock of the running case; local time is UTC so the text is fixed.
time_t g_now;

time_t clock_time(time_t *out)
{
	if (out)
		*out = g_now;
	return g_now;
}

tm *clock_localtime_r(const time_t *when, tm *out)
{
	return gmtime_r(when, out);
}

class PastYear2038 : public test::PluginTest, public ::testing::WithParamInterface<Date> {
protected:
	void SetUp() override
	{
		g_now = static_cast<time_t>(GetParam().seconds);
		table_ = poe::history::system_file_ops();
		table_.time = clock_time;
		table_.localtime_r = clock_localtime_r;
		start_afresh();
	}
	// The plugin back at its load values, the store left as it is.
	void start_afresh()
	{
		PluginTest::SetUp();
		poe::history::set_file_ops_for_testing(&table_);
	}
	void TearDown() override
	{
		PluginTest::TearDown();
		poe::history::set_file_ops_for_testing(nullptr);
	}

	std::string log_path() const { return dir_.file("persistent/negotiation_log"); }

	poe::history::FileOps table_{};
};

TEST_P(PastYear2038, AppendWritesCountsAndRecountsTheEntry)
{
	const Date &date = GetParam();
	const std::string before = "HW\t6.5\tThu Jan  1 00:00:00 1970\n";
	ASSERT_EQ(mkdir(dir_.file("persistent").c_str(), 0755), 0);
	dir_.write("persistent/negotiation_log", before);
	ASSERT_EQ(poe::history::setup_persistent(test::current_user_name().c_str()), 1);
	ASSERT_EQ(poe::history::read_negotiation_counter(), 1);
	ASSERT_EQ(g_state.history.negotiation_counter, 1);

	ASSERT_EQ(poe::history::negotiation_log_append("SW", 25.5, 13.0), 1);

	const std::string expected = before + "SW\t13.0\t" + date.text + "\n";
	EXPECT_EQ(test::read_file(log_path()), expected);
	EXPECT_EQ(g_state.history.negotiation_counter, 2);

	// A later start counts what the append left.
	start_afresh();
	ASSERT_EQ(poe::history::setup_persistent(test::current_user_name().c_str()), 1);
	ASSERT_EQ(poe::history::read_negotiation_counter(), 1);
	EXPECT_EQ(g_state.history.negotiation_counter, 2);
}

INSTANTIATE_TEST_SUITE_P(
	Dates, PastYear2038,
	::testing::Values(Date{"FirstSecondPast32Bits", 2147483648LL, "Tue Jan 19 03:14:08 2038"},
			  Date{"LeapDay2040", 2214131696LL, "Wed Feb 29 12:34:56 2040"},
			  Date{"PastUnsigned32Bits", 4294967296LL, "Sun Feb  7 06:28:16 2106"}),
	test::case_name);

}  // namespace
