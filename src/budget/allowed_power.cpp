#include "budget/allowed_power.h"

#include <cstdio>

#include "core/decimal_text.h"
#include "core/log.h"
#include "core/state.h"
#include "poe_power_plugin.h"

namespace poe::budget {
using core::g_state;
using core::log_msg;

namespace {

// The reader parses the first 7 bytes, whatever the attribute holds; the
// plugin itself writes at most 5 digits there.
constexpr std::size_t kAllowedPowerReadBytes = 7;

}  // namespace

void open_power_allowed(const char *path) noexcept
{
	// "w+" truncates a regular file; on a sysfs attribute the value stays
	// readable, which the four-pin detection relies on.
	g_state.budget.power_allowed_file = std::fopen(path, "w+e");
}

void read_power_allowed() noexcept
{
	if (!g_state.budget.power_allowed_file)
		return;
	char bytes[kAllowedPowerReadBytes];
	const std::size_t length = std::fread(bytes, 1, sizeof bytes, g_state.budget.power_allowed_file);
	if (length == 0) {
		log_msg(LOG_ERR, "%s Failed to read power value", "read_power_allowed");
		return;
	}
	const double watts = allowed_milliwatts(bytes, length) / 1000.0;
	log_msg(LOG_DEBUG, "%s read from sysfs %.2fW", "read_power_allowed", watts);
	if (core::answers().received_power < watts)
		core::set_received_power(watts);
}

void update_power_allowed(double watts) noexcept
{
	FILE *file = g_state.budget.power_allowed_file;
	if (!file)  // none configured, or it could not be opened
		return;
	if (!allowed_power_in_range(watts)) {
		log_msg(LOG_ERR, "%s Invalid power value %.1fW", "update_power_allowed", watts);
		return;
	}
	const int mw = milliwatts(watts);
	char text[kAllowedPowerTextSize];
	const int length = allowed_power_text(mw, text);
	if (!length)
		return;

	std::size_t written = std::fwrite(text, 1, static_cast<std::size_t>(length), file);
	// The stream is buffered, so the attribute refuses the text only at the
	// flush; the text then counts as not written.
	if (std::fflush(file) != 0)
		written = 0;
	if (written != static_cast<std::size_t>(length))
		log_msg(LOG_ERR, "%s write to sysfs fd=%p %dmW, failed (%zu != %zu)",
			"update_power_allowed", static_cast<void *>(file), mw, written,
			static_cast<std::size_t>(length));
}

int allowed_milliwatts(const char *bytes, std::size_t length) noexcept
{
	return core::scan_decimal(bytes, length).value_or(0);
}

bool allowed_power_in_range(double watts) noexcept
{
	return watts >= 0.0 && watts <= POE_ALLOWED_POWER_MAX_W;
}

int milliwatts(double watts) noexcept
{
	return static_cast<int>(watts * 1000.0);
}

int allowed_power_text(int mw, char (&text)[kAllowedPowerTextSize]) noexcept
{
	const int length = std::snprintf(text, sizeof text, "%d", mw);
	return length >= 1 && length <= 6 ? length : 0;
}

}  // namespace poe::budget
