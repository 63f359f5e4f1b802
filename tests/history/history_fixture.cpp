#include "history_fixture.h"

#include <filesystem>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/state.h"
#include "history/store.h"

namespace test {

std::optional<ServiceUser> find_service_user()
{
	std::optional<ServiceUser> found;
	const bool root = geteuid() == 0;
	setpwent();
	while (const passwd *pw = getpwent()) {
		// Root looks for any other account; an ordinary user accepts only its own.
		if (root ? pw->pw_uid == 0 : pw->pw_uid != geteuid())
			continue;
		if (const group *gr = getgrnam(pw->pw_name)) {
			found = ServiceUser{pw->pw_name, pw->pw_uid, gr->gr_gid};
			break;
		}
	}
	endpwent();
	return found;
}

void HistoryTest::SetUp()
{
	PluginTest::SetUp();
	std::filesystem::remove_all(store_dir());  // cases of a table start afresh
	std::filesystem::remove_all(dir_.file("data"));
	ops_.emplace();
}

void HistoryTest::TearDown()
{
	// The double is still installed here, so store calls made during this teardown go through it.
	PluginTest::TearDown();
	ops_.reset();
}

void ServiceUsersStoreTest::SetUp()
{
	HistoryTest::SetUp();
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root: the store must belong to another account";
	const std::optional<ServiceUser> user = find_service_user();
	if (!user)
		GTEST_SKIP() << "no user other than root with a group of its name";
	user_ = *user;
	// The store's owner must reach its directory.
	ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
}

void HistoryTest::link_store()
{
	ASSERT_EQ(mkdir(dir_.file("data").c_str(), 0755), 0);
	ASSERT_EQ(symlink("data", store_dir().c_str()), 0);
}

void HistoryTest::open_store(const std::string &content)
{
	if (!std::filesystem::exists(store_dir())) {
		ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
	}
	dir_.write("persistent/negotiation_log", content);
	ASSERT_EQ(poe::history::setup_persistent(current_user_name().c_str()), 1);
	ASSERT_EQ(poe::history::read_negotiation_counter(), 1);
	ASSERT_EQ(poe::core::g_state.history.negotiation_counter, count_lines(content));
	clear_log();
}

std::string HistoryTest::numbered_lines(int first, int last)
{
	std::string out;
	// Appended piece by piece: GCC 12 at -O3 sees a false overlap in
	// "L" + std::to_string(i) (-Wrestrict).
	for (int i = first; i <= last; ++i) {
		out += 'L';
		out += std::to_string(i);
		out += '\n';
	}
	return out;
}

int HistoryTest::store_depth() const
{
	const std::filesystem::path path(dir_.path());
	if (std::filesystem::canonical(path) != path)
		return -1;
	int depth = 1;  // the store's own directory
	for (const auto &part : path.relative_path())
		depth += !part.empty();
	return depth;
}

std::string HistoryTest::numbered_entries(int first, int last)
{
	std::string out;
	for (int i = first; i <= last; ++i)
		out += entry("SW", std::to_string(i) + ".0");
	return out;
}

}  // namespace test
