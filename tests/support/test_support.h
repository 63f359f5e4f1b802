// Small helpers shared by the test suites.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace test
