/*
 * Turns the group "poe" of the key file into plugin state, in a fixed order: the detection pins,
 * the LLDP switch, the requested power, the idle power, then the optional paths and the shortfall
 * texts. An absent key is no failure and leaves its default in force. A pin, switch or power that
 * is present but bad ends the reading with 0, and what the earlier keys have set stays set. The
 * paths and the shortfall texts come last and cannot make the result 0.
 */
#include "plugin/config.h"

#include <cstring>
#include <initializer_list>

#include "budget/allowed_power.h"
#include "budget/budget.h"
#include "core/log.h"
#include "core/state.h"
#include "lldp/link.h"
#include "poe_power_plugin.h"
#include "status/shortfall_table.h"

namespace poe::plugin {
using core::g_state;
using core::log_msg;

namespace {

constexpr char kGroup[] = "poe";

bool key_absent(const GError *error)
{
	return g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND);
}

enum class KeyRead { Value, Absent, Bad };

// An optional key of the group read with `reader` into *value, which keeps
// its default when the key is absent; a value the reader rejects is logged
// as `name`'s.
template <typename T>
KeyRead read_optional_key(GKeyFile *key_file, const char *key, const char *name,
			  T (*reader)(GKeyFile *, const char *, const char *, GError **), T *value)
{
	g_autoptr(GError) error = nullptr;
	// The error decides, not the value: on failure the getters return 0 or FALSE, which a key may
	// also hold.
	const T read = reader(key_file, kGroup, key, &error);
	if (!error) {
		*value = read;
		return KeyRead::Value;
	}
	if (key_absent(error))
		return KeyRead::Absent;
	log_msg(LOG_ERR, "Failed to get %s: %s", name, error->message);
	return KeyRead::Bad;
}

int setup_pse_pin(GKeyFile *key_file, const char *key)
{
	g_autoptr(GError) error = nullptr;
	g_autofree char *pin = g_key_file_get_string(key_file, kGroup, key, &error);
	if (error) {
		// An absent pin counts as success, so a file without pins leaves the set empty and
		// run_init goes by the class path or the class file.
		if (key_absent(error))
			return 1;
		log_msg(LOG_ERR, "Failed to get config key '%s' from config: %s", key,
			error->message);
		return 0;
	}
	if (!handle_gpio_add_gpio_pin(pin, 1)) {
		log_msg(LOG_ERR, "Failed to setup gpio '%s':'%s'", key, pin);
		return 0;
	}
	return 1;
}

// A path key of the group: null when absent or unreadable, the latter logged.
char *read_path_key(GKeyFile *key_file, const char *key)
{
	g_autoptr(GError) error = nullptr;
	char *path = g_key_file_get_string(key_file, kGroup, key, &error);
	if (error && !key_absent(error))
		log_msg(LOG_ERR, "Failed to get config '[poe]', '%s' from config file: %s", key,
			error->message);
	return path;
}

void read_power_allowed_path(GKeyFile *key_file)
{
	g_autofree char *path = read_path_key(key_file, "CameraPowerAllowedPath");
	if (path)
		budget::open_power_allowed(path);
}

void read_too_little_power_table(GKeyFile *key_file)
{
	// Without index 0 no table is kept, even if higher indexes are present.
	if (!g_key_file_has_key(key_file, kGroup, "TooLittlePower0", nullptr))
		return;
	GPtrArray *table = g_ptr_array_new();
	// Stops at the first index that cannot be read: with 0, 1 and 3 in the file, 3 is never looked
	// at.
	for (int index = 0;; ++index) {
		g_autofree char *key = g_strdup_printf("TooLittlePower%d", index);
		char *value = g_key_file_get_string(key_file, kGroup, key, nullptr);
		if (!value)
			break;
		if (std::strchr(value, ';')) {
			// The array takes the text over; release_shortfall_table frees it later. A text
			// without a semicolon is freed here and its index skipped.
			g_ptr_array_add(table, value);
		} else {
			log_msg(LOG_ERR,
				"Format of TooLittlePower<ix> string = \"<max_power>;<error_string>\" received %s = %s!",
				key, value);
			g_free(value);
		}
	}
	// The closing null is what g_strfreev and the parser stop at.
	g_ptr_array_add(table, nullptr);
	status::keep_shortfall_table(reinterpret_cast<char **>(g_ptr_array_free(table, FALSE)));
}

}  // namespace

int read_configuration(GKeyFile *key_file, const char *path, GError **error) noexcept
{
	if (!g_key_file_load_from_file(key_file, path, G_KEY_FILE_NONE, error)) {
		// Dereferences the slot, so the caller must pass a non-null `error`.
		log_msg(LOG_ERR, "Could not load settings: %s", (*error)->message);
		return 0;
	}
	if (!g_key_file_has_group(key_file, kGroup)) {
		log_msg(LOG_ERR, "No \"poe\" group in configuration file");
		return 0;
	}

	for (const char *key : {"pse_pin_1", "pse_pin_2", "pse_pin_3", "pse_pin_4"})
		if (!setup_pse_pin(key_file, key))
			return 0;

	gboolean use_lldp = POE_USE_LLDP_DEFAULT;
	if (read_optional_key(key_file, "UseLLDP", "UseLLDP", g_key_file_get_boolean,
			      &use_lldp) == KeyRead::Bad)
		return 0;
	lldp::set_use_lldp(use_lldp);

	// Kept when the key is absent; request_deciwatts has nothing to send for a value not above 0.
	double requested = -1.0;
	if (read_optional_key(key_file, "RequestedPower", "RequestedPower", g_key_file_get_double,
			      &requested) == KeyRead::Bad)
		return 0;
	core::set_requested_power(requested);

	double idle = 0.0;
	const KeyRead idle_read =
		read_optional_key(key_file, "idle_power", "IdlePower", g_key_file_get_double, &idle);
	if (idle_read == KeyRead::Bad)
		return 0;
	const bool configured = idle_read == KeyRead::Value;
	// An absent key stores 0 as not valid and start-up goes on; a configured 0, negative or NaN is
	// stored as not valid too, but fails below.
	budget::set_idle_power(idle, configured && idle > 0.0);
	if (configured && !(idle > 0.0)) {
		log_msg(LOG_ERR, "Bad IdlePower value: %.2f", idle);
		return 0;
	}

	read_power_allowed_path(key_file);
	// Owned by the state from here; release_held frees it.
	g_state.plugin.power_class_path = read_path_key(key_file, "PowerClassPath");
	read_too_little_power_table(key_file);
	return 1;
}

}  // namespace poe::plugin
