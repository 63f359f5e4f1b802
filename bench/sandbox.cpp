/*
 * Prepares what a benchmark needs around the plugin: directories, a synthetic negotiation log and
 * a line describing the machine. The CPU and file system lookups fall back to placeholder text, so
 * a failed lookup does not stop the report. Resetting the plugin is passed on to the test support
 * code.
 */
#include "sandbox.h"

#include <sys/statfs.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plugin_reset.h"

namespace bench {

std::string Sandbox::subdir(std::string_view name) const
{
	const std::string path = file(name);
	std::filesystem::create_directories(path);
	return path;
}

std::string log_of(int lines)
{
	static const char *const kTypes[] = {"HW", "SW"};
	std::string text;
	text.reserve(static_cast<std::size_t>(lines) * 32);
	char line[64];
	for (int i = 0; i < lines; ++i) {
		// Types alternate, watts cycle from 0.0 to 25.5 and the time wraps after an hour: i = 75
		// gives SW, 7.5 and 14:01:15.
		std::snprintf(line, sizeof line, "%s\t%.1f\tTue Mar 10 14:%02d:%02d 2026\n",
			      kTypes[i % 2], (i % 256) / 10.0, i / 60 % 60, i % 60);
		text += line;
	}
	return text;
}

namespace {

std::string cpu_model()
{
	std::ifstream in("/proc/cpuinfo");
	for (std::string line; std::getline(in, line);)
		if (line.rfind("model name", 0) == 0) {
			const auto colon = line.find(':');
			// Skips the colon and the blank after it.
			return colon == std::string::npos ? line : line.substr(colon + 2);
		}
	return "unknown CPU";
}

std::string file_system(const std::string &dir)
{
	struct statfs fs;
	if (statfs(dir.c_str(), &fs) != 0)
		return "unknown file system";
	// The cast keeps a magic with its top bit set, such as btrfs's, matching its case where f_type
	// is a signed 32-bit word.
	switch (static_cast<unsigned long>(fs.f_type)) {
	case 0xEF53:
		return "ext4";
	case 0x01021994:
		return "tmpfs";
	case 0x58465342:
		return "xfs";
	case 0x9123683E:
		return "btrfs";
	case 0x794C7630:
		return "overlayfs";
	case 0x65735546:
		return "fuse";
	default: {
		char text[40];
		std::snprintf(text, sizeof text, "file system 0x%lx",
			      static_cast<unsigned long>(fs.f_type));
		return text;
	}
	}
}

}  // namespace

std::string machine_description(const std::string &dir)
{
	return std::to_string(std::thread::hardware_concurrency()) + " CPUs, " + cpu_model() +
	       "; temp dir " + dir + " on " + file_system(dir);
}

void reset_plugin(const std::string &store_dir, const std::string &class_file)
{
	test::reset_plugin(store_dir.c_str(), class_file.c_str());
}

}  // namespace bench
