// Compiled once per plugin build, with that build's POE_PERSISTENT_DIR and
// POE_CLASS_FILE.
#include "core/paths.h"

#include <climits>
#include <cstdio>

#ifndef POE_PERSISTENT_DIR
#error "POE_PERSISTENT_DIR must be defined by the build"
#endif
#ifndef POE_CLASS_FILE
#error "POE_CLASS_FILE must be defined by the build"
#endif

namespace poe::core::paths {

#ifdef POE_PATH_OVERRIDE
// Only the static library of the unit tests carries the override (four
// PATH_MAX buffers); the plugin builds return their fixed paths.
namespace {

constexpr char kLogName[] = "negotiation_log";
constexpr char kTmpName[] = "negotiation_log.tmp";

// While active is false the getters ignore these buffers and return the built-in literals.
struct Overrides {
	bool active = false;
	char dir[PATH_MAX] = {};
	char log[PATH_MAX] = {};
	char tmp[PATH_MAX] = {};
	char class_file[PATH_MAX] = {};
};
constinit Overrides g_overrides;

}  // namespace

// Points at static storage or a literal, so callers must not free it.
const char *persistent_dir()
{
	return g_overrides.active ? g_overrides.dir : POE_PERSISTENT_DIR;
}

const char *negotiation_log()
{
	// Adjacent literals join at compile time, so POE_PERSISTENT_DIR has to end in a slash: "/a/"
	// gives "/a/negotiation_log", while "/a" would give "/anegotiation_log".
	return g_overrides.active ? g_overrides.log : POE_PERSISTENT_DIR "negotiation_log";
}

const char *negotiation_log_tmp()
{
	return g_overrides.active ? g_overrides.tmp : POE_PERSISTENT_DIR "negotiation_log.tmp";
}

const char *class_file()
{
	return g_overrides.active ? g_overrides.class_file : POE_CLASS_FILE;
}

// Fills the buffers in place, so a pointer obtained from a getter during an earlier override shows
// the new text.
void override_for_testing(const char *dir, const char *class_file_path)
{
	// Clearing the flag is enough; the old texts stay in the buffers unread until the next
	// override rewrites them.
	if (!dir || !class_file_path) {
		g_overrides.active = false;
		return;
	}
	// The slash is added here, so "/tmp/t" gives "/tmp/t/" and, below, "/tmp/t/negotiation_log".
	std::snprintf(g_overrides.dir, sizeof g_overrides.dir, "%s/", dir);
	std::snprintf(g_overrides.log, sizeof g_overrides.log, "%s/%s", dir, kLogName);
	std::snprintf(g_overrides.tmp, sizeof g_overrides.tmp, "%s/%s", dir, kTmpName);
	std::snprintf(g_overrides.class_file, sizeof g_overrides.class_file, "%s", class_file_path);
	g_overrides.active = true;
}

#else

const char *persistent_dir()
{
	return POE_PERSISTENT_DIR;
}

const char *negotiation_log()
{
	return POE_PERSISTENT_DIR "negotiation_log";
}

const char *negotiation_log_tmp()
{
	return POE_PERSISTENT_DIR "negotiation_log.tmp";
}

const char *class_file()
{
	return POE_CLASS_FILE;
}

#endif

}  // namespace poe::core::paths
