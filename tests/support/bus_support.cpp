/*
 * Runs dbus-daemon and the simulator as child processes and follows them through GLib's default
 * main context. Callbacks for a line of output, a child's exit or a change of the name's owner
 * only set fields, and the waiting methods iterate the context until those fields hold the wanted
 * value. So they must be called where that context can be iterated, and an object must outlive its
 * pending callbacks, which hold a bare pointer to it. Ending goes in the reverse order of
 * starting: the simulator, the connection, then the daemon.
 */
#include "bus_support.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "daemon_names.h"
#include "glib_waits.h"
#include "test_support.h"

namespace test {

void end_with_parent(gpointer)
{
	// The setting survives exec, so it still holds once the child has become another program.
	prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// In the child, before exec: only async-signal-safe calls.
void drop_to(gpointer data)
{
	const unsigned *ids = static_cast<const unsigned *>(data);
	// The user id goes last: once root is given up, the process may no longer change its groups.
	if (setgroups(0, nullptr) != 0 || setgid(ids[1]) != 0 || setuid(ids[0]) != 0)
		_exit(127);
}

GSubprocess *spawn_child(const char *const *argv, GSubprocessFlags flags, GError **error)
{
	g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(flags);
	g_subprocess_launcher_set_child_setup(launcher, end_with_parent, nullptr, nullptr);
	return g_subprocess_launcher_spawnv(launcher, argv, error);
}

Daemon start_daemon(const std::string &config, const std::string &socket_dir,
		    std::string *error, bool quiet)
{
	Daemon daemon;
	const std::string config_arg = "--config-file=" + config;
	const std::string address_arg = "--address=unix:path=" + socket_dir + "/bus";
	const char *argv[] = {"dbus-daemon", config_arg.c_str(), address_arg.c_str(),
			      "--nofork", "--nosyslog", "--print-address=1", nullptr};
	g_autoptr(GError) spawn_error = nullptr;
	const int flags = G_SUBPROCESS_FLAGS_STDOUT_PIPE |
			  (quiet ? G_SUBPROCESS_FLAGS_STDERR_SILENCE : G_SUBPROCESS_FLAGS_NONE);
	daemon.process = spawn_child(argv, static_cast<GSubprocessFlags>(flags), &spawn_error);
	if (!daemon.process) {
		*error = std::string("cannot start dbus-daemon: ") + spawn_error->message;
		return daemon;
	}
	// The daemon prints its address once it listens; it closes the pipe
	// when it fails, so this read cannot hang.
	g_autoptr(GDataInputStream) out =
		g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon.process));
	g_autofree char *line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
	if (!line || !*line) {
		*error = "dbus-daemon printed no address";
		// Also reaps a child that has already exited; the address stays empty, which is how
		// callers recognise the failure.
		stop_daemon(daemon);
		return daemon;
	}
	daemon.address = line;
	return daemon;
}

LineReader::~LineReader()
{
	if (stream_)
		(void)stop();
	g_clear_object(&stream_);
	g_clear_object(&cancellable_);
}

void LineReader::start(GInputStream *stream)
{
	// The old read has to end before ended_ is reset, or its late callback would mark the new
	// stream as ended.
	if (stream_) {  // a new child's: the lines so far are kept
		(void)stop();
		g_clear_object(&stream_);
		g_clear_object(&cancellable_);
	}
	stream_ = g_data_input_stream_new(stream);
	cancellable_ = g_cancellable_new();
	ended_ = false;
	read_next();
}

void LineReader::read_next()
{
	g_data_input_stream_read_line_async(stream_, G_PRIORITY_DEFAULT, cancellable_, on_line,
					    this);
}

void LineReader::on_line(GObject *source, GAsyncResult *result, gpointer data)
{
	auto *self = static_cast<LineReader *>(data);
	g_autofree char *line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source),
								     result, nullptr, nullptr);
	// An empty line of output is not null: it is stored as "" and reading goes on. Only null
	// breaks the chain, and with no further read queued nothing points at this object any more.
	if (!line) {  // end of output, or cancelled
		self->ended_ = true;
		return;
	}
	self->lines_.emplace_back(line);
	self->read_next();
}

bool LineReader::stop(int timeout_ms)
{
	if (!stream_)
		return true;
	// Cancelling only makes the read finish early; on_line still has to be dispatched, hence the
	// wait. After the end of output ended_ is already true and this returns at once.
	g_cancellable_cancel(cancellable_);
	return wait_until([this] { return ended_; }, timeout_ms);
}

bool LineReader::close()
{
	// The order matters: GIO refuses to close a stream that has an operation pending. Unlike
	// stop(), this is false when no stream was ever started.
	return stream_ && stop() && g_input_stream_close(G_INPUT_STREAM(stream_), nullptr, nullptr);
}

void stop_daemon(Daemon &daemon)
{
	if (!daemon.process)
		return;
	g_subprocess_send_signal(daemon.process, SIGTERM);
	(void)g_subprocess_wait(daemon.process, nullptr, nullptr);
	g_clear_object(&daemon.process);
	daemon.address.clear();
}

bool dbus_daemon_installed()
{
	g_autofree char *path = g_find_program_in_path("dbus-daemon");
	return path != nullptr;
}

