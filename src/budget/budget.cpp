#include "budget/budget.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "budget/allowed_power.h"
#include "budget/host_calls.h"
#include "core/log.h"
#include "core/state.h"

namespace poe::budget {
using core::g_state;
using core::log_msg;

namespace {

// Both publications hand the host this value and nothing else.
HostAnswer publish_extra_power(double received)
{
	return host_set_extra_power(extra_power(received, g_state.budget.idle_power));
}

// The idle power's text, made again only when the value changes.
const char *idle_power_text()
{
	static char text[kTenthsText];
	static double formatted;
	static bool made = false;
	const double idle = g_state.budget.idle_power;
	if (!made || std::memcmp(&idle, &formatted, sizeof idle) != 0) {
		format_tenths(text, idle);
		formatted = idle;
		made = true;
	}
	return text;
}

}  // namespace

void format_tenths(char (&text)[kTenthsText], double watts) noexcept
{
	const double scaled = std::fabs(watts) * 10.0;
	const auto tenths = static_cast<unsigned long long>(scaled < 1e15 ? scaled + 0.5 : 0.0);
	// Exactly the double nearest to tenths / 10, which "%.1f" prints as such.
	if (!(scaled < 1e15) || static_cast<double>(tenths) / 10.0 != std::fabs(watts)) {
		std::snprintf(text, sizeof text, "%.1f", watts);
		return;
	}
	char digits[24];
	char *at = digits + sizeof digits;
	*--at = '\0';
	*--at = static_cast<char>('0' + tenths % 10);
	*--at = '.';
	unsigned long long whole = tenths / 10;
	do {
		*--at = static_cast<char>('0' + whole % 10);
		whole /= 10;
	} while (whole != 0);
	if (std::signbit(watts))
		*--at = '-';
	for (char *to = text; (*to++ = *at++) != '\0';) {
	}
}

double extra_power(double received, double idle) noexcept
{
	const double extra = received - idle;
	return extra > 0.0 ? extra : 0.0;
}

int publish_first_budget(double received) noexcept
{
	if (!g_state.budget.idle_power_valid || !(received > 0))
		return 1;
	const HostAnswer answer = publish_extra_power(received);
	if (answer == HostAnswer::Exited)  // the host ended the plugin from the callback
		return 0;
	if (answer == HostAnswer::Refused) {
		log_msg(LOG_ERR, "Failed to set extra power");
		return 0;
	}
	return 1;
}

bool publish_allocation(double watts, AllocationFrom from) noexcept
{
	if (watts == g_state.budget.last_published_power)
		return true;
	if (from == AllocationFrom::Signal) {
		// On every signal: the text without printf's floating-point path.
		char allocated[kTenthsText];
		format_tenths(allocated, watts);
		log_msg(LOG_DEBUG, "Power signal received with %s W allocated, idle power %s W",
			allocated, idle_power_text());
	}
	if (g_state.budget.idle_power_valid) {
		const HostAnswer answer = publish_extra_power(watts);
		if (answer == HostAnswer::Exited)
			return false;
		if (answer == HostAnswer::Refused)
			log_msg(LOG_ERR, "Failed to set extra power %.1fW, idle %.1fW", watts,
				g_state.budget.idle_power);
		update_power_allowed(watts);
	}
	g_state.budget.last_published_power = watts;
	return true;
}

bool announce_allocation(std::optional<double> published, AllocationFrom from) noexcept
{
	if (!host_power_changed())
		return false;
	return !published || publish_allocation(*published, from);
}

}  // namespace poe::budget
