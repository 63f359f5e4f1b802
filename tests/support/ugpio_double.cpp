/*
 * Stands in for libugpio in memory. Each library call is logged in g_calls before its result is
 * chosen, so failed calls show up too. Results come from the Pin stored under the handle's key,
 * which a test scripts through number or named after reset. g_live holds the handles handed out
 * and not yet freed.
 */
#include "ugpio_double.h"

#include <ugpio.h>

#include <map>
#include <memory>
#include <set>

struct ugpio {
	std::string key;
};

namespace ugpio_double {
namespace {

std::map<std::string, Pin> g_pins;
std::vector<Call> g_calls;
std::set<ugpio *> g_live;

Pin &pin_of(ugpio_t *gpio)
{
	return g_pins[gpio->key];
}

ugpio_t *request(const std::string &key, const char *op, int arg)
{
	g_calls.push_back({op, key, arg});
	// Indexing creates an unscripted pin with level 0 and no failures, so its request succeeds.
	if (g_pins[key].fail_request)
		return nullptr;
	auto *gpio = new ugpio{key};
	g_live.insert(gpio);
	return gpio;
}

}  // namespace

void reset()
{
	// Deletes handles the code under test never freed; any it still holds dangle afterwards, so
	// shut that code down first.
	for (ugpio *gpio : g_live)
		delete gpio;
	g_live.clear();
	g_pins.clear();
	g_calls.clear();
}

Pin &number(int gpio)
{
	// Numbers become text keys, so number(5) and named("5") are the same pin. The reference lasts
	// until reset.
	return g_pins[std::to_string(gpio)];
}

Pin &named(const std::string &name)
{
	return g_pins[name];
}

const std::vector<Call> &calls()
{
	return g_calls;
}

std::vector<std::string> ops()
{
	std::vector<std::string> out;
	for (const Call &call : g_calls)
		out.push_back(call.op);
	return out;
}

int live_handles()
{
	return static_cast<int>(g_live.size());
}

}  // namespace ugpio_double

using namespace ugpio_double;

extern "C" {

ugpio_t *ugpio_request(int gpio, int flags)
{
	return request(std::to_string(gpio), "request", flags);
}

ugpio_t *ugpio_request_named(const char *name)
{
	return request(name, "request_named", 0);
}

int ugpio_full_open(ugpio_t *gpio)
{
	g_calls.push_back({"full_open", gpio->key, 0});
	return pin_of(gpio).fail_open ? -1 : 0;
}

int ugpio_direction_input(ugpio_t *gpio)
{
	g_calls.push_back({"direction_input", gpio->key, 0});
	return pin_of(gpio).fail_input ? -1 : 0;
}

int ugpio_direction_output(ugpio_t *gpio, int value)
{
	g_calls.push_back({"direction_output", gpio->key, value});
	return pin_of(gpio).fail_output ? -1 : 0;
}

int ugpio_get_value(ugpio_t *gpio)
{
	g_calls.push_back({"get_value", gpio->key, 0});
	return pin_of(gpio).level;
}

void ugpio_free(ugpio_t *gpio)
{
	// Logged before the delete, since the key lives in the handle.
	g_calls.push_back({"free", gpio->key, 0});
	g_live.erase(gpio);
	delete gpio;
}

}  // extern "C"
