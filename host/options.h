// poe-host's command line: its options, their defaults (which follow the
// prefix the host is installed under) and their checks.
#pragma once

#include <glib.h>

namespace host {

inline constexpr char kIdentity[] = "poe-host";

struct Options {
	char *plugin = nullptr;
	char *config = nullptr;
	char *user = nullptr;
	char *metrics_file = nullptr;
	gboolean foreground = FALSE;
	gboolean json = FALSE;

	Options() = default;
	Options(const Options &) = delete;
	Options &operator=(const Options &) = delete;
	~Options()
	{
		g_free(plugin);
		g_free(config);
		g_free(user);
		g_free(metrics_file);
	}
};

// Parses the command line into `options`, with the defaults filled in;
// false after a message on standard error.
bool parse_options(int *argc, char ***argv, Options *options);

}  // namespace host
