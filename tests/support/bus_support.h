// Child processes for a private message bus: dbus-daemon and the simulated
// LLDP daemon, and the end of a bus after the connection to it. Without
// GoogleTest: each failure is returned as text for the caller to report.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace test {

// Starts `argv` as a child that ends with this process, also when it
// crashes: left behind, it would hold CTest's output pipe open.
GSubprocess *spawn_child(const char *const *argv, GSubprocessFlags flags, GError **error);
// For g_spawn_* calls: the same end with this process.
void end_with_parent(gpointer);
// A child setup that runs the child as the user and group in `ids`, an
// `unsigned[2]` (the test must be root); exits 127 when it cannot.
void drop_to(gpointer ids);

// A dbus-daemon with `config` listening in `socket_dir`, its standard error
// dropped when `quiet`; the address, or "" with `*error` set. stop_daemon
// ends it.
struct Daemon {
	GSubprocess *process = nullptr;
	std::string address;
};
Daemon start_daemon(const std::string &config, const std::string &socket_dir,
		    std::string *error, bool quiet = false);
void stop_daemon(Daemon &daemon);
// Whether PATH has a dbus-daemon to start: without it there is no private
// bus, and the bus tests are skipped.
bool dbus_daemon_installed();

// Ends a private bus: `*connection`, a connection to it (or null), closed
// and released first, then the daemon. The connection is closed by us and
// without exit-on-close: a connection that sees its bus vanish, even one
// that is closing, would end the process with SIGTERM.
void close_then_stop(GDBusConnection **connection, Daemon &daemon);

// A child's output read line by line while the default main context runs.
class LineReader {
public:
	LineReader() = default;
	~LineReader();  // stops first: a pending read holds a pointer to this
	LineReader(const LineReader &) = delete;
	LineReader &operator=(const LineReader &) = delete;

	// Starts reading `stream` (the reader takes a reference of its own).
	void start(GInputStream *stream);
	bool started() const { return stream_ != nullptr; }
	// Once the stream has ended, or its read was cancelled.
	bool ended() const { return ended_; }
	const std::vector<std::string> &lines() const { return lines_; }
	// Cancels the pending read and waits until it has ended; false when it
	// did not end in time.
	bool stop(int timeout_ms = 5000);
	// Stops, then closes the stream; false when either fails.
	bool close();

private:
	static void on_line(GObject *source, GAsyncResult *result, gpointer data);
	void read_next();

	GDataInputStream *stream_ = nullptr;
	GCancellable *cancellable_ = nullptr;
	std::vector<std::string> lines_;
	bool ended_ = false;
};

// poe-lldp-sim as a child on a bus, owning the daemon's name.
class SimProcess {
public:
	SimProcess() = default;
	~SimProcess();  // stops it; what went wrong is dropped
	SimProcess(const SimProcess &) = delete;
	SimProcess &operator=(const SimProcess &) = delete;

	// Before start: give it a pipe for standard input; collect its standard
	// output line by line, or drop it, instead of passing it through.
	void pipe_stdin() { pipe_stdin_ = true; }
	void capture_stdout() { capture_stdout_ = true; }
	void drop_stdout() { drop_stdout_ = true; }
	bool write_stdin(const std::string &text);
	const std::vector<std::string> &output() const { return stdout_.lines(); }
	bool wait_for_output(const std::string &line, int timeout_ms = 5000);

	// Starts it with `args` (steps and options) on the bus at `address`,
	// watching the name on `connection` (one to that bus), and waits until
	// it has taken the name (a short timeline may have ended it since).
	// False with `*error` set when it did not.
	bool start(const std::vector<std::string> &args, GDBusConnection *connection,
		   const std::string &address, std::string *error);
	// Ends it and waits until the name is gone from the bus; what went
	// wrong, one text each (none after a clean end).
	std::vector<std::string> stop();
	bool running() const { return process_ && !exited_; }
	// The exit status, once it has ended on its own; waits up to the timeout.
	bool wait_exit(int *status, int timeout_ms = 5000);

	const std::string &unique_name() const { return owner_; }
	GDBusConnection *connection() const { return connection_; }

private:
	static void on_exit(GObject *source, GAsyncResult *result, gpointer data);

	GDBusConnection *connection_ = nullptr;
	GSubprocess *process_ = nullptr;
	guint watch_ = 0;
	std::string owner_;
	bool owned_ = false;  // the name was taken, whether or not it still is
	bool exited_ = false;
	int status_ = 0;
	bool pipe_stdin_ = false;
	bool capture_stdout_ = false;
	bool drop_stdout_ = false;
	LineReader stdout_;
};

}  // namespace test
