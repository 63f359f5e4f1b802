// poe-host's --metrics-file: kept current on every budget and change, gone
// when the host stops, a failure that leaves the host running, and the file
// as node_exporter's textfile collector and promtool read it.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "host_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The fixture wipes this directory before and after each test, so two of these tests must not run
// at the same time on one sandbox.
const fs::path kSandbox = POE_HOST_SANDBOX;

// The value of the sample `name` (labels included) in a metrics text, or
// "absent".
std::string sample(const std::string &text, const std::string &name)
{
	std::istringstream in(text);
	// The space after the name makes it match whole: a longer name with the same start does not
	// count, nor do the "# HELP" and "# TYPE" lines. The first match wins, and its value is
	// compared as text, so "13" and "13.0" differ.
	for (std::string line; std::getline(in, line);)
		if (line.rfind(name + " ", 0) == 0)
			return line.substr(name.size() + 1);
	return "absent";
}

class HostMetrics : public ::testing::Test {
protected:
	void SetUp() override
	{
		fs::remove_all(kSandbox);
		fs::create_directories(kSandbox);
		// A directory that holds nothing but the metrics file, so that a test can ask for it to be
		// empty and also catch a temporary file left beside it.
		fs::create_directory(dir_.file("metrics"));
		metrics_ = dir_.file("metrics/poe.prom");
	}
	void TearDown() override { fs::remove_all(kSandbox); }

	// The fake plugin at class 2: no bus; budget, start, link, change.
	bool start_fake_host(const std::vector<std::pair<std::string, std::string>> &env = {},
			     const std::string &metrics_option = {})
	{
		std::vector<std::pair<std::string, std::string>> all = {{"FAKE_PLUGIN_HW_CLASS", "2"}};
		all.insert(all.end(), env.begin(), env.end());
		// `metrics_option` replaces the whole argument, not just the path; left empty, it means
		// the file in the test's own directory.
		return host_.start({"-p", POE_FAKE_PLUGIN, "-c", dir_.write("poe.conf", "[poe]\n"),
				    metrics_option.empty() ? "--metrics-file=" + metrics_
							   : metrics_option,
				    "--foreground"},
				   all);
	}

	// A failed ASSERT in here returns from this helper only: the failure is recorded, but the
	// calling test runs on.
	void stop_host()
	{
		host_.send_signal(SIGTERM);
		ASSERT_TRUE(host_.wait_exit());
		EXPECT_EQ(host_.exit_code(), 0) << host_.error_output();
	}

	test::TempDir dir_;
	std::string metrics_;
	// Declared after `dir_`, so it is destroyed first, while the directory with the configuration
	// still exists.
	test::HostProcess host_;
};

