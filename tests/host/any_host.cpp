/*
 * Runs a host program as a child process beside simulated daemons, and judges it by the lines it
 * prints and the file its plugin writes. SetUp prepares the paths that start_host then puts into
 * the host's configuration, so it has to run first. Daemons may start before or after the host.
 * The waiting methods poll through wait_until, two of them with a short timer running alongside.
 * longest_stall_ms reads a file tied to the host's run, so it belongs after stop_host.
 */
#include "any_host.h"

#include <csignal>
#include <filesystem>
#include <iostream>

namespace test {

namespace fs = std::filesystem;

namespace {

// Does nothing but stay installed: its ticks wake the main loop, so a condition that no event
// announces is still checked again.
gboolean keep_waking(gpointer)
{
	return G_SOURCE_CONTINUE;
}

// Where the programs run under an emulator, which is then what starts.
bool under_emulator()
{
	return target_command("host").size() > 1;
}

bool ends_with(const std::string &text, const std::string &tail)
{
	// The size test comes first because the subtraction would wrap for a text shorter than the
	// tail. An empty tail matches any text.
	return text.size() >= tail.size() &&
	       text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void AnyHost::SetUp()
{
	POE_SKIP_WITHOUT_DBUS_DAEMON();
	sandbox_ = POE_ANY_HOST_SANDBOX;
	// The sandbox path is fixed at build time, so leftovers of an earlier run, such as its
	// negotiation log, would otherwise be counted in this one.
	fs::remove_all(sandbox_);
	fs::create_directories(sandbox_);
	ASSERT_NE(system_bus(), nullptr);
	class_path_ = dir_.write("sys/class", "3\n");
	allowed_path_ = dir_.file("sys/power_allowed");
	heartbeat_path_ = dir_.file("heartbeat");
}

void AnyHost::TearDown()
{
	for (auto &daemon : daemons_)
		daemon->stop();
	daemons_.clear();
	fs::remove_all(sandbox_);
}

bool AnyHost::start_host()
{
	const std::string config =
		dir_.write("poe.conf", "[poe]\n"
				       "PowerClassPath=" + class_path_ + "\n"
				       "CameraPowerAllowedPath=" + allowed_path_ + "\n"
				       "RequestedPower=25.5\n"
				       "idle_power=4.5\n");
	std::vector<std::pair<std::string, std::string>> env;
	// The heartbeat is preloaded where the host runs natively; under an
	// emulator the preload would go to the emulator itself.
	if (!under_emulator()) {
		env.emplace_back("LD_PRELOAD", POE_HEARTBEAT_LIBRARY);
		env.emplace_back("POE_HEARTBEAT_FILE", heartbeat_path_);
		// A sanitized host wants its runtime first; the heartbeat needs none.
		const char *asan = g_getenv("ASAN_OPTIONS");
		// Appended to the inherited options, so those stay in force.
		env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") +
							 ":verify_asan_link_order=0");
	}
#ifdef POE_ANY_HOST_MINIMAL
	host_.set_program(POE_MINIMAL_HOST);
	return host_.start({POE_ANY_HOST_PLUGIN, config, current_user_name()}, env, true);
#else
	return host_.start({"-p", POE_ANY_HOST_PLUGIN, "-c", config, "-u", current_user_name(),
			    "--foreground"},
			   env, true);
#endif
}

void AnyHost::stop_host(int *took_ms)
{
	const gint64 start = g_get_monotonic_time();
	host_.send_signal(SIGTERM);
	// A fatal failure here only leaves this method; callers wrap it in ASSERT_NO_FATAL_FAILURE to
	// stop as well.
	ASSERT_TRUE(host_.wait_exit(device_ms(10000)));
	if (took_ms)
		*took_ms = static_cast<int>((g_get_monotonic_time() - start) / 1000);
	EXPECT_EQ(host_.exit_code(), 0) << host_.error_output();
}

Simulator &AnyHost::start_daemon(const std::vector<std::string> &steps)
{
	std::vector<std::string> args;
	for (const std::string &step : steps) {
		args.emplace_back("--step");
		args.push_back(step);
	}
	// Held by pointer, so references returned earlier survive the vector's growth; one ends when
	// its daemon is removed.
	daemons_.push_back(std::make_unique<Simulator>());
	EXPECT_TRUE(daemons_.back()->start(args));
	return *daemons_.back();
}

size_t AnyHost::budgets_of(const std::string &extra) const
{
	const std::string line = "budget extra=" + extra + "W";
	size_t n = 0;
	for (const std::string &l : host_.lines())
		n += l == line;
	return n;
}

::testing::AssertionResult AnyHost::budget_within(const std::string &extra,
						  const std::string &milliwatts, int within_ms,
						  size_t n)
{
	const gint64 start = g_get_monotonic_time();
	if (!host_.wait_for_text("budget extra=" + extra + "W", within_ms, n))
		return ::testing::AssertionFailure()
		       << "no budget extra=" << extra << "W (#" << n << ") within " << within_ms
		       << " ms:\n"
		       << host_.error_output();
	// Both waits share one limit: with 5000 ms allowed and the budget seen after 1200, 3800 remain
	// for the attribute, and never less than 1.
	const gint64 left = within_ms - (g_get_monotonic_time() - start) / 1000;
	const guint tick = g_timeout_add(10, keep_waking, nullptr);
	const bool written = wait_until(
		[&] { return ends_with(read_file(allowed_path_), milliwatts); },
		static_cast<int>(std::max<gint64>(left, 1)));
	// Removed before either return, or it would go on ticking through later waits.
	g_source_remove(tick);
	if (!written)
		return ::testing::AssertionFailure()
		       << "the attribute holds \"" << read_file(allowed_path_) << "\", not \""
		       << milliwatts << "\" at its end, " << within_ms << " ms on";
	return ::testing::AssertionSuccess();
}

bool AnyHost::wait_for_calls(Simulator &daemon, guint32 set, guint32 get, int within_ms)
{
	const guint tick = g_timeout_add(10, keep_waking, nullptr);
	const bool seen = wait_until(
		[&] {
			const SimStats stats = daemon.stats();
			return stats.set_calls >= set && stats.get_calls >= get;
		},
		within_ms);
	g_source_remove(tick);
	return seen;
}

void AnyHost::let_run(int ms)
{
	(void)wait_until([] { return false; }, ms);
}

int AnyHost::longest_stall_ms() const
{
	if (under_emulator())
		return -1;
	const std::string text = read_file(heartbeat_path_);
	// An empty reading also gives -1, which callers take as not measured.
	return text.empty() ? -1 : std::stoi(text);
}

void AnyHost::report(const std::string &what, double value, const char *unit)
{
	std::cout << "[ figure   ] " << POE_ANY_HOST_NAME << ": " << what << " " << value << " "
		  << unit << std::endl;
}

}  // namespace test
