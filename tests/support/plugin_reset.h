// The plugin linked in statically, put back to its load values between
// tests, benchmark runs and fuzz inputs.
#pragma once

namespace poe::history {
struct FileOps;
}

namespace test {

// plugin_exit, then the plugin state back to its load values, the store and
// the class file at `store_dir` and `class_file` (null: the built-in paths)
// and the store's file operations `ops` (null: the system's).
void reset_plugin(const char *store_dir = nullptr, const char *class_file = nullptr,
		  const poe::history::FileOps *ops = nullptr);

}  // namespace test
