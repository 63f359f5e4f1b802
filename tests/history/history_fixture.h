// A plugin test with the store in its temporary directory and the store's
// file operations under the test's control (fixed clock, no faults unless
// asked for).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "file_ops_double.h"
#include "plugin_fixture.h"

namespace test {

using Log = std::vector<LogLine>;

// The powers an append records where a case names no others; its summary
// reads "Requested 25.5 W, Received 13.0 W".
constexpr double kRequested = 25.5;
constexpr double kReceived = 13.0;

struct ServiceUser {
	std::string name;
	uid_t uid;
	gid_t gid;
};

// The store's owner: as on a device, a user other than root with a group of
// its name, given the store by root; run unprivileged, the test's own user.
std::optional<ServiceUser> find_service_user();

class HistoryTest : public PluginTest {
protected:
	void SetUp() override;
	void TearDown() override;

	std::string store_dir() const { return dir_.file("persistent"); }
	std::string store_dir_slash() const { return store_dir() + "/"; }
	std::string log_path() const { return dir_.file("persistent/negotiation_log"); }
	std::string tmp_path() const { return dir_.file("persistent/negotiation_log.tmp"); }

	// The components of the store's path, each a step of the resolution
	// of the store's directory; -1 when the path of the test's directory
	// holds a symbolic link (the steps then differ).
	int store_depth() const;

	// Makes the store's path a link to a directory beside it, "data".
	void link_store();

	// A store found at start holding `content`, set up and counted; the
	// captured messages are cleared.
	void open_store(const std::string &content);

public:
	// The entry an append writes now.
	static std::string entry(const std::string &type, const std::string &watts)
	{
		return type + "\t" + watts + "\t" + FileOpsDouble::kNowText + "\n";
	}
	// "L<first>\n" to "L<last>\n".
	static std::string numbered_lines(int first, int last);
	// Entries of type SW whose powers count from `first` to `last` watts:
	// lines that trimming keeps.
	static std::string numbered_entries(int first, int last);

protected:

	FileOpsDouble &ops() { return *ops_; }

private:
	std::optional<FileOpsDouble> ops_;
};

// A root test whose store belongs to the service user: skipped, with the
// reason, unless it runs as root and such a user exists.
class ServiceUsersStoreTest : public HistoryTest {
protected:
	void SetUp() override;

	ServiceUser user_{};
};

}  // namespace test
