// The entry text: asctime's fixed form and the 100-byte limit.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "history/log_entry.h"

namespace {

using poe::history::format_log_entry;
using poe::history::kLogEntrySize;

// A UTC time with its weekday; fails the test where time_t cannot hold it
// (a 32-bit time_t ends in 2038).
tm at(int year, int month, int day, int hour, int minute, int second)
{
	tm t{};
	t.tm_year = year - 1900;
	t.tm_mon = month - 1;
	t.tm_mday = day;
	t.tm_hour = hour;
	t.tm_min = minute;
	t.tm_sec = second;
	const time_t when = timegm(&t);
	EXPECT_NE(when, time_t(-1)) << year << "-" << month << "-" << day << " is outside time_t";
	gmtime_r(&when, &t);
	return t;
}

TEST(LogEntry, Formats)
{
	struct Case {
		const char *type;
		double watts;
		tm time;
		const char *text;
	};
	// 25.45 has no exact binary form; the nearest double lies just below it, hence 25.4.
	const Case cases[] = {
		{"HW", 13.0, at(2026, 3, 7, 9, 5, 3), "HW\t13.0\tSat Mar  7 09:05:03 2026\n"},
		{"SW", 25.45, at(2025, 12, 31, 23, 59, 59), "SW\t25.4\tWed Dec 31 23:59:59 2025\n"},
		{"SW", -1.0, at(1999, 1, 1, 0, 0, 0), "SW\t-1.0\tFri Jan  1 00:00:00 1999\n"},
		{"", 71.0, at(2024, 2, 29, 12, 0, 0), "\t71.0\tThu Feb 29 12:00:00 2024\n"},
	};
	for (const Case &c : cases) {
		char out[kLogEntrySize];
		ASSERT_TRUE(format_log_entry(out, c.type, c.watts, c.time)) << c.text;
		EXPECT_STREQ(out, c.text);
	}
}

TEST(LogEntry, MustBeShorterThan100Bytes)
{
	// 31 bytes besides the type: two tabs, "13.0", 24 of time and a newline.
	char out[kLogEntrySize];
	const tm when = at(2026, 3, 7, 9, 5, 3);
	EXPECT_TRUE(format_log_entry(out, std::string(68, 't').c_str(), 13.0, when));
	EXPECT_EQ(std::strlen(out), 99u);
	EXPECT_FALSE(format_log_entry(out, std::string(69, 't').c_str(), 13.0, when));
	EXPECT_FALSE(format_log_entry(out, "HW", 1e80, when)) << "a huge power";
	// By hand: the limit is asctime's, which a 32-bit time_t never reaches.
	tm far{};
	far.tm_year = 99999 - 1900;
	far.tm_mday = 1;
	EXPECT_FALSE(format_log_entry(out, "HW", 13.0, far)) << "a year asctime cannot show";
}

}  // namespace
