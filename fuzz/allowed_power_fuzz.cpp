// Any bytes as the allowed-power attribute: the milliwatts read from its
// first 7 bytes against strtol, and read_power_allowed's effect on the
// received power (raised to the file's value, never lowered).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "budget/allowed_power.h"
#include "core/state.h"
#include "fuzz_support.h"
#include "syslog_capture.h"
#include "test_support.h"

namespace {

using poe::core::g_state;

// atoi on the first 7 bytes (up to a NUL among them); they cannot overflow.
int reference_milliwatts(const std::string &bytes)
{
	const std::string head = bytes.substr(0, 7);
	return static_cast<int>(std::strtol(head.c_str(), nullptr, 10));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return -1;
	// The first byte sets the received power the file competes with.
	const double before = (data[0] % 64) - 1.0;
	const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
	const int want_mw = reference_milliwatts(bytes);
	fuzz::check(poe::budget::allowed_milliwatts(bytes.data(), std::min<size_t>(bytes.size(), 7)) ==
			    want_mw,
		    "allowed_milliwatts reads as atoi does");

	fuzz::reset_plugin();
	const std::string path = fuzz::sandbox().file("power_allowed");
	test::write_file(path, bytes);
	g_state.budget.power_allowed_file = std::fopen(path.c_str(), "r");
	fuzz::check(g_state.budget.power_allowed_file != nullptr, "the sandbox file opens");
	g_state.answers.received_power = before;
	poe::budget::read_power_allowed();
	const auto log = test::captured_log();
	if (bytes.empty()) {
		fuzz::check(g_state.answers.received_power == before, "nothing read, nothing changed");
		fuzz::check(log.size() == 1 &&
				    log[0].text == "read_power_allowed Failed to read power value",
			    "an empty attribute is reported");
		return 0;
	}
	const double watts = want_mw / 1000.0;
	fuzz::check(g_state.answers.received_power == (before < watts ? watts : before),
		    "the file raises the power, never lowers it");
	fuzz::check(log.size() == 1 && log[0].level == 7, "one debug line with the value");
	return 0;
}
