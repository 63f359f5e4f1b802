// What poe-host prints on standard output, one event a line: text for
// people or JSON for scripts. The events are for whoever reads them; the
// host's work does not depend on them.
#pragma once

#include <string>
#include <string_view>

#include "status_format.h"

namespace host {

class EventOutput {
public:
	void set_json(bool json) { json_ = json; }

	// Each budget the host took from set_extra_power_cb.
	void budget(double extra_power);
	// The plugin's answers after plugin_init ("start") or a power_changed_cb
	// ("change").
	void status(std::string_view kind, const StatusSnapshot &snapshot);
	// plugin_init_dbus called.
	void link();
	void reload(std::string_view cause);
	// After a reload that left no other queued.
	void idle();

private:
	void print(const std::string &text);

	bool json_ = false;
	// Once standard output fails (a closed pipe gives EPIPE, SIGPIPE being
	// ignored), the host says so once and prints no more.
	bool lost_ = false;
};

}  // namespace host
