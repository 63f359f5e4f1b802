// Where the benchmarks keep their files: one fresh directory under $TMPDIR
// (or /tmp), removed at the end, and the plugin pointed into it.
#pragma once

#include <string>
#include <string_view>

namespace bench {

class Sandbox {
public:
	Sandbox();
	~Sandbox();
	Sandbox(const Sandbox &) = delete;
	Sandbox &operator=(const Sandbox &) = delete;

	const std::string &dir() const { return dir_; }
	std::string file(std::string_view name) const { return dir_ + "/" + std::string(name); }
	// A subdirectory, created.
	std::string subdir(std::string_view name) const;

private:
	std::string dir_;
};

void write_file(const std::string &path, std::string_view content);
std::string read_file(const std::string &path);

// A negotiation log of `lines` entries as the plugin writes them.
std::string log_of(int lines);

// "15 CPUs, AMD EPYC; /tmp/x on ext4" for the report's first line.
std::string machine_description(const std::string &dir);

// Puts the plugin state back to its load values (after plugin_exit) and
// points its store and class file at `store_dir` and `class_file`.
void reset_plugin(const std::string &store_dir, const std::string &class_file);

// Host callbacks that do nothing but return success.
int host_set_extra_power(double watts);
void host_power_changed();

}  // namespace bench
