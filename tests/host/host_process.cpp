/*
 * Runs a program as a child process and lets a test wait for its output and its end. start()
 * spawns the child, hands its stdout pipe to the line reader and registers on_exit; the waits then
 * run until a condition on the lines, the end of the output or exited_ holds. An object serves one
 * run, because exited_ is not set back. Standard error goes to a file or into the same pipe, and
 * error_output() reads whichever was chosen.
 */
#include "host_process.h"

#include <gtest/gtest.h>

#include "bus_fixture.h"

namespace test {

HostProcess::~HostProcess()
{
	if (process_ && !exited_) {
		ADD_FAILURE() << program_ << " still running at the end of the test; killed";
		// The wait registered in start() holds a bare pointer to this object, so on_exit must run
		// before the members are destroyed.
		g_subprocess_force_exit(process_);
		(void)wait_until([this] { return exited_; });
	}
	(void)out_.stop();
	g_clear_object(&process_);
}

namespace {

// With --foreground, syslog copies each message to standard error as
// "<identity>[<pid>]: <message>", the identity being the host's.
bool is_log_line(const std::string &line)
{
	// In "poe-host[12]: up" open is 8 and close is 11, with the digits between them. In
	// "poe-host[]: up" close is 9, below open + 2, so a line without a process id counts as an
	// event.
	const size_t open = line.find('[');
	const size_t close = line.find("]: ");
	if (open == std::string::npos || open == 0 || close == std::string::npos || close < open + 2)
		return false;
	for (size_t i = 0; i < open; ++i)
		if (!g_ascii_isalnum(line[i]) && line[i] != '-')
			return false;
	for (size_t i = open + 1; i < close; ++i)
		if (!g_ascii_isdigit(line[i]))
			return false;
	return true;
}

gboolean keep_waking(gpointer)
{
	return G_SOURCE_CONTINUE;
}

}  // namespace

bool HostProcess::start(const std::vector<std::string> &args,
			const std::vector<std::pair<std::string, std::string>> &env,
			bool merge_stderr)
{
	std::vector<std::string> words = target_command(program_);
	words.insert(words.end(), args.begin(), args.end());
	const std::vector<char *> argv = argv_of(words);

	g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
		merge_stderr ? static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
							     G_SUBPROCESS_FLAGS_STDERR_MERGE)
			     : G_SUBPROCESS_FLAGS_STDOUT_PIPE);
	if (run_as_)
		g_subprocess_launcher_set_child_setup(launcher, drop_to, ids_, nullptr);
	for (const auto &[name, value] : env)
		g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
	stderr_path_ = dir_.file("stderr");
	merged_ = merge_stderr;
	if (!merge_stderr)
		g_subprocess_launcher_set_stderr_file_path(launcher, stderr_path_.c_str());

	g_autoptr(GError) error = nullptr;
	process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
	if (!process_) {
		ADD_FAILURE() << "cannot start " << program_ << ": " << error->message;
		return false;
	}
	out_.start(g_subprocess_get_stdout_pipe(process_));
	g_subprocess_wait_async(process_, nullptr, on_exit, this);
	return true;
}

void HostProcess::on_exit(GObject *source, GAsyncResult *result, gpointer data)
{
	(void)g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
	static_cast<HostProcess *>(data)->exited_ = true;
}

std::vector<std::string> HostProcess::lines() const
{
	std::vector<std::string> events;
	for (const std::string &line : out_.lines())
		if (!is_log_line(line))
			events.push_back(line);
	return events;
}

bool HostProcess::wait_lines(size_t n, int timeout_ms)
{
	// The wait also ends when the output does, so the count is checked again: with n at 4 and
	// three events before the end, the result is false.
	return wait_until([&] { return lines().size() >= n || out_.ended(); }, timeout_ms) &&
	       lines().size() >= n;
}

bool HostProcess::wait_for_text(const std::string &text, int timeout_ms, size_t n)
{
	auto seen = [&] {
		size_t count = 0;
		for (const std::string &line : out_.lines())
			if (line.find(text) != std::string::npos)
				++count;
		return count >= n;
	};
	return wait_until([&] { return seen() || out_.ended(); }, timeout_ms) && seen();
}

bool HostProcess::wait_for_error_text(const std::string &text, int timeout_ms, size_t n)
{
	auto seen = [&] {
		const std::string err = error_output();
		size_t count = 0;
		for (size_t at = err.find(text); at != std::string::npos && count < n;
		     at = err.find(text, at + 1))
			++count;
		return count >= n;
	};
	// A file gives no event: look again every few milliseconds.
	const guint tick = g_timeout_add(10, keep_waking, nullptr);
	// The last seen() reads the file once more, which catches text written just before the child
	// exited.
	const bool ended = wait_until([&] { return seen() || exited_; }, timeout_ms);
	// keep_waking does not remove itself, so the timer would go on firing after the wait.
	g_source_remove(tick);
	return ended && seen();
}

void HostProcess::close_output()
{
	ASSERT_TRUE(out_.started());
	ASSERT_TRUE(out_.close());
}

std::string HostProcess::error_output() const
{
	if (!merged_)
		return read_file(stderr_path_);
	std::string text;
	for (const std::string &line : out_.lines())
		text += line + "\n";
	return text;
}

std::string HostProcess::pid() const
{
	const char *id = process_ && !exited_ ? g_subprocess_get_identifier(process_) : nullptr;
	return id ? id : "";
}

void HostProcess::send_signal(int signal)
{
	ASSERT_NE(process_, nullptr);
	g_subprocess_send_signal(process_, signal);
}

bool HostProcess::wait_exit(int timeout_ms)
{
	// The exit and the end of the pipe are reported separately; lines() is complete only once both
	// have come.
	return process_ &&
	       wait_until([this] { return exited_ && out_.ended(); }, timeout_ms);
}

int HostProcess::exit_code() const
{
	// Only on_exit sets exited_, so testing it first keeps a null process_ from being used. A
	// child still running also gives -1.
	if (!exited_ || !g_subprocess_get_if_exited(process_))
		return -1;
	return g_subprocess_get_exit_status(process_);
}

}  // namespace test
