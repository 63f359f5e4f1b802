/*
 * Gives the fuzz targets a known starting state and ends the process at the first violated
 * property. The sandbox paths are built once and reused for later inputs, while the plugin, pin
 * double and captured log are reset on each call. A failing check prints the log captured since
 * that reset.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "history/file_ops.h"
#include "plugin_reset.h"
#include "syslog_capture.h"
#include "test_support.h"
#include "ugpio_double.h"

namespace fuzz {
namespace {

int no_fsync(int fd)
{
	// A negative descriptor still fails, so a caller's error path is not hidden.
	return fd >= 0 ? 0 : -1;
}

poe::history::FileOps make_fast_ops()
{
	poe::history::FileOps ops = poe::history::system_file_ops();
	ops.fsync = no_fsync;
	return ops;
}

const poe::history::FileOps g_fast_ops = make_fast_ops();

}  // namespace

std::string Sandbox::file(std::string_view name) const
{
	return dir + "/" + std::string(name);
}

const Sandbox &sandbox()
{
	// Removed with its content when the fuzzer exits.
	static const test::TempDir dir;
	static const Sandbox box = [] {
		// Order matters: file() builds on dir, and both log paths build on store.
		Sandbox made;
		made.dir = dir.path().string();
		made.store = made.file("persistent");
		made.log = made.store + "/negotiation_log";
		made.log_tmp = made.store + "/negotiation_log.tmp";
		made.class_file = made.file("poeclass");
		return made;
	}();
	return box;
}

void reset_plugin()
{
	// A GLib warning or critical is the plugin misusing GLib on some input:
	// a fault like a crash.
	static const bool fatal = [] {
		test::fatal_glib_warnings();
		return true;
	}();
	(void)fatal;
	test::reset_plugin(sandbox().store.c_str(), sandbox().class_file.c_str(), &g_fast_ops);
	ugpio_double::reset();
	// Cleared last, so that nothing logged by the resets above counts as the input's own output.
	test::clear_log();
}

int host_set_extra_power(double watts)
{
	// Written as >= so that NaN, which compares false, fails too.
	check(watts >= 0.0, "set_extra_power_cb received a negative or NaN value");
	return 1;
}

void host_power_changed() {}

void check(bool ok, const char *what)
{
	if (ok)
		return;
	std::fprintf(stderr, "property violated: %s\n", what);
	for (const test::LogLine &line : test::captured_log())
		std::fprintf(stderr, "  syslog<%d> %s\n", line.level, line.text.c_str());
	std::abort();
}

}  // namespace fuzz
