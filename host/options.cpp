/*
 * Turns the command line into a filled-in Options. The default paths are worked out first, from
 * where the running executable lies, because the help text quotes them. GLib then parses the
 * arguments straight into the struct's fields, and a plugin, config or user still null gets a heap
 * copy of its default. Those copies come from g_strdup, so that the destructor of Options can
 * g_free a default just like a parsed value.
 */
#include "options.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "install_paths.h"

namespace host {
namespace {

// Goes by the effective uid; empty when the user database has no entry for it, which parse_options
// answers by asking for --user.
std::string default_user()
{
	const passwd *pw = getpwuid(geteuid());
	return pw ? pw->pw_name : "";
}

struct Defaults {
	std::string plugin;
	std::string config;
};

// Installed, the defaults follow the prefix the host runs under, which
// cmake --install --prefix may have changed after the build; anywhere else
// (a build tree) they are the configured ones.
Defaults default_paths()
{
	const InstallDirs dirs = {POE_HOST_SBINDIR, POE_HOST_LIBDIR, POE_HOST_SYSCONFDIR};
	// Null when the link cannot be read; the prefix then stays empty and the configured defaults
	// apply.
	g_autofree char *program = g_file_read_link("/proc/self/exe", nullptr);
	g_autofree char *program_dir = program ? g_path_get_dirname(program) : nullptr;
	const std::string prefix = program_dir ? install_prefix(program_dir, dirs) : "";
	if (prefix.empty())
		return {POE_HOST_DEFAULT_PLUGIN, POE_HOST_DEFAULT_CONFIG};
	return {full_dir(prefix, dirs.libdir, false) + "/" POE_HOST_PLUGIN_FILE,
		full_dir(prefix, dirs.sysconfdir, true) + "/poe-power/poe.conf"};
}

}  // namespace

bool parse_options(int *argc, char ***argv, Options *options)
{
	const Defaults defaults = default_paths();
	const std::string plugin_help = "The plugin library (default: " + defaults.plugin + ")";
	const std::string config_help = "The plugin's key file (default: " + defaults.config + ")";
	// The entries point into plugin_help and config_help, so both strings must live until parsing
	// is done.
	const GOptionEntry entries[] = {
		{"plugin", 'p', 0, G_OPTION_ARG_FILENAME, &options->plugin, plugin_help.c_str(),
		 "PATH"},
		{"config", 'c', 0, G_OPTION_ARG_FILENAME, &options->config, config_help.c_str(),
		 "PATH"},
		{"user", 'u', 0, G_OPTION_ARG_STRING, &options->user,
		 "Owner of the negotiation history (default: the user running the host)", "NAME"},
		{"foreground", 'f', 0, G_OPTION_ARG_NONE, &options->foreground,
		 "Also copy the host's and the plugin's log messages to standard error", nullptr},
		{"json", 'j', 0, G_OPTION_ARG_NONE, &options->json,
		 "Print one JSON object per event instead of a line of text", nullptr},
		{"metrics-file", 'm', 0, G_OPTION_ARG_FILENAME, &options->metrics_file,
		 "Keep Prometheus metrics in this file for node_exporter's textfile collector"
		 " (default: none)", "PATH"},
		{},
	};
	g_autoptr(GOptionContext) context =
		g_option_context_new("- reference host for the PoE power plugin");
	g_option_context_add_main_entries(context, entries, nullptr);
	g_option_context_set_description(
		context,
		"Prints a \"budget\" event for every extra power the plugin hands over and a\n"
		"status event (\"start\", then \"change\") with the plugin's answers to its\n"
		"queries, and \"link\" when it calls plugin_init_dbus; the plugin follows\n"
		"the LLDP daemon itself. SIGHUP reloads the plugin, which reads its\n"
		"configuration again (\"reload cause=SIGHUP\", then \"idle\" once no other\n"
		"reload is queued). Ends on SIGINT or SIGTERM.\n\n"
		"Exit status: 0 after SIGINT or SIGTERM, 2 bad arguments, 3 plugin cannot\n"
		"be loaded or lacks an export, 4 plugin_init failed, 5 the system bus was\n"
		"lost or cannot be reached, 1 unloading failed.\n");
	g_autoptr(GError) error = nullptr;
	if (!g_option_context_parse(context, argc, argv, &error)) {
		std::fprintf(stderr, "%s: %s\n", kIdentity, error->message);
		return false;
	}
	// Parsing has taken the options it knows out of argc and argv, so what remains after argv[0]
	// is an argument the host has no use for.
	if (*argc > 1) {
		std::fprintf(stderr, "%s: unexpected argument: %s\n", kIdentity, (*argv)[1]);
		return false;
	}
	// Null means the option was not given; an empty string from the command line is kept here and
	// refused below.
	if (!options->plugin)
		options->plugin = g_strdup(defaults.plugin.c_str());
	if (!options->config)
		options->config = g_strdup(defaults.config.c_str());
	if (!options->user)
		options->user = g_strdup(default_user().c_str());
	if (!*options->user) {
		std::fprintf(stderr, "%s: cannot tell the user running the host; give --user\n",
			     kIdentity);
		return false;
	}
	// metrics_file is left out on purpose: null or empty, it means that no metrics file is kept.
	for (const auto &[name, value] : {std::pair{"--plugin", options->plugin},
					  std::pair{"--config", options->config},
					  std::pair{"--user", options->user}}) {
		if (!*value) {
			std::fprintf(stderr, "%s: %s must not be empty\n", kIdentity, name);
			return false;
		}
	}
	return true;
}

}  // namespace host
