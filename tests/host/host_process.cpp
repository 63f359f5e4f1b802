#include "host_process.h"

#include <gtest/gtest.h>

#include "bus_fixture.h"

namespace test {

HostProcess::~HostProcess()
{
	if (process_ && !exited_) {
		ADD_FAILURE() << "poe-host still running at the end of the test; killed";
		g_subprocess_force_exit(process_);
		(void)wait_until([this] { return exited_; });
	}
	if (cancellable_)
		g_cancellable_cancel(cancellable_);
	// The pending read holds a pointer to this object.
	(void)wait_until([this] { return output_ended_ || !out_; });
	g_clear_object(&out_);
	g_clear_object(&cancellable_);
	g_clear_object(&process_);
}

bool HostProcess::start(const std::vector<std::string> &args,
			const std::vector<std::pair<std::string, std::string>> &env)
{
	std::vector<std::string> words;
	// A cross build runs target programs through its emulator.
	if (POE_TARGET_LAUNCHER[0] != '\0') {
		g_auto(GStrv) launcher = nullptr;
		int count = 0;
		if (!g_shell_parse_argv(POE_TARGET_LAUNCHER, &count, &launcher, nullptr)) {
			ADD_FAILURE() << "bad launcher: " << POE_TARGET_LAUNCHER;
			return false;
		}
		words.assign(launcher, launcher + count);
	}
	words.push_back(POE_HOST_PROGRAM);
	words.insert(words.end(), args.begin(), args.end());
	std::vector<const char *> argv;
	for (const std::string &word : words)
		argv.push_back(word.c_str());
	argv.push_back(nullptr);

	g_autoptr(GSubprocessLauncher) launcher =
		g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
	for (const auto &[name, value] : env)
		g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
	stderr_path_ = dir_.file("stderr");
	g_subprocess_launcher_set_stderr_file_path(launcher, stderr_path_.c_str());

	g_autoptr(GError) error = nullptr;
	process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
	if (!process_) {
		ADD_FAILURE() << "cannot start poe-host: " << error->message;
		return false;
	}
	cancellable_ = g_cancellable_new();
	out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
	g_subprocess_wait_async(process_, nullptr, on_exit, this);
	read_next();
	return true;
}

void HostProcess::read_next()
{
	g_data_input_stream_read_line_async(out_, G_PRIORITY_DEFAULT, cancellable_, on_line, this);
}

void HostProcess::on_line(GObject *source, GAsyncResult *result, gpointer data)
{
	auto *self = static_cast<HostProcess *>(data);
	g_autofree char *line = g_data_input_stream_read_line_finish(
		G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
	if (!line) {
		self->output_ended_ = true;
		return;
	}
	self->lines_.emplace_back(line);
	self->read_next();
}

void HostProcess::on_exit(GObject *source, GAsyncResult *result, gpointer data)
{
	(void)g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
	static_cast<HostProcess *>(data)->exited_ = true;
}

bool HostProcess::wait_lines(size_t n, int timeout_ms)
{
	return wait_until([&] { return lines_.size() >= n || output_ended_; }, timeout_ms) &&
	       lines_.size() >= n;
}

void HostProcess::send_signal(int signal)
{
	ASSERT_NE(process_, nullptr);
	g_subprocess_send_signal(process_, signal);
}

bool HostProcess::wait_exit(int timeout_ms)
{
	return process_ &&
	       wait_until([this] { return exited_ && output_ended_; }, timeout_ms);
}

int HostProcess::exit_code() const
{
	if (!exited_ || !g_subprocess_get_if_exited(process_))
		return -1;
	return g_subprocess_get_exit_status(process_);
}

}  // namespace test
