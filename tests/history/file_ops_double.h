// The store's file operations under a test's control: every call is counted
// and recorded by name, the Nth one (or every call of one kind) can be made
// to fail with EIO as the real call would report it, the clock is fixed, and
// identities and owner changes can be faked so that no test needs root.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace test {

class FileOpsDouble {
public:
	// Sat Mar  7 09:05:03 2026, in the local time the double reports.
	static constexpr time_t kNow = 1772874303;
	static constexpr const char *kNowText = "Sat Mar  7 09:05:03 2026";

	FileOpsDouble();   // installs itself in the store
	~FileOpsDouble();  // restores the system's calls
	FileOpsDouble(const FileOpsDouble &) = delete;
	FileOpsDouble &operator=(const FileOpsDouble &) = delete;

	// Fails the nth call from now on (1-based); 0 fails none.
	void fail_nth(int n);
	// Fails every call of `op` (a field name of the table), on top of fail_nth.
	void fail_every(const std::string &op) { fail_every_.push_back(op); }
	void clear_fail_every() { fail_every_.clear(); }
	// Fails the kth call of `op` from now on (1-based), and no other.
	void fail_nth_of(const std::string &op, int k);
	// Counts and records afresh.
	void restart();

	const std::vector<std::string> &trace() const { return trace_; }
	// The op whose call failed by fail_nth, or "" when the run never got there.
	const std::string &failed_op() const { return failed_op_; }

	// Lookups answer with these ids, and owner changes are only recorded.
	void fake_identity(uid_t uid, gid_t primary_gid, gid_t same_name_gid);
	// The store's directory, and every file of the test's user, appear to
	// belong to `uid` and `gid`, and the switch of the file-system
	// identity is played, not made: a host running as another account
	// than the store's owner, without root.
	void fake_store_owner(uid_t uid, gid_t gid);
	uid_t fsuid() const { return fsuid_; }
	gid_t fsgid() const { return fsgid_; }

	// The group lookup finds no group of the user's name (errno stays 0).
	void no_same_name_group() { no_group_ = true; }
	struct OwnerChange {
		dev_t dev;
		ino_t ino;
		uid_t uid;
		gid_t gid;
		bool operator==(const OwnerChange &) const = default;
	};
	// Every chown/fchown asked for, by the file it would change.
	const std::vector<OwnerChange> &owner_changes() const { return owner_changes_; }
	// Every file that open gave a descriptor for.
	struct FileId {
		dev_t dev;
		ino_t ino;
		bool operator==(const FileId &) const = default;
	};
	const std::vector<FileId> &opened() const { return opened_; }

	// Called by the wrappers: records `op`; true when this call must fail.
	bool should_fail(const char *op);

	bool fake_identity_ = false;
	bool fake_owner_ = false;
	uid_t owner_uid_ = 0;
	gid_t owner_gid_ = 0;
	uid_t fsuid_ = 0;
	gid_t fsgid_ = 0;
	bool no_group_ = false;
	uid_t uid_ = 0;
	gid_t primary_gid_ = 0;
	gid_t same_name_gid_ = 0;
	std::vector<OwnerChange> owner_changes_;
	std::vector<FileId> opened_;

private:
	int fail_nth_ = 0;
	int calls_ = 0;
	std::string fail_op_;
	int fail_op_k_ = 0;
	int op_calls_ = 0;
	std::vector<std::string> fail_every_;
	std::vector<std::string> trace_;
	std::string failed_op_;
};

}  // namespace test
