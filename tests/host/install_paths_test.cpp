// The host's default paths: the prefix it runs under and GNUInstallDirs'
// rules for the full directories under it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "install_paths.h"
#include "named_case.h"

namespace {

// All three are relative, so the cases below join them to a prefix; the first is the sbindir that
// install_prefix takes off the program directory.
const host::InstallDirs kDefaultDirs = {"sbin", "lib", "etc"};

struct PrefixCase {
	const char *name;
	const char *program_dir;
	host::InstallDirs dirs;
	// Empty where no prefix can be told: the program directory does not end in the sbindir, or the
	// sbindir is absolute.
	const char *prefix;
};

using test::PrintTo;

class InstallPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(InstallPrefix, IsTheProgramDirectoryWithoutTheSbindir)
{
	EXPECT_EQ(host::install_prefix(GetParam().program_dir, GetParam().dirs), GetParam().prefix);
}

// Taking "sbin" off "/usr/local/sbin" leaves "/usr/local", but "/sbin" must give "/", since an
// empty text already means no prefix. "/usr/xsbin" ends in the same letters without a whole
// matching component, so it gives none.
INSTANTIATE_TEST_SUITE_P(
	Cases, InstallPrefix,
	::testing::Values(
		PrefixCase{"Usr", "/usr/sbin", kDefaultDirs, "/usr"},
		PrefixCase{"UsrLocal", "/usr/local/sbin", kDefaultDirs, "/usr/local"},
		PrefixCase{"Root", "/sbin", kDefaultDirs, "/"},
		PrefixCase{"TrailingSlash", "/opt/poe/sbin/", kDefaultDirs, "/opt/poe"},
		PrefixCase{"DeeperSbindir", "/x/libexec/poe", {"libexec/poe", "lib", "etc"}, "/x"},
		PrefixCase{"BuildTree", "/src/build/host", kDefaultDirs, ""},
		PrefixCase{"NameEndingInSbin", "/usr/xsbin", kDefaultDirs, ""},
		PrefixCase{"AbsoluteSbindir", "/usr/sbin", {"/usr/sbin", "lib", "etc"}, ""}),
	test::case_name);

struct DirCase {
	const char *name;
	const char *prefix;
	const char *dir;
	// True picks the rules for the configuration directory, whose result may lie outside the
	// prefix.
	bool sysconf;
	const char *full;
};

class FullDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(FullDir, FollowsGnuInstallDirs)
{
	const DirCase &c = GetParam();
	EXPECT_EQ(host::full_dir(c.prefix, c.dir, c.sysconf), c.full);
}

// With sysconf, "/usr" gives "/etc" and "/opt/poe" gives "/etc/opt/poe", while "/tmp/stage/usr"
// keeps its own etc. Without it, "/" gains a usr level, which "usr/lib" must not get twice.
INSTANTIATE_TEST_SUITE_P(
	Cases, FullDir,
	::testing::Values(DirCase{"UsrEtcIsSystemEtc", "/usr", "etc", true, "/etc"},
			  DirCase{"RootEtc", "/", "etc", true, "/etc"},
			  DirCase{"OptEtc", "/opt/poe", "etc", true, "/etc/opt/poe"},
			  DirCase{"UsrLocalEtc", "/usr/local", "etc", true, "/usr/local/etc"},
			  DirCase{"StagedUsrEtc", "/tmp/stage/usr", "etc", true, "/tmp/stage/usr/etc"},
			  DirCase{"AbsoluteEtc", "/usr/local", "/etc", true, "/etc"},
			  DirCase{"UsrLib", "/usr", "lib", false, "/usr/lib"},
			  DirCase{"MultiarchLib", "/usr", "lib/arm-linux-gnueabihf", false,
				  "/usr/lib/arm-linux-gnueabihf"},
			  DirCase{"RootLibIsUnderUsr", "/", "lib", false, "/usr/lib"},
			  DirCase{"RootUsrLib", "/", "usr/lib", false, "/usr/lib"},
			  DirCase{"OptLibIsUnderThePrefix", "/opt/poe", "lib", false, "/opt/poe/lib"}),
	test::case_name);

}  // namespace
