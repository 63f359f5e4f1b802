/*
 * Runs the simulated daemon on a bus of its own and lets the benchmarks drive it. The constructor
 * brings up the bus, then the connection, then the simulator, and the destructor takes them down
 * in reverse. Set-up failures end the run through fail(), while problems while stopping the
 * simulator are only printed.
 */
#include "bus.h"

#include "glib_waits.h"
#include "harness.h"

namespace bench {

void wait_until(const std::function<bool()> &done, const char *what, int timeout_ms)
{
	if (!test::wait_until(done, timeout_ms))
		fail(std::string("timed out waiting for ") + what);
}

PrivateBus::PrivateBus(const std::string &dir, const std::vector<std::string> &steps)
{
	std::string error;
	bus_ = test::start_daemon(POE_TEST_BUS_CONF, dir, &error, true);
	if (bus_.address.empty())
		fail(error);
	// Must come before g_bus_get_sync: GIO reads this variable when it connects, and would
	// otherwise go to the machine's own system bus.
	g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address.c_str(), TRUE);

	g_autoptr(GError) connect_error = nullptr;
	connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &connect_error);
	if (!connection_)
		fail(std::string("no connection to the private bus: ") + connect_error->message);

	std::vector<std::string> args{"--stdin"};
	for (const std::string &step : steps)
		args.insert(args.end(), {"--step", step});
	sim_.pipe_stdin();
	sim_.drop_stdout();
	if (!sim_.start(args, connection_, bus_.address, &error))
		fail(error);
}

PrivateBus::~PrivateBus()
{
	for (const std::string &problem : sim_.stop())
		std::fprintf(stderr, "benchmark clean-up: %s\n", problem.c_str());
	test::close_then_stop(&connection_, bus_);
}

void PrivateBus::step(const std::string &line)
{
	if (!sim_.write_stdin(line + "\n"))
		fail("cannot hand the simulator a step");
}

}  // namespace bench
