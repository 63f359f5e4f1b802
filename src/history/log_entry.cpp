#include "history/log_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace poe::history {

bool format_log_entry(char (&out)[kLogEntrySize], const char *negotiation_type, double watts,
		      const tm &local_time) noexcept
{
	// asctime's fixed English form, whatever locale the host has set, with
	// its newline ending the entry.
	char time_text[26];
	if (!asctime_r(&local_time, time_text))
		return false;
	const int length =
		std::snprintf(out, sizeof out, "%s\t%.1f\t%s", negotiation_type, watts, time_text);
	if (length < 0)
		return false;
	if (static_cast<std::size_t>(length) >= sizeof out) {
		errno = EMSGSIZE;  // the caller's message names the cause
		return false;
	}
	return true;
}

namespace {

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// Advances `at` over one or more digits.
bool digits(const char *&at, const char *end)
{
	const char *start = at;
	while (at < end && is_digit(*at))
		++at;
	return at > start;
}

bool literal(const char *&at, const char *end, const char *text)
{
	const std::size_t length = std::strlen(text);
	if (static_cast<std::size_t>(end - at) < length || std::memcmp(at, text, length) != 0)
		return false;
	at += length;
	return true;
}

// One of the three-letter names in `names` (joined, three letters each).
bool name_of(const char *&at, const char *end, const char *names)
{
	if (end - at < 3)
		return false;
	for (const char *name = names; *name; name += 3) {
		if (std::memcmp(at, name, 3) == 0) {
			at += 3;
			return true;
		}
	}
	return false;
}

// "hh:mm:ss"
bool clock_time(const char *&at, const char *end)
{
	if (end - at < 8)
		return false;
	for (int i = 0; i < 8; ++i)
		if (i % 3 == 2 ? at[i] != ':' : !is_digit(at[i]))
			return false;
	at += 8;
	return true;
}

}  // namespace

bool could_be_entry(const char *data, std::size_t length) noexcept
{
	if (length == 0 || length >= kLogEntrySize || data[length - 1] != '\n')
		return false;
	const char *at = data;
	const char *end = data + length - 1;  // before the newline
	if (!(literal(at, end, "HW\t") || literal(at, end, "SW\t")))
		return false;
	// "%.1f" of the watts.
	if (at < end && *at == '-')
		++at;
	if (!digits(at, end) || !literal(at, end, "."))
		return false;
	if (at >= end || !is_digit(*at++) || !literal(at, end, "\t"))
		return false;
	// asctime: "%.3s %.3s%3d %.2d:%.2d:%.2d %d".
	if (!name_of(at, end, "SunMonTueWedThuFriSat") || !literal(at, end, " ") ||
	    !name_of(at, end, "JanFebMarAprMayJunJulAugSepOctNovDec"))
		return false;
	if (end - at < 3 || at[0] != ' ' || !(at[1] == ' ' || is_digit(at[1])) || !is_digit(at[2]))
		return false;
	at += 3;
	if (!literal(at, end, " ") || !clock_time(at, end) || !literal(at, end, " "))
		return false;
	if (at < end && *at == '-')
		++at;
	return digits(at, end) && at == end;
}

}  // namespace poe::history
