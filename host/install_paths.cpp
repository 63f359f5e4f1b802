/*
 * Finds the prefix by cutting sbindir off the end of the program's directory, then joins other
 * install directories to it, with trailing slashes dropped first.
 */
#include "install_paths.h"

namespace host {
namespace {

std::string without_trailing_slashes(std::string path)
{
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
}

}  // namespace

std::string install_prefix(const std::string &program_dir, const InstallDirs &dirs)
{
	const std::string sbindir = without_trailing_slashes(dirs.sbindir);
	if (sbindir.empty() || sbindir.front() == '/')
		return "";
	const std::string dir = without_trailing_slashes(program_dir);
	// The leading slash keeps the match to whole components: for "sbin", /opt/x/sbin gives /opt/x
	// but /opt/xsbin gives "".
	const std::string tail = "/" + sbindir;
	if (dir.size() < tail.size() || dir.compare(dir.size() - tail.size(), tail.size(), tail) != 0)
		return "";
	const std::string prefix = dir.substr(0, dir.size() - tail.size());
	// /sbin leaves nothing, which is the root; "" would mean no match.
	return prefix.empty() ? "/" : prefix;
}

std::string full_dir(const std::string &prefix, const char *dir, bool sysconf)
{
	const std::string relative = without_trailing_slashes(dir);
	if (!relative.empty() && relative.front() == '/')
		return relative;
	const std::string base = without_trailing_slashes(prefix);
	if (sysconf) {
		if (base == "/" || base == "/usr")
			return "/" + relative;
		if (base.rfind("/opt/", 0) == 0 && base.size() > 5)
			return "/" + relative + base;
	}
	// "lib" becomes /usr/lib, while "usr/lib" does not get a second usr.
	if (base == "/")
		return relative.rfind("usr/", 0) == 0 ? "/" + relative : "/usr/" + relative;
	return base + "/" + relative;
}

}  // namespace host
