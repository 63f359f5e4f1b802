/*
 * Turns one line of text into a checked Step, keeping no state between calls. parse_step strips
 * the line, reads an optional time, looks the command up in a table and leaves the rest to
 * parse_arguments, which picks a number, switch, method or GVariant parser by command. Ranges are
 * enforced here because Service::execute narrows the numbers to 32 bits without looking again.
 */
#include "step.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <glib.h>
#include <limits>

namespace sim {
namespace {

constexpr const char *kDefaultFailure = "simulated failure";
// The delay error in parse_arguments spells this number out, so the two must change together.
constexpr int64_t kMaxDelayMs = 600000;
// GLib's timeouts take a guint of milliseconds: a later time would wrap.
constexpr int64_t kMaxAtMs = G_MAXUINT;

std::string_view trim(std::string_view text)
{
	const auto first = text.find_first_not_of(" \t\r\n");
	if (first == std::string_view::npos)
		return {};
	const auto last = text.find_last_not_of(" \t\r\n");
	return text.substr(first, last - first + 1);
}

// Splits off the first word; `rest` keeps everything after it, trimmed.
std::string_view next_word(std::string_view &rest)
{
	// Only spaces and tabs split words, and spacing inside the remainder survives: "at 3s stable
	// on" gives "at" and leaves "3s stable on".
	rest = trim(rest);
	const auto end = rest.find_first_of(" \t");
	const std::string_view word = rest.substr(0, end);
	rest = end == std::string_view::npos ? std::string_view{} : trim(rest.substr(end));
	return word;
}

bool parse_double(std::string_view word, double *value)
{
	// The C parser needs a terminated string, which a view into the line is not. The whole word
	// must be used up, so "25x" fails, and the finite check refuses "inf", "nan" and overflow.
	const std::string text(word);
	if (text.empty())
		return false;
	char *end = nullptr;
	*value = g_ascii_strtod(text.c_str(), &end);
	return end && *end == '\0' && std::isfinite(*value);
}

bool parse_integer(std::string_view word, int64_t min, int64_t max, int64_t *value)
{
	const std::string text(word);
	if (text.empty())
		return false;
	char *end = nullptr;
	// strtoll sets errno on overflow but never clears it, so a stale value would make a good
	// number fail.
	errno = 0;
	const long long parsed = std::strtoll(text.c_str(), &end, 10);
	if (errno || !end || *end != '\0' || parsed < min || parsed > max)
		return false;
	*value = parsed;
	return true;
}

// "<number>s" or "<number>ms", not negative.
bool parse_time(std::string_view word, int64_t *ms)
{
	double scale = 1000.0;
	// "ms" is tested first because it also ends in "s": "250ms" would otherwise leave "250m".
	// "0.5s" becomes 500.
	if (word.ends_with("ms")) {
		word.remove_suffix(2);
		scale = 1.0;
	} else if (word.ends_with("s")) {
		word.remove_suffix(1);
	} else {
		return false;
	}
	double value = 0.0;
	// The upper bound keeps llround within 64 bits; the tighter timer limit is applied in
	// parse_step.
	if (!parse_double(word, &value) || value < 0.0 || value * scale > 1e12)
		return false;
	*ms = std::llround(value * scale);
	return true;
}

// Watts with any number of decimals, rounded to the nearest deciwatt.
bool parse_watts(std::string_view word, int64_t *deciwatts)
{
	double watts = 0.0;
	if (!parse_double(word, &watts))
		return false;
	// "25.46" becomes 254.6 and then 255. Halves round away from zero, so "0.25" gives 3, and
	// negative powers are accepted.
	const double dw = std::round(watts * 10.0);
	if (dw < std::numeric_limits<int32_t>::min() || dw > std::numeric_limits<int32_t>::max())
		return false;
	*deciwatts = static_cast<int64_t>(dw);
	return true;
}

bool parse_method(std::string_view word, Method *method)
{
	if (word == "get" || word == "GetPoeInfo")
		*method = Method::Get;
	else if (word == "set" || word == "SetPoeRequested")
		*method = Method::Set;
	else
		return false;
	return true;
}

// A GVariant text that makes a message body: a tuple.
bool valid_body(std::string_view text, std::string *error)
{
	const std::string copy(text);
	g_autoptr(GError) parse_error = nullptr;
	g_autoptr(GVariant) value = g_variant_parse(nullptr, copy.c_str(), nullptr, nullptr,
						    &parse_error);
	if (!value) {
		*error = std::string("bad GVariant text: ") + parse_error->message;
		return false;
	}
	// "uint32 7" parses as a value but is refused here, since it is not a tuple.
	if (!g_variant_is_of_type(value, G_VARIANT_TYPE_TUPLE)) {
		*error = "a message body must be a tuple, such as (uint32 7,)";
		return false;
	}
	return true;
}

struct Keyword {
	std::string_view word;
	Command command;
};

// Words are compared whole, so "fail" doesn't catch "fail-once" and the order is free. A new
// command needs an entry here and a case in both parse_arguments and Service::execute.
constexpr Keyword kKeywords[] = {
	{"version", Command::Version},     {"allocate", Command::Allocate},
	{"allocation", Command::Allocation}, {"requested", Command::Requested},
	{"allocate-after-get", Command::AllocateAfterGet},
	{"stable", Command::Stable},       {"emit", Command::Emit},
	{"emit-raw", Command::EmitRaw},    {"reply-raw", Command::ReplyRaw},
	{"fail", Command::Fail},           {"fail-once", Command::FailOnce},
	{"ok", Command::Ok},               {"delay", Command::Delay},
	{"quit", Command::Quit},
};

bool parse_arguments(Step &step, std::string_view rest, std::string *error)
{
	// Captures the remainder by reference, so it sees what next_word has left: "ok get now" fails
	// on "now".
	auto expect_end = [&] {
		if (rest.empty())
			return true;
		*error = "unexpected text: " + std::string(rest);
		return false;
	};
	std::string_view word;
	switch (step.command) {
	case Command::Version:
		word = next_word(rest);
		if (!parse_integer(word, 0, std::numeric_limits<uint32_t>::max(), &step.number)) {
			*error = "version takes an unsigned 32-bit number";
			return false;
		}
		return expect_end();
	case Command::Allocate:
	case Command::Allocation:
	case Command::AllocateAfterGet:
	case Command::Requested:
		word = next_word(rest);
		if (!parse_watts(word, &step.number)) {
			*error = "expected a power in watts, such as 25.5";
			return false;
		}
		return expect_end();
	case Command::Stable:
		word = next_word(rest);
		if (word != "on" && word != "off") {
			*error = "stable takes on or off";
			return false;
		}
		step.number = word == "on";
		return expect_end();
	case Command::Emit:
		word = next_word(rest);
		if (!parse_integer(word, std::numeric_limits<int32_t>::min(),
				   std::numeric_limits<int32_t>::max(), &step.number)) {
			*error = "emit takes a signed 32-bit number of deciwatts";
			return false;
		}
		return expect_end();
	case Command::EmitRaw:
	case Command::ReplyRaw:
		// The text stays empty for "off", which reply_poe_info takes as building the body from the
		// state.
		if (step.command == Command::ReplyRaw && rest == "off")
			return true;
		if (!valid_body(rest, error))
			return false;
		step.text = rest;
		return true;
	case Command::Fail:
	case Command::FailOnce:
		word = next_word(rest);
		if (!parse_method(word, &step.method)) {
			*error = "expected get or set";
			return false;
		}
		// The message is the whole remainder, so it may contain spaces.
		step.text = rest.empty() ? kDefaultFailure : rest;
		return true;
	case Command::Ok:
		word = next_word(rest);
		if (!parse_method(word, &step.method)) {
			*error = "expected get or set";
			return false;
		}
		return expect_end();
	case Command::Delay:
		if (!parse_method(next_word(rest), &step.method)) {
			*error = "expected get or set";
			return false;
		}
		word = next_word(rest);
		if (!parse_integer(word, 0, kMaxDelayMs, &step.number)) {
			*error = "delay takes milliseconds, 0 to 600000";
			return false;
		}
		return expect_end();
	case Command::Quit:
		return expect_end();
	}
	return false;
}

}  // namespace

std::optional<Step> parse_step(std::string_view line, std::string *error)
{
	// Callers tell a blank line from a bad one by the empty error, so text left from an earlier
	// call must not remain.
	error->clear();
	std::string_view rest = trim(line);
	if (rest.empty() || rest.front() == '#')
		return std::nullopt;

	// Its texts go into D-Bus messages and GVariant text, which take UTF-8 only.
	if (!g_utf8_validate(rest.data(), static_cast<gssize>(rest.size()), nullptr)) {
		*error = "the step is not valid UTF-8";
		return std::nullopt;
	}

	Step step;
	std::string_view word = next_word(rest);
	if (word == "at") {
		word = next_word(rest);
		if (!parse_time(word, &step.at_ms)) {
			*error = "expected a time such as 3s, 0.5s or 250ms after \"at\"";
			return std::nullopt;
		}
		// "at 4320000s" is 4320000000 ms, above 4294967295, and is refused.
		if (step.at_ms > kMaxAtMs) {
			*error = "time out of range: at most 4294967295ms (about 49.7 days)";
			return std::nullopt;
		}
		word = next_word(rest);
	}
	bool known = false;
	for (const Keyword &keyword : kKeywords) {
		if (keyword.word == word) {
			step.command = keyword.command;
			known = true;
			break;
		}
	}
	// The word is empty when a time stands alone, as in "at 3s".
	if (!known) {
		*error = word.empty() ? "missing command" : "unknown command: " + std::string(word);
		return std::nullopt;
	}
	if (!parse_arguments(step, rest, error))
		return std::nullopt;
	return step;
}

const char *method_name(Method method)
{
	return method == Method::Get ? "GetPoeInfo" : "SetPoeRequested";
}

}  // namespace sim