// The real plugin on a class 3 camera: the file at start, before the daemon
// is there, and after its allocation has settled; no file once stopped.
TEST_F(HostMetrics, TheFileFollowsBudgetsAndChangesAndGoesAtStop)
{
	// The check is here and not in SetUp because the tests on the fake plugin need no bus and
	// should run without a dbus-daemon.
	POE_SKIP_WITHOUT_DBUS_DAEMON();
	ASSERT_NE(test::system_bus(), nullptr);
	const std::string conf = dir_.write(
		"poe.conf", "[poe]\n"
			    "PowerClassPath=" + dir_.write("sys/class", "3\n") + "\n"
			    "CameraPowerAllowedPath=" + dir_.file("sys/power_allowed") + "\n"
			    "RequestedPower=25.5\n"
			    "idle_power=4.5\n"
			    "TooLittlePower0=13;Class 3 power only\n");
	// The short option with a separate argument; start_fake_host passes the long one with "=", so
	// both spellings are covered.
	ASSERT_TRUE(host_.start({"-p", POE_HOST_SANDBOX_PLUGIN, "-c", conf, "-u",
				 test::current_user_name(), "-m", metrics_}));
	ASSERT_TRUE(host_.wait_for_text("link")) << host_.error_output();

	// Read at once, without waiting: the test relies on the file being up to date by the time the
	// host has printed its line.
	std::string text = test::read_file(metrics_);
	// The 13.0 W received less the idle_power of 4.5 W leaves 8.5 W.
	EXPECT_EQ(sample(text, "poe_extra_power_watts"), "8.5") << text;
	EXPECT_EQ(sample(text, "poe_received_power_watts"), "13.0");
	EXPECT_EQ(sample(text, "poe_requested_power_watts"), "25.5");
	EXPECT_EQ(sample(text, "poe_hardware_class"), "3");
	// No daemon has answered yet, so there is no LLDP class and the current class is the
	// hardware's.
	EXPECT_EQ(sample(text, "poe_lldp_class"), "-1");
	EXPECT_EQ(sample(text, "poe_current_class"), "3");
	EXPECT_EQ(sample(text, "poe_power_status"), "2");
	// 13.0 W is less than the 25.5 W requested; the message below is the one configured for 13 W.
	EXPECT_EQ(sample(text, "poe_below_request"), "1");
	EXPECT_EQ(sample(text, "poe_shortfall_info{message=\"Class 3 power only\"}"), "1");

	test::Simulator sim;
	ASSERT_TRUE(sim.start({"--step", "allocation 25.5", "--step", "stable on"}));
	// The budget is the last of the allocation's events.
	ASSERT_TRUE(host_.wait_for_text("budget extra=21.0W")) << host_.error_output();
	text = test::read_file(metrics_);
	// 25.5 W received less 4.5 W idle is 21.0 W.
	EXPECT_EQ(sample(text, "poe_extra_power_watts"), "21.0") << text;
	EXPECT_EQ(sample(text, "poe_received_power_watts"), "25.5");
	EXPECT_EQ(sample(text, "poe_lldp_class"), "4");
	EXPECT_EQ(sample(text, "poe_current_class"), "4");
	EXPECT_EQ(sample(text, "poe_power_status"), "0");
	EXPECT_EQ(sample(text, "poe_below_request"), "0");
	// Without a shortfall the sample stays, with an empty label, rather than disappearing.
	EXPECT_EQ(sample(text, "poe_shortfall_info{message=\"\"}"), "1");

	stop_host();
	sim.stop();
	EXPECT_FALSE(test::file_exists(metrics_));
	EXPECT_TRUE(fs::is_empty(dir_.file("metrics")));
}

// No directory for the file: said once, the events and the power go on;
// once the directory is there, the next load writes it again.
TEST_F(HostMetrics, AFailedWriteIsLoggedOnceAndTheHostGoesOn)
{
	// This works because the directory is still empty: fs::remove does not delete one with
	// entries.
	fs::remove(dir_.file("metrics"));
	ASSERT_TRUE(start_fake_host());
	ASSERT_TRUE(host_.wait_lines(4)) << host_.error_output();
	EXPECT_EQ(host_.lines().back().rfind("change ", 0), 0u) << host_.lines().back();

	fs::create_directory(dir_.file("metrics"));
	host_.send_signal(SIGHUP);
	// Four lines from the first load and five more after the SIGHUP.
	ASSERT_TRUE(host_.wait_lines(9)) << host_.error_output();
	// The fake plugin's fixed answer; its second decimal shows that the file does not round to
	// tenths as "13.0" might suggest.
	EXPECT_EQ(sample(test::read_file(metrics_), "poe_received_power_watts"), "20.25");
	stop_host();

	const std::string err = host_.error_output();
	// The text starts at the "]: " that ends the log line's prefix, so the prefix itself does not
	// matter.
	const std::string failed = "]: cannot create a file beside " + metrics_ +
				   ": No such file or directory; no metrics until it works again\n";
	const size_t first = err.find(failed);
	EXPECT_NE(first, std::string::npos) << err;
	// Had the first search found nothing, npos + 1 wraps to 0 and this just searches the whole
	// text again.
	EXPECT_EQ(err.find(failed, first + 1), std::string::npos) << err;
	EXPECT_NE(err.find("]: metrics written to " + metrics_ + " again\n"), std::string::npos)
		<< err;
	EXPECT_FALSE(test::file_exists(metrics_));
}

// What the unit passes while no drop-in names a file.
TEST_F(HostMetrics, AnEmptyPathWritesNoFile)
{
	// The option itself is not an empty string, so start_fake_host passes it on instead of its
	// default.
	ASSERT_TRUE(start_fake_host({}, "--metrics-file="));
	ASSERT_TRUE(host_.wait_lines(4)) << host_.error_output();
	stop_host();
	const std::string err = host_.error_output();
	EXPECT_EQ(err.find("]: cannot"), std::string::npos) << err;
	EXPECT_EQ(err.find("no metrics until"), std::string::npos) << err;
	EXPECT_TRUE(fs::is_empty(dir_.file("metrics")));
}

