/*
 * Wraps standard library, POSIX and GLib calls for files, text, processes and time limits. The
 * helpers stand mostly alone, but target_command and argv_of chain: one builds a command's words,
 * the other the pointer array over them.
 */
#include "test_support.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <glib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

TempDir::TempDir()
{
	std::string pattern = (std::filesystem::temp_directory_path() / "poe-test-XXXXXX").string();
	if (!mkdtemp(pattern.data()))
		throw std::runtime_error("mkdtemp failed");
	// mkdtemp has replaced the X's in place, so pattern now holds the real name.
	path_ = pattern;
}

TempDir::~TempDir()
{
	// With an error code, a failed removal does not throw out of the destructor.
	std::error_code ignored;
	std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &content) const
{
	const std::filesystem::path target = path_ / name;
	std::filesystem::create_directories(target.parent_path());
	write_file(target.string(), content);
	return target.string();
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	// A file that cannot be opened reads as an empty string.
	out << in.rdbuf();
	return out.str();
}

bool write_file(const std::string &path, std::string_view content)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(content.data(), static_cast<std::streamsize>(content.size()));
	// Flushing first lets a failed write of buffered data show in the result.
	return static_cast<bool>(out.flush());
}

int count_lines(std::string_view text)
{
	int lines = 0;
	for (const char c : text)
		lines += c == '\n';
	// "a\nb" has one newline but counts as 2; "a\n" counts as 1.
	if (!text.empty() && text.back() != '\n')
		++lines;
	return lines;
}

std::vector<std::string> split_lines(const std::string &text)
{
	std::istringstream in(text);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

bool file_exists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0;
}

int open_fd_count()
{
	int count = 0;
	// The iterator's own descriptor is counted too, so compare two counts rather than trusting
	// one.
	for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
		++count;
	return count;
}

std::vector<std::string> target_command(const std::string &program)
{
	std::vector<std::string> argv;
	std::istringstream words(POE_TARGET_LAUNCHER);
	for (std::string word; words >> word;)
		argv.push_back(word);
	argv.push_back(program);
	return argv;
}

int device_ms(int ms)
{
	const char *scale = g_getenv("POE_TEST_TIME_SCALE");
	// A scale of 3 turns 200 into 600; zero, negative or non-numeric text falls through to the
	// launcher rule.
	if (scale && g_ascii_strtoll(scale, nullptr, 10) > 0)
		return ms * static_cast<int>(g_ascii_strtoll(scale, nullptr, 10));
	return *POE_TARGET_LAUNCHER ? ms * 5 : ms;
}

std::vector<char *> argv_of(std::vector<std::string> &words)
{
	// The pointers stay good only while words lives and its strings are left unchanged.
	std::vector<char *> argv;
	for (std::string &word : words)
		argv.push_back(word.data());
	argv.push_back(nullptr);
	return argv;
}

std::string current_user_name()
{
	const passwd *pw = getpwuid(geteuid());
	return pw ? pw->pw_name : "";
}

void fatal_glib_warnings()
{
	g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL |
							   G_LOG_LEVEL_WARNING));
}

}  // namespace test