void close_then_stop(GDBusConnection **connection, Daemon &daemon)
{
	if (*connection) {
		g_dbus_connection_set_exit_on_close(*connection, FALSE);
		(void)g_dbus_connection_close_sync(*connection, nullptr, nullptr);
	}
	g_clear_object(connection);
	drain_main_context();
	stop_daemon(daemon);
}

SimProcess::~SimProcess()
{
	(void)stop();
}

bool SimProcess::start(const std::vector<std::string> &args, GDBusConnection *connection,
		       const std::string &address, std::string *error)
{
	connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
	owned_ = false;
	std::vector<std::string> words = target_command(POE_LLDP_SIM);
	words.insert(words.end(), {"--address", address});
	words.insert(words.end(), args.begin(), args.end());
	const std::vector<char *> argv = argv_of(words);

	// Watching begins before the child exists, so even a brief ownership is noticed. owned_ stays
	// true once set, while owner_ follows the present owner and is empty when there is none.
	watch_ = g_bus_watch_name_on_connection(
		connection_, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
		[](GDBusConnection *, const char *, const char *owner, gpointer self) {
			static_cast<SimProcess *>(self)->owner_ = owner;
			static_cast<SimProcess *>(self)->owned_ = true;
		},
		[](GDBusConnection *, const char *, gpointer self) {
			static_cast<SimProcess *>(self)->owner_.clear();
		},
		this, nullptr);

	int flags = G_SUBPROCESS_FLAGS_NONE;
	if (pipe_stdin_)
		flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
	if (capture_stdout_)
		flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
	else if (drop_stdout_)
		flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
	g_autoptr(GError) spawn_error = nullptr;
	process_ = spawn_child(argv.data(), static_cast<GSubprocessFlags>(flags), &spawn_error);
	if (!process_) {
		*error = std::string("cannot start the simulator: ") + spawn_error->message;
		return false;
	}
	exited_ = false;
	// on_exit runs from the main context, so exited_ changes only while something iterates it.
	g_subprocess_wait_async(process_, nullptr, on_exit, this);
	if (capture_stdout_)
		stdout_.start(g_subprocess_get_stdout_pipe(process_));
	// A short timeline may have ended by the time this process looks: the
	// name's coming and going then arrive in one pass of the main context.
	if (!wait_until([this] { return owned_ || exited_; }, 10000) || !owned_) {
		*error = std::string("the simulator did not take ") + kBusName;
		// The child, the watch and the connection are kept here; stop() releases them.
		return false;
	}
	return true;
}

void SimProcess::on_exit(GObject *source, GAsyncResult *result, gpointer data)
{
	(void)g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
	auto *self = static_cast<SimProcess *>(data);
	GSubprocess *process = G_SUBPROCESS(source);
	// Death by a signal is reported the way a shell does: SIGKILL, 9, gives 137.
	self->status_ = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process)
							    : 128 + g_subprocess_get_term_sig(process);
	self->exited_ = true;
}

bool SimProcess::wait_for_output(const std::string &line, int timeout_ms)
{
	// Searches from the first line each time, so a line that came before the call counts too. The
	// match is on the whole line, without its newline.
	return wait_until(
		[&] {
			const std::vector<std::string> &out = stdout_.lines();
			return std::find(out.begin(), out.end(), line) != out.end();
		},
		timeout_ms);
}

bool SimProcess::write_stdin(const std::string &text)
{
	// Null unless pipe_stdin() was called before start, and the result is then false.
	GOutputStream *in = g_subprocess_get_stdin_pipe(process_);
	return in && g_output_stream_write_all(in, text.data(), text.size(), nullptr, nullptr,
					       nullptr) &&
	       g_output_stream_flush(in, nullptr, nullptr);
}

bool SimProcess::wait_exit(int *status, int timeout_ms)
{
	if (!process_ || !wait_until([this] { return exited_; }, timeout_ms))
		return false;
	*status = status_;
	return true;
}

std::vector<std::string> SimProcess::stop()
{
	std::vector<std::string> problems;
	if (process_) {
		// Noted before the signal is sent: a simulator that had already ended by itself is not
		// judged by its status here, wait_exit gives that.
		const bool ended_here = !exited_;
		if (ended_here)
			g_subprocess_send_signal(process_, SIGTERM);
		if (!wait_until([this] { return exited_; }, 10000)) {
			problems.push_back("the simulator did not end; killed");
			g_subprocess_force_exit(process_);
			(void)wait_until([this] { return exited_; });
		} else if (ended_here && status_ != 0) {
			// A clean end, also for the sanitizers' leak check.
			problems.push_back("the simulator's exit status after SIGTERM: " +
					   std::to_string(status_));
		}
		// The watch must still be active here, since its vanished handler is what clears owner_.
		if (!wait_until([this] { return owner_.empty(); }))
			problems.push_back("the name outlived the simulator");
		if (stdout_.started() && !stdout_.stop())
			problems.push_back("the output reader did not end");
		g_clear_object(&process_);
	}
	// Outside the block above because a failed spawn leaves a watch but no process. With
	// everything cleared, a second stop() does nothing harmful, as when a derived class's
	// destructor has stopped it first.
	if (watch_)
		g_bus_unwatch_name(watch_);
	watch_ = 0;
	drain_main_context();
	g_clear_object(&connection_);
	return problems;
}

}  // namespace test
