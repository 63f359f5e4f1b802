// One append over any existing log. The new log must be the lines the bound
// keeps followed by the new entry, on a line of its own; the counter must
// follow it.
//
// Input: the first byte picks the type and the received power, the rest is
// the log found at start-up.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "fuzz_support.h"
#include "history/log_append.h"
#include "history/log_entry.h"
#include "history/store.h"
#include "test_support.h"

namespace {

using poe::core::g_state;

constexpr int kBound = 40;

// The earlier entries the new log carries: below the bound every byte, a
// last line without a newline given one; from the bound on, the 40 newest
// lines that an entry could be, and no other line.
std::string kept_lines(std::string_view log, int counter)
{
	if (counter < kBound) {
		std::string all(log);
		if (!all.empty() && all.back() != '\n')
			all += '\n';
		return all;
	}
	std::vector<std::string_view> entries;
	for (std::size_t at = 0; at < log.size();) {
		const std::size_t end = log.find('\n', at);
		if (end == std::string_view::npos)
			break;  // a torn last line is no entry
		const std::string_view line = log.substr(at, end + 1 - at);
		if (poe::history::could_be_entry(line.data(), line.size()))
			entries.push_back(line);
		at = end + 1;
	}
	std::string kept;
	const std::size_t first = entries.size() > kBound ? entries.size() - kBound : 0;
	for (std::size_t k = first; k < entries.size(); ++k)
		kept += entries[k];
	return kept;
}

std::string entry_at(const char *type, double watts, time_t when)
{
	tm local{};
	localtime_r(&when, &local);
	char entry[poe::history::kLogEntrySize];
	fuzz::check(poe::history::format_log_entry(entry, type, watts, local),
		    "the entry fits its buffer");
	return entry;
}

bool exists(const std::string &path)
{
	struct stat st;
	return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return -1;
	fuzz::reset_plugin();
	const fuzz::Sandbox &box = fuzz::sandbox();
	const char *type = data[0] & 1 ? "SW" : "HW";
	const double watts = (data[0] >> 1) * 0.5 - 1.0;
	const std::string old_log(reinterpret_cast<const char *>(data + 1), size - 1);

	std::error_code ignored;
	std::filesystem::remove_all(box.store, ignored);
	std::filesystem::create_directory(box.store);
	test::write_file(box.log, old_log);
	fuzz::check(poe::history::setup_persistent(test::current_user_name().c_str()) == 1 &&
			    poe::history::read_negotiation_counter() == 1,
		    "the store opens on the existing log");
	const int counter = test::count_lines(old_log);
	fuzz::check(g_state.history.negotiation_counter == counter, "the counter counts the lines");

	const time_t first = std::time(nullptr);
	const int result = poe::history::negotiation_log_append(type, 13.0, watts);
	const time_t last = std::time(nullptr);
	const std::string new_log = test::read_file(box.log);
	fuzz::check(!exists(box.log_tmp), "no temporary log is left");

	const std::string kept = kept_lines(old_log, counter);
	fuzz::check(result == 1, "the append succeeds");
	fuzz::check(new_log.size() > kept.size() &&
			    std::string_view(new_log).substr(0, kept.size()) == kept,
		    "the new log starts with the kept lines");
	const std::string entry = new_log.substr(kept.size());
	bool timed = false;
	for (time_t when = first; when <= last && !timed; ++when)
		timed = entry == entry_at(type, watts, when);
	fuzz::check(timed, "the new log ends with the entry");
	fuzz::check(g_state.history.negotiation_counter == test::count_lines(new_log),
		    "the counter follows the new log");
	fuzz::check(g_state.history.negotiation_counter <= kBound + 1,
		    "the bound holds");
	fuzz::check(g_state.history.negotiation_log_file != nullptr, "the stream is open on the new log");
	return 0;
}
