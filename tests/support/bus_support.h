// Child processes for a private message bus: dbus-daemon, the simulated LLDP
// daemon, and waits on the default main context. Without GoogleTest: each
// failure is returned as text for the caller to report.
#pragma once

#include <gio/gio.h>

#include <functional>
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

// Iterates the default main context until `done` holds or `timeout_ms` has
// passed; returns `done()`.
bool wait_until(const std::function<bool()> &done, int timeout_ms = 5000);
// Dispatches what is already pending in the default main context.
void drain_main_context();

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

}  // namespace test
