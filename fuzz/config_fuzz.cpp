// Any key-file text as the configuration of plugin_init, then every query
// and plugin_exit. The two path keys are pointed into the sandbox (the class
// attribute file then holds the key's own text), so no input can make the
// plugin open a file of this machine; every other byte reaches the plugin
// unchanged.
#include <glib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/state.h"
#include "fuzz_support.h"
#include "poe_power_plugin.h"
#include "status/shortfall_table.h"
#include "test_support.h"
#include "ugpio_double.h"

namespace {

constexpr char kGroup[] = "poe";

bool contains(std::string_view text, std::string_view word)
{
	return text.find(word) != std::string_view::npos;
}

// Moves a path key into the sandbox; `content`, when given, is written there
// first. A value that does not read as a string is left alone: the plugin
// does not open it either.
void redirect(GKeyFile *key_file, const char *key, const std::string &target, bool own_text)
{
	g_autoptr(GError) error = nullptr;
	g_autofree char *value = g_key_file_get_string(key_file, kGroup, key, &error);
	if (!value)
		return;
	if (own_text)
		test::write_file(target, value);
	else
		test::write_file(target, "");
	g_key_file_set_string(key_file, kGroup, key, target.c_str());
}

// The plugin will read the text as written: a path it can read from it must
// lie in the sandbox (the check the redirection must always pass).
bool paths_stay_in_sandbox(const std::string &text)
{
	g_autoptr(GKeyFile) key_file = g_key_file_new();
	if (!g_key_file_load_from_data(key_file, text.data(), text.size(), G_KEY_FILE_NONE,
				       nullptr))
		return true;
	for (const char *key : {"PowerClassPath", "CameraPowerAllowedPath"}) {
		g_autofree char *value = g_key_file_get_string(key_file, kGroup, key, nullptr);
		if (value && !g_str_has_prefix(value, (fuzz::sandbox().dir + "/").c_str()))
			return false;
	}
	return true;
}

// The configuration text the plugin gets, or false to skip the input.
bool sandboxed_text(std::string_view input, std::string *out)
{
	g_autoptr(GKeyFile) key_file = g_key_file_new();
	if (!g_key_file_load_from_data(key_file, input.data(), input.size(), G_KEY_FILE_NONE,
				       nullptr)) {
		// The plugin fails to load it just the same, so it opens nothing;
		// an input that names a path key is skipped all the same.
		if (contains(input, "PowerClassPath") || contains(input, "CameraPowerAllowedPath"))
			return false;
		out->assign(input);
		return true;
	}
	const fuzz::Sandbox &box = fuzz::sandbox();
	redirect(key_file, "PowerClassPath", box.file("class_attribute"), true);
	redirect(key_file, "CameraPowerAllowedPath", box.file("power_allowed"), false);
	gsize length = 0;
	g_autofree char *text = g_key_file_to_data(key_file, &length, nullptr);
	out->assign(text, length);
	return paths_stay_in_sandbox(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string_view input(reinterpret_cast<const char *>(data), size);
	fuzz::reset_plugin();
	const fuzz::Sandbox &box = fuzz::sandbox();
	std::string config;
	if (!sandboxed_text(input, &config))
		return -1;

	std::error_code ignored;
	std::filesystem::remove_all(box.store, ignored);
	// The class file road: its text varies with the input's length.
	static const char *const kClassTexts[] = {"3\n", "2", "4", "x", nullptr};
	const char *class_text = kClassTexts[size % 5];
	if (class_text)
		test::write_file(box.class_file, class_text);
	else
		std::filesystem::remove(box.class_file, ignored);
	const std::string path = box.file("plugin.conf");
	test::write_file(path, config);

	const int fds = test::open_fd_count();
	const int result = plugin_init(test::current_user_name().c_str(), path.c_str(),
				       fuzz::host_set_extra_power, fuzz::host_power_changed);
	fuzz::check(result == 0 || result == 1, "plugin_init returns 0 or 1");
	fuzz::check(handle_gpio_get_pin_count() <= 4, "at most the four configured pins");

	const int current = get_current_poe_class();
	fuzz::check(current == get_sw_poe_class() || current == get_hw_poe_class(),
		    "the current class is one of the two");
	const int status = get_power_status();
	fuzz::check(status >= 0 && status <= 2, "status code 0, 1 or 2");
	const char *shortfall = get_power_status_string();
	fuzz::check(shortfall != nullptr, "a shortfall text, possibly empty");
	(void)std::strlen(shortfall);
	(void)get_requested_power();
	(void)get_received_power();
	fuzz::check(get_negotiation_counter() >= 0, "a line count");
	(void)handle_gpio_get_port();

	plugin_exit();
	fuzz::check(handle_gpio_get_pin_count() == 0 && ugpio_double::live_handles() == 0,
		    "plugin_exit releases every pin");
	const poe::core::PluginState &state = poe::core::g_state;
	fuzz::check(!state.plugin.power_class_path && !state.status.too_little_power_table &&
			    !poe::status::shortfall_entries() && !state.budget.power_allowed_file &&
			    !state.history.negotiation_log_file,
		    "plugin_exit clears every owned field");
	fuzz::check(test::open_fd_count() == fds, "plugin_exit closes every stream");
	return 0;
}
