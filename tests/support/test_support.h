// Small helpers shared by the test suites, the benchmarks and the fuzz
// targets. Nothing here needs GoogleTest.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// A fresh directory under $TMPDIR, removed with its content on destruction.
class TempDir {
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const std::filesystem::path &path() const { return path_; }
	std::string file(const std::string &name) const { return (path_ / name).string(); }
	// Writes `content` to `name` (relative to the directory) and returns its path.
	std::string write(const std::string &name, const std::string &content) const;

private:
	std::filesystem::path path_;
};

std::string read_file(const std::string &path);
// Writes `content` to `path`, replacing it; false when it could not.
bool write_file(const std::string &path, std::string_view content);
bool file_exists(const std::string &path);
// Lines as getline reads them: a last line without newline counts.
int count_lines(std::string_view text);
std::vector<std::string> split_lines(const std::string &text);
int open_fd_count();  // entries of /proc/self/fd
std::string current_user_name();

// The argv that starts a program built for the target: the cross-compiling
// emulator's words (none in a native build), then `program`. A test that
// starts a built program must use it, since qemu-user does not run a child
// of the program it emulates by itself.
std::vector<std::string> target_command(const std::string &program);
// A wall-clock bound of a test that promises a time on the device, stretched
// where the programs run under an emulator or valgrind and so say nothing of
// the device's time: POE_TEST_TIME_SCALE times, or 5 times under an
// emulator.
int device_ms(int ms);
// `words` as exec and GLib take them: pointers into `words`, then null.
std::vector<char *> argv_of(std::vector<std::string> &words);

// Makes every GLib warning and critical end the process: the code under
// test misusing GLib is a fault like a crash.
void fatal_glib_warnings();

}  // namespace test
