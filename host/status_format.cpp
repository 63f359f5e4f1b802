/*
 * Formats the host's events as text lines or JSON objects, from the values passed in and with no
 * state of its own. Finite numbers take the same path in both forms, through format_watts to
 * shortest_text; the forms part at NaN and infinity, which JSON gets as null. Strings go through
 * quoted_utf8, whose callback and replacement text leave the escaping rules to the caller;
 * quote_text picks JSON's, and the text status line uses them too.
 */
#include "status_format.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

// JSON has no NaN or infinity.
std::string json_number(double value)
{
	return std::isfinite(value) ? format_watts(value) : "null";
}

std::string text_watts(std::optional<double> watts)
{
	return watts ? format_watts(*watts) + "W" : "none";
}

// What std::to_chars(double) writes (the fewest digits that read back to
// the value, fixed or scientific, whichever is shorter, fixed on a tie; a
// whole number in fixed form with all its digits), without it: GCC 10's
// libstdc++ has no floating-point to_chars.
std::string shortest_text(double value)
{
	// The value must be finite, as NaN equals nothing and infinity has no digits to take apart;
	// format_watts deals with both beforehand.
	char buffer[32];
	int precision = 0;
	// Precision p gives p + 1 significant digits, and 17 digits read back to any double, so
	// precision 16 is the last one needed. 12.95 stops at precision 3, with 1.295e+01.
	for (; precision < 17; ++precision) {
		(void)std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
		if (std::strtod(buffer, nullptr) == value)
			break;
	}
	// buffer: [-]d[.ddd]e(+|-)xx
	const std::string text(buffer);
	const bool negative = text[0] == '-';
	const std::size_t e = text.find('e');
	// The digits without sign and point: 1.295e+01 leaves 1295, with exponent 1 and count 4.
	std::string digits = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
	if (digits.size() > 1)
		digits.erase(1, 1);  // the point
	const int exponent = std::atoi(text.c_str() + e + 1);
	const int count = static_cast<int>(digits.size());

	// Appended piece by piece: GCC 12 in Release sees a false overlap
	// (-Wrestrict) in a literal plus a temporary string.
	std::string scientific = digits.substr(0, 1);
	if (count > 1)
		scientific.append(1, '.').append(digits, 1);
	scientific.append(text, e);

	// The point belongs after exponent + 1 digits: 1295 with exponent 1 gives 12.95. A negative
	// exponent needs zeros in front, so 5 with exponent -2 gives 0.05.
	std::string fixed;
	if (exponent < 0)
		fixed.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
	else if (exponent + 1 >= count) {
		// A whole number: every digit of its exact value, as to_chars does.
		char whole[320];
		(void)std::snprintf(whole, sizeof whole, "%.0f", std::fabs(value));
		fixed = whole;
	} else
		fixed.append(digits, 0, exponent + 1).append(1, '.').append(digits, exponent + 1);

	// Neither form carries the sign, so it cannot sway the comparison. 100000 becomes 1e+05, five
	// characters against six, while 12.95 stays fixed.
	std::string shortest = negative ? "-" : "";
	return shortest.append(fixed.size() <= scientific.size() ? fixed : scientific);
}

}  // namespace

std::string format_watts(double watts)
{
	if (std::isnan(watts))
		return "nan";
	if (std::isinf(watts))
		return watts < 0 ? "-inf" : "inf";
	std::string text = shortest_text(watts);
	// A whole number in fixed form has neither point nor exponent: 13 becomes 13.0, while 1e+05
	// stays as it is.
	if (text.find_first_of(".e") == std::string::npos)
		text += ".0";
	return text;
}

