/*
 * Reads one key-file boolean, keeping an absent key, which takes the default, apart from an
 * unusable file or value, which gives nothing.
 */
#include "lldp_setting.h"

#include <glib.h>

#include "poe_power_plugin.h"

namespace host {

std::optional<bool> config_uses_lldp(const char *config_path)
{
	g_autoptr(GKeyFile) key_file = g_key_file_new();
	if (!g_key_file_load_from_file(key_file, config_path, G_KEY_FILE_NONE, nullptr) ||
	    !g_key_file_has_group(key_file, "poe"))
		return std::nullopt;
	g_autoptr(GError) error = nullptr;
	// FALSE comes back on failure too; only `error` tells that from a false value.
	const gboolean use = g_key_file_get_boolean(key_file, "poe", "UseLLDP", &error);
	if (g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND))
		return POE_USE_LLDP_DEFAULT != 0;
	if (error)
		return std::nullopt;
	return use != FALSE;
}

}  // namespace host