// A shortfall with every character the label format escapes.
const char kShortfall[] = "say \"hi\"\\now\nnext";
// The same text as it must stand in the file: each quote and backslash gains a backslash, and the
// line break becomes a backslash and an n. The input's own backslash stands before an n, so an
// escaper that left it single would turn "\now" into a line break. Escaped, the sample stays on
// one line, which sample() needs.
const char kShortfallSample[] = "poe_shortfall_info{message=\"say \\\"hi\\\"\\\\now\\nnext\"}";

// Returns the path of the first name found, or an empty string, on which the callers skip their
// test.
std::string find_program(std::initializer_list<const char *> names)
{
	for (const char *name : names) {
		g_autofree char *path = g_find_program_in_path(name);
		if (path)
			return path;
	}
	return {};
}

// A child process that ends with the test.
struct Child {
	GSubprocess *process = nullptr;
	// Runs on a failed ASSERT too, which returns from the test early. The process is killed before
	// the wait, since a server would not end by itself; it is null when the spawn failed.
	~Child()
	{
		if (!process)
			return;
		g_subprocess_force_exit(process);
		(void)g_subprocess_wait(process, nullptr, nullptr);
		g_object_unref(process);
	}
};

// GET /metrics over HTTP/1.0, which the server ends by closing.
std::string http_get(guint16 port, std::string *error)
{
	g_autoptr(GSocketClient) client = g_socket_client_new();
	// Seconds: a server that accepts but never answers fails the test instead of hanging it.
	g_socket_client_set_timeout(client, 60);
	g_autoptr(GError) e = nullptr;
	g_autoptr(GSocketConnection) connection =
		g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, &e);
	if (!connection) {
		*error = e->message;
		return {};
	}
	const char request[] = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
	GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
	// One byte less than the array, to leave out the terminating NUL.
	if (!g_output_stream_write_all(out, request, sizeof request - 1, nullptr, nullptr, &e)) {
		*error = e->message;
		return {};
	}
	GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
	std::string response;
	char buffer[4096];
	for (;;) {
		// A negative count is an error, 0 the server's close and so the end of the response;
		// anything else is a piece to append. `error` is written only on failure, so an empty one
		// means success.
		const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &e);
		if (n < 0) {
			*error = e->message;
			return {};
		}
		if (n == 0)
			return response;
		response.append(buffer, static_cast<size_t>(n));
	}
}

