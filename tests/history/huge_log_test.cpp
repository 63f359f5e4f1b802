// A log of more than INT_MAX lines, which a service user could make by hand.
// About a second natively, ten under the sanitizers: labelled slow.
#include <algorithm>
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "core/state.h"
#include "history/file_ops.h"
#include "history/log_append.h"
#include "history/store.h"
#include "history_fixture.h"

namespace {

// A log of more than INT_MAX lines: the counter shows INT_MAX, never a
// count that wrapped, and the next append trims it all the same. The lines
// are made up by the read rather than written to a file of 2 GiB.
constexpr long long kPastInt = (1LL << 31) + 10;
long long g_made_up = 0;

size_t newlines_first(void *data, size_t size, size_t count, FILE *stream)
{
	if (g_made_up == 0)
		return poe::history::system_file_ops().fread(data, size, count, stream);
	const size_t wanted = size * count;
	const auto n = static_cast<size_t>(std::min<long long>(g_made_up, static_cast<long long>(wanted)));
	std::memset(data, '\n', n);
	g_made_up -= static_cast<long long>(n);
	// The file's own bytes follow the made-up ones in the same read.
	const size_t rest = n < wanted ? poe::history::system_file_ops().fread(
						 static_cast<char *>(data) + n, 1, wanted - n, stream)
				       : 0;
	return (n + rest) / size;
}

using HugeLog = test::HistoryTest;

TEST_F(HugeLog, CountsPastIntAsIntMaxAndIsTrimmedAtTheNextAppend)
{
	open_store("");
	ASSERT_TRUE(test::write_file(log_path(), numbered_entries(1, 45)));
	static poe::history::FileOps table;
	table = poe::history::ops();  // the double's clock
	table.fread = newlines_first;
	poe::history::set_file_ops_for_testing(&table);
	g_made_up = kPastInt;
	const int counted = poe::history::read_negotiation_counter();
	poe::history::set_file_ops_for_testing(nullptr);
	ASSERT_EQ(counted, 1);
	EXPECT_EQ(g_made_up, 0);
	EXPECT_EQ(poe::core::g_state.history.negotiation_counter, INT_MAX) << "45 lines past INT_MAX + 10";

	// The double again: its clock.
	poe::history::set_file_ops_for_testing(&table);
	table.fread = poe::history::system_file_ops().fread;
	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	poe::history::set_file_ops_for_testing(nullptr);
	EXPECT_EQ(test::read_file(log_path()), numbered_entries(6, 45) + entry("SW", "13.0"));
	EXPECT_EQ(poe::core::g_state.history.negotiation_counter, 41);
}

}  // namespace
