// Where the benchmarks keep their files: one fresh directory under $TMPDIR
// (or /tmp), removed at the end, and the plugin pointed into it.
#pragma once

#include <string>
#include <string_view>

#include "harness.h"
#include "test_support.h"

namespace bench {

class Sandbox {
public:
	const std::string &dir() const { return dir_; }
	std::string file(std::string_view name) const { return dir_ + "/" + std::string(name); }
	// A subdirectory, created.
	std::string subdir(std::string_view name) const;

private:
	test::TempDir temp_;
	std::string dir_ = temp_.path().string();
};

inline void write_file(const std::string &path, std::string_view content)
{
	if (!test::write_file(path, content))
		fail("writing " + path);
}

// A negotiation log of `lines` entries as the plugin writes them.
std::string log_of(int lines);

// "15 CPUs, AMD EPYC; /tmp/x on ext4" for the report's first line.
std::string machine_description(const std::string &dir);

// The plugin back at its load values (after plugin_exit), its store and
// class file at `store_dir` and `class_file`.
void reset_plugin(const std::string &store_dir, const std::string &class_file);

}  // namespace bench