// The collector as Debian ships it, on a socket of the test's own on
// 127.0.0.1 (handed over as systemd does, so no port is guessed), with only
// the textfile collector.
TEST_F(HostMetrics, NodeExporterServesTheFileWithoutAScrapeError)
{
	const std::string exporter = find_program({"prometheus-node-exporter", "node_exporter"});
	if (exporter.empty())
		GTEST_SKIP() << "node_exporter is not installed (Debian: prometheus-node-exporter)";

	ASSERT_TRUE(start_fake_host({{"FAKE_PLUGIN_SHORTFALL", kShortfall}}));
	ASSERT_TRUE(host_.wait_lines(4)) << host_.error_output();

	g_autoptr(GError) error = nullptr;
	g_autoptr(GSocket) listener = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
						   G_SOCKET_PROTOCOL_TCP, &error);
	// The message is evaluated only when the check fails; on success `error` is still null.
	ASSERT_NE(listener, nullptr) << error->message;
	g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
	// Port 0 lets the kernel choose a free one, which is read back from the bound socket below.
	g_autoptr(GSocketAddress) any_port = g_inet_socket_address_new(loopback, 0);
	ASSERT_TRUE(g_socket_bind(listener, any_port, FALSE, &error)) << error->message;
	// Listening starts before the collector does, so a connection made early waits in the backlog
	// and http_get needs no retry.
	ASSERT_TRUE(g_socket_listen(listener, &error)) << error->message;
	g_autoptr(GSocketAddress) bound = g_socket_get_local_address(listener, &error);
	ASSERT_NE(bound, nullptr) << error->message;
	const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));

	g_autoptr(GSubprocessLauncher) launcher =
		g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE);
	// The launcher takes ownership of the descriptor it is given, while the GSocket keeps and
	// closes its own; hence a duplicate.
	const int fd = dup(g_socket_get_fd(listener));
	ASSERT_GE(fd, 0);
	// Descriptor 3 is where systemd's socket activation protocol has the first socket.
	g_subprocess_launcher_take_fd(launcher, fd, 3);
	const std::string textfile_dir = "--collector.textfile.directory=" + dir_.file("metrics");
	// LISTEN_PID must be the collector's own process id, which is unknown before the spawn. The
	// shell sets it to its own id and exec keeps that id; "$0" is the collector's path and "$@"
	// the options after it.
	const char *argv[] = {"sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\"",
			      exporter.c_str(), "--web.systemd-socket",
			      "--collector.disable-defaults", "--collector.textfile",
			      textfile_dir.c_str(), nullptr};
	Child node;
	node.process = g_subprocess_launcher_spawnv(launcher, argv, &error);
	ASSERT_NE(node.process, nullptr) << error->message;
	// Only the collector holds the socket now: should it end, the scrape
	// fails at once instead of waiting.
	ASSERT_TRUE(g_socket_close(listener, &error)) << error->message;

	std::string failure;
	const std::string response = http_get(port, &failure);
	ASSERT_EQ(failure, "");
	ASSERT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << response;
	// 0 means that the collector could read and parse the files in its directory.
	EXPECT_EQ(sample(response, "node_textfile_scrape_error"), "0") << response;
	EXPECT_NE(response.find("# TYPE poe_below_request gauge\n"), std::string::npos)
		<< response;
	EXPECT_NE(response.find("# HELP poe_received_power_watts Power the camera may draw"),
		  std::string::npos)
		<< response;
	// From here on the values are the fake plugin's: 3.5 W is what its plugin_init passes to the
	// host's callback, and only the hardware class is replaced, by start_fake_host.
	EXPECT_EQ(sample(response, "poe_extra_power_watts"), "3.5") << response;
	EXPECT_EQ(sample(response, "poe_received_power_watts"), "20.25");
	EXPECT_EQ(sample(response, "poe_requested_power_watts"), "25.5");
	EXPECT_EQ(sample(response, "poe_hardware_class"), "2");
	EXPECT_EQ(sample(response, "poe_lldp_class"), "5");
	EXPECT_EQ(sample(response, "poe_current_class"), "4");
	EXPECT_EQ(sample(response, "poe_power_status"), "1");
	EXPECT_EQ(sample(response, "poe_negotiation_log_entries"), "7");
	EXPECT_EQ(sample(response, "poe_below_request"), "1");
	// The collector has parsed the label and written it out again, so a match shows that the
	// escapes were understood.
	EXPECT_EQ(sample(response, kShortfallSample), "1");
	stop_host();
}

TEST_F(HostMetrics, PromtoolFindsNothingToSayOfTheFile)
{
	const std::string promtool = find_program({"promtool"});
	if (promtool.empty())
		GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";

	ASSERT_TRUE(start_fake_host({{"FAKE_PLUGIN_SHORTFALL", kShortfall}}));
	ASSERT_TRUE(host_.wait_lines(4)) << host_.error_output();
	// Checked first, because promtool's silence below would prove little about a file without the
	// awkward label.
	ASSERT_EQ(sample(test::read_file(metrics_), kShortfallSample), "1");

	// Both streams go into one pipe, so a remark on either ends up in `output`.
	g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
		static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
					      G_SUBPROCESS_FLAGS_STDERR_MERGE));
	// "promtool check metrics" reads the metrics from its standard input.
	g_subprocess_launcher_set_stdin_file_path(launcher, metrics_.c_str());
	g_autoptr(GError) error = nullptr;
	g_autoptr(GSubprocess) check = g_subprocess_launcher_spawn(
		launcher, &error, promtool.c_str(), "check", "metrics", nullptr);
	ASSERT_NE(check, nullptr) << error->message;
	g_autofree char *output = nullptr;
	ASSERT_TRUE(g_subprocess_communicate_utf8(check, nullptr, nullptr, &output, nullptr,
						  &error))
		<< error->message;
	// The exit status below has a meaning only for a process that was not ended by a signal.
	EXPECT_TRUE(g_subprocess_get_if_exited(check));
	EXPECT_EQ(g_subprocess_get_exit_status(check), 0) << output;
	EXPECT_STREQ(output, "");
	stop_host();
}

}  // namespace