std::string quoted_utf8(std::string_view text, std::string_view invalid,
			void (*escape)(std::string *out, unsigned char byte))
{
	std::string out = "\"";
	const char *p = text.data();
	const char *const end = p + text.size();
	while (p < end) {
		const auto byte = static_cast<unsigned char>(*p);
		if (byte < 0x80) {
			escape(&out, byte);
			++p;
			continue;
		}
		// -1 stands for an invalid sequence, -2 for one cut off by the end of the text. Either way
		// a single byte is replaced and decoding resumes at the next, so a three-byte character
		// lacking its last byte yields two replacements.
		const gunichar c = g_utf8_get_char_validated(p, end - p);
		if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
			out += invalid;
			++p;
		} else {
			const char *next = g_utf8_next_char(p);
			out.append(p, next);
			p = next;
		}
	}
	out += '"';
	return out;
}

namespace {

void json_escape(std::string *out, unsigned char byte)
{
	switch (byte) {
	case '"': *out += "\\\""; break;
	case '\\': *out += "\\\\"; break;
	case '\b': *out += "\\b"; break;
	case '\f': *out += "\\f"; break;
	case '\n': *out += "\\n"; break;
	case '\r': *out += "\\r"; break;
	case '\t': *out += "\\t"; break;
	default:
		if (byte < 0x20) {
			char escape[8];
			(void)std::snprintf(escape, sizeof escape, "\\u%04x", byte);
			*out += escape;
		} else {
			*out += static_cast<char>(byte);
		}
	}
}

}  // namespace

std::string quote_text(std::string_view text)
{
	return quoted_utf8(text, "\\ufffd", json_escape);
}

std::string status_line(std::string_view event, const StatusSnapshot &s)
{
	std::string line(event);
	line += " class=" + std::to_string(s.current_class);
	line += " hw=" + std::to_string(s.hw_class);
	line += " lldp=" + std::to_string(s.lldp_class);
	line += " requested=" + format_watts(s.requested_power) + "W";
	line += " received=" + format_watts(s.received_power) + "W";
	line += " status=" + std::to_string(s.power_status);
	// Quoted because it is free text: spaces or a line break in it would otherwise blur the fields
	// of the line.
	line += " shortfall=" + quote_text(s.shortfall);
	line += " extra=" + text_watts(s.extra_power);
	line += " history=" + std::to_string(s.negotiation_counter);
	return line;
}

std::string status_json(std::string_view event, const StatusSnapshot &s)
{
	std::string json = "{\"event\":" + quote_text(event);
	json += ",\"current_class\":" + std::to_string(s.current_class);
	json += ",\"hw_class\":" + std::to_string(s.hw_class);
	json += ",\"lldp_class\":" + std::to_string(s.lldp_class);
	json += ",\"requested_power\":" + json_number(s.requested_power);
	json += ",\"received_power\":" + json_number(s.received_power);
	json += ",\"power_status\":" + std::to_string(s.power_status);
	json += ",\"shortfall\":" + quote_text(s.shortfall);
	// null stands for no budget yet as well as for one that is not finite.
	json += ",\"extra_power\":" + (s.extra_power ? json_number(*s.extra_power) : "null");
	json += ",\"negotiation_counter\":" + std::to_string(s.negotiation_counter);
	json += "}";
	return json;
}

std::string budget_line(double extra_power)
{
	return "budget extra=" + format_watts(extra_power) + "W";
}

std::string budget_json(double extra_power)
{
	return "{\"event\":\"budget\",\"extra_power\":" + json_number(extra_power) + "}";
}

std::string link_line()
{
	return "link";
}

std::string link_json()
{
	return "{\"event\":\"link\"}";
}

// The cause goes in as it stands, whereas reload_json quotes and escapes it.
std::string reload_line(std::string_view cause)
{
	return "reload cause=" + std::string(cause);
}

std::string reload_json(std::string_view cause)
{
	return "{\"event\":\"reload\",\"cause\":" + quote_text(cause) + "}";
}

std::string idle_line()
{
	return "idle";
}

std::string idle_json()
{
	return "{\"event\":\"idle\"}";
}

}  // namespace host
