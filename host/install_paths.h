// Where the host finds the plugin and its key file by default: beside its own
// installed location, so that a tree installed under any prefix (chosen when
// configuring or only when installing) agrees with itself.
#pragma once

#include <string>

namespace host {

// The install directories as GNUInstallDirs holds them: relative to the
// prefix, or absolute.
struct InstallDirs {
	const char *sbindir;
	const char *libdir;
	const char *sysconfdir;
};

// The prefix of a program that runs from `program_dir`, when that directory
// is <prefix>/<sbindir>; "" otherwise (a build tree, an absolute sbindir).
std::string install_prefix(const std::string &program_dir, const InstallDirs &dirs);

// GNUInstallDirs' full path of `dir` under `prefix`: an absolute `dir` stays;
// the system configuration of the prefixes "/" and "/usr" is "/etc", of
// "/opt/<name>" it is "/etc/opt/<name>"; other directories of the prefix "/"
// lie under "/usr".
std::string full_dir(const std::string &prefix, const char *dir, bool sysconf);

}  // namespace host
