/*
 * Reads one boolean from a key file, with true as the fallback.
 */
#include "lldp_setting.h"

#include <glib.h>

namespace host {

bool config_uses_lldp(const char *config_path)
{
	g_autoptr(GKeyFile) key_file = g_key_file_new();
	if (!g_key_file_load_from_file(key_file, config_path, G_KEY_FILE_NONE, nullptr))
		return true;
	g_autoptr(GError) error = nullptr;
	const gboolean use = g_key_file_get_boolean(key_file, "poe", "UseLLDP", &error);
	// A missing key sets error too, and the FALSE returned with it must not count.
	return error ? true : use != FALSE;
}

}  // namespace host
