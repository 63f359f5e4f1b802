#include "plugin_loader.h"

#include <dlfcn.h>

#include <iterator>
#include <type_traits>
#include <utility>

namespace host {
namespace {

struct Export {
	const char *name;
	void (*assign)(PluginApi &api, void *symbol);
};

// Function pointers and object pointers share a representation on every
// platform that has dlsym; POSIX requires it.
template <auto Member>
void assign(PluginApi &api, void *symbol)
{
	api.*Member = reinterpret_cast<std::remove_reference_t<decltype(api.*Member)>>(symbol);
}

#define POE_EXPORT_ENTRY(name) {#name, assign<&PluginApi::name>}
constexpr Export kExports[] = {
	POE_EXPORT_ENTRY(plugin_init),
	POE_EXPORT_ENTRY(plugin_init_dbus),
	POE_EXPORT_ENTRY(plugin_exit),
	POE_EXPORT_ENTRY(get_hw_poe_class),
	POE_EXPORT_ENTRY(get_sw_poe_class),
	POE_EXPORT_ENTRY(get_current_poe_class),
	POE_EXPORT_ENTRY(get_requested_power),
	POE_EXPORT_ENTRY(get_received_power),
	POE_EXPORT_ENTRY(get_power_status),
	POE_EXPORT_ENTRY(get_power_status_string),
	POE_EXPORT_ENTRY(get_negotiation_counter),
	POE_EXPORT_ENTRY(handle_gpio_add_gpio_pin),
	POE_EXPORT_ENTRY(handle_gpio_get_pin_count),
	POE_EXPORT_ENTRY(handle_gpio_get_port),
	POE_EXPORT_ENTRY(handle_gpio_finalize),
	POE_EXPORT_ENTRY(on_proxy_acquired),
};
#undef POE_EXPORT_ENTRY
static_assert(std::size(kExports) == 16);

}  // namespace

std::string resolve_exports(void *handle, PluginApi *api)
{
	std::string missing;
	for (const Export &entry : kExports) {
		(void)dlerror();
		void *symbol = dlsym(handle, entry.name);
		if (!symbol) {
			missing += missing.empty() ? "" : ", ";
			missing += entry.name;
			continue;
		}
		entry.assign(*api, symbol);
	}
	return missing;
}

LoadedPlugin::~LoadedPlugin()
{
	std::string ignored;
	(void)unload(&ignored);
}

LoadError LoadedPlugin::load(const char *path, std::string *message)
{
	// A second load replaces the first; its handle must not be lost.
	if (!unload(message))
		return LoadError::CannotOpen;

	// RTLD_NOW: a plugin with an unresolved symbol fails here, not later in
	// the middle of a callback.
	void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		const char *reason = dlerror();
		*message = reason ? reason : "unknown dlopen error";
		return LoadError::CannotOpen;
	}

	PluginApi api;
	const std::string missing = resolve_exports(handle, &api);
	if (!missing.empty()) {
		*message = missing;
		(void)dlclose(handle);
		return LoadError::MissingExports;
	}
	handle_ = handle;
	api_ = api;
	return LoadError::None;
}

bool LoadedPlugin::unload(std::string *message)
{
	if (!handle_)
		return true;
	api_ = PluginApi{};
	if (dlclose(std::exchange(handle_, nullptr)) != 0) {
		const char *reason = dlerror();
		*message = reason ? reason : "unknown dlclose error";
		return false;
	}
	return true;
}

}  // namespace host
