#include "bus_support.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace test {
namespace {

gboolean on_wait_timeout(gpointer data)
{
	*static_cast<bool *>(data) = true;
	return G_SOURCE_REMOVE;
}

}  // namespace

void end_with_parent(gpointer)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// In the child, before exec: only async-signal-safe calls.
void drop_to(gpointer data)
{
	const unsigned *ids = static_cast<const unsigned *>(data);
	if (setgroups(0, nullptr) != 0 || setgid(ids[1]) != 0 || setuid(ids[0]) != 0)
		_exit(127);
}

GSubprocess *spawn_child(const char *const *argv, GSubprocessFlags flags, GError **error)
{
	g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(flags);
	g_subprocess_launcher_set_child_setup(launcher, end_with_parent, nullptr, nullptr);
	return g_subprocess_launcher_spawnv(launcher, argv, error);
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
	bool timed_out = false;
	const guint id = g_timeout_add(static_cast<guint>(timeout_ms), on_wait_timeout, &timed_out);
	while (!done() && !timed_out)
		g_main_context_iteration(nullptr, TRUE);
	if (!timed_out)
		g_source_remove(id);
	return done();
}

void drain_main_context()
{
	while (g_main_context_pending(nullptr))
		g_main_context_iteration(nullptr, FALSE);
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
	g_cancellable_cancel(cancellable_);
	return wait_until([this] { return ended_; }, timeout_ms);
}

bool LineReader::close()
{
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

}  // namespace test
