// Any bytes as the class attribute and as the class file: both readers
// against strtol's reading of one decimal integer, and the class and power
// they set against the tables.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <glib.h>

#include "detection/class_tables.h"
#include "core/decimal_text.h"
#include "detection/hw_class.h"
#include "core/state.h"
#include "fuzz_support.h"
#include "test_support.h"

namespace {

using poe::core::g_state;

// strtol on the text up to its first NUL: blanks, a sign, digits; nothing
// when no digit follows or the value does not fit an int.
std::optional<int> reference_scan(const std::string &bytes)
{
	const std::string text = bytes.substr(0, bytes.find('\0'));
	const char *start = text.c_str();
	char *end = nullptr;
	errno = 0;
	const long long value = std::strtoll(start, &end, 10);
	if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX)
		return std::nullopt;
	return static_cast<int>(value);
}

void check_class_file(const std::string &bytes, const std::optional<int> &want,
		      double requested)
{
	fuzz::reset_plugin();
	test::write_file(fuzz::sandbox().class_file, bytes);
	g_state.answers.hw_poe_class = -1;
	g_state.answers.received_power = -1.0;
	g_state.answers.requested_power = requested;
	const int result = poe::detection::read_class_file();
	fuzz::check(result == (want ? 1 : 0), "the class file reads exactly when strtol does");
	if (!want) {
		fuzz::check(g_state.answers.hw_poe_class == -1, "no class from an unreadable file");
		return;
	}
	const poe::detection::ClassPower decoded = poe::detection::decode_class_file(*want);
	fuzz::check(g_state.answers.hw_poe_class == *want, "any integer is the class");
	const bool grants = *want == 2 || *want == 3;
	fuzz::check(g_state.answers.received_power == (grants ? decoded.watts : -1.0),
		    "only classes 2 and 3 grant a budget");
	fuzz::check(g_state.answers.requested_power ==
			    (grants && requested < 0 ? decoded.watts : requested),
		    "the default request only when none is configured");
}

void check_class_attribute(const std::string &bytes, const std::optional<int> &want)
{
	fuzz::reset_plugin();
	const std::string path = fuzz::sandbox().file("class_attribute");
	test::write_file(path, bytes);
	g_state.answers.hw_poe_class = -1;
	g_state.answers.received_power = -1.0;
	g_state.answers.requested_power = 13.0;
	// No pins: the attribute alone decides. UseLLDP on: no class 3 record,
	// there is no store here.
	poe::detection::detect_hw_class(path.c_str(), true);
	const auto decoded = want ? poe::detection::decode_class_attribute(*want) : std::nullopt;
	fuzz::check(g_state.answers.hw_poe_class == (decoded ? decoded->hw_class : -1) &&
			    g_state.answers.received_power == (decoded ? decoded->watts : -1.0),
		    "the attribute's class and power follow its table");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string bytes(reinterpret_cast<const char *>(data), size);
	const std::optional<int> want = reference_scan(bytes);
	fuzz::check(poe::core::scan_decimal(bytes.data(), bytes.size()) == want,
		    "scan_decimal reads as strtol does");
	check_class_file(bytes, want, size % 2 ? -1.0 : 20.0);
	check_class_attribute(bytes, want);
	return 0;
}
