// What the reference host prints for each event: a line of text for people,
// or one JSON object for scripts. Pure functions over a snapshot of the
// plugin's answers, apart from the code that asks for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// The plugin's answers to its queries at one moment, and the budget it
// handed the host last.
struct StatusSnapshot {
	int current_class = -1;
	int hw_class = -1;
	int lldp_class = -1;
	double requested_power = 0.0;
	double received_power = 0.0;
	int power_status = 0;
	std::string shortfall;
	std::optional<double> extra_power;  // none before the first budget
	int negotiation_counter = 0;
};

// Watts as the shortest text that reads back to the same double, always
// with a decimal point or exponent: 13.0, 12.95, -1.0; nan and inf as such.
std::string format_watts(double watts);

// `text` in double quotes: each ASCII byte as `escape` appends it, each
// valid multi-byte UTF-8 character as it stands, and each byte that is not
// UTF-8 as `invalid`.
std::string quoted_utf8(std::string_view text, std::string_view invalid,
			void (*escape)(std::string *out, unsigned char byte));

// A JSON string literal: quotes, backslash escapes, control characters as
// \u00XX, and bytes that are not UTF-8 as \ufffd.
std::string quote_text(std::string_view text);

// "<event> class=.. hw=.. lldp=.. requested=..W received=..W status=..
//  shortfall=".." extra=..W history=.."
std::string status_line(std::string_view event, const StatusSnapshot &snapshot);
// {"event":"<event>","current_class":..,...}
std::string status_json(std::string_view event, const StatusSnapshot &snapshot);

// The budget handed over by set_extra_power_cb.
std::string budget_line(double extra_power);
std::string budget_json(double extra_power);

// The host calling plugin_init_dbus, and a reload of the plugin with its
// cause.
std::string link_line();
std::string link_json();
std::string reload_line(std::string_view cause);
std::string reload_json(std::string_view cause);
// After a reload: no other reload is queued or remembered, so the load now
// running stays until the next cause.
std::string idle_line();
std::string idle_json();

}  // namespace host
