// Paths of the persistent store and the class file, fixed at build time:
// neither the configuration nor the host can move them. Only the unit tests'
// override below does.
#pragma once

namespace poe::core::paths {

const char *persistent_dir();  // with trailing slash
const char *negotiation_log();
const char *negotiation_log_tmp();
const char *class_file();

// Unit tests only (in the static library of the tests, never in a plugin
// build): point the store and the class file into a
// private directory. Null arguments restore the built-in paths.
void override_for_testing(const char *persistent_dir, const char *class_file);

}  // namespace poe::core::paths
