// What every fuzz target shares: one sandbox directory per process that the
// store and the class file point into, a plugin reset between inputs, and a
// check that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// The process's sandbox, made on first use: the store's directory (absent
// until the plugin creates it), the class file and scratch files.
struct Sandbox {
	std::string dir;
	std::string store;       // persistent directory, without trailing slash
	std::string log;         // negotiation log in it
	std::string log_tmp;     // its temporary log
	std::string class_file;  // "/var/run/poeclass" stand-in
	std::string file(std::string_view name) const;
};
const Sandbox &sandbox();

// Puts the plugin state, the pin double and the captured log back to their
// load values, and the store's paths into the sandbox. fsync is a no-op in
// every target: durability is not what fuzzing checks, and a real fsync per
// input would cut the rate a hundredfold. GLib warnings and criticals are
// made fatal on the first call.
void reset_plugin();

// Host callbacks that only count.
int host_set_extra_power(double watts);
void host_power_changed();

// Aborts (a crash for libFuzzer) with the message when `ok` is false.
void check(bool ok, const char *what);

}  // namespace fuzz
