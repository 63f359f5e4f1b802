// Small helpers shared by the test suites.
#pragma once

#include <filesystem>
#include <string>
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
bool file_exists(const std::string &path);
int open_fd_count();  // entries of /proc/self/fd
std::string current_user_name();

// The argv that starts a program built for the target: the cross-compiling
// emulator's words (none in a native build), then `program`. A test that
// starts a built program must use it, since qemu-user does not run a child
// of the program it emulates by itself.
std::vector<std::string> target_command(const std::string &program);

}  // namespace test
