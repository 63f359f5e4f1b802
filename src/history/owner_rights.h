// One step on the store (a set-up, an append) with the file-system rights
// of the account that owns the store's directory. Whoever owns a directory
// can put any file at any name in it, and a host running as root would
// otherwise open, re-own or copy whatever is put there; with the owner's
// rights the kernel refuses what that account could not do itself.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>

struct _GPtrArray;

namespace poe::history {

class OwnerRights {
public:
	enum class Held {
		Own,         // the host is the directory's owner: nothing to switch
		Switched,    // this thread acts as the owner until the guard ends
		NotSwitched, // the switch did not take: act only on files of the step's own making
		Refused,     // act on nothing: see refusal()
	};

	// Takes the rights of the owner of the directory that `dir` shows (its
	// descriptor's fstat) for this thread. Messages of the step (log_step)
	// are held back until the guard has given the rights back. While the
	// rights are switched, the thread's signals are blocked: no handler of
	// the host's may run with the service user's rights.
	explicit OwnerRights(const struct stat &dir) noexcept;
	~OwnerRights();
	OwnerRights(const OwnerRights &) = delete;
	OwnerRights &operator=(const OwnerRights &) = delete;

	Held held() const noexcept { return held_; }
	// The text for the log when refused, or when found files may not be
	// opened.
	const char *refusal() const noexcept { return refusal_; }
	uid_t owner() const noexcept { return owner_uid_; }
	// Files the step found, not made, may be opened.
	bool may_open_found_files() const noexcept
	{
		return held_ == Held::Own || held_ == Held::Switched;
	}

	// Called by log_step.
	void hold(int level, const char *text) noexcept;

private:
	void give_back() noexcept;

	Held held_ = Held::Refused;
	const char *refusal_ = nullptr;
	uid_t owner_uid_ = 0;
	gid_t owner_gid_ = 0;
	uid_t host_uid_ = 0;
	gid_t host_gid_ = 0;
	bool gid_switched_ = false;
	bool uid_switched_ = false;
	int dumpable_ = -1;
	int death_signal_ = 0;
	pid_t parent_ = 0;
	bool signals_blocked_ = false;
	sigset_t host_mask_{};
	_GPtrArray *held_back_ = nullptr;  // texts after their level's character, in order
	OwnerRights *outer_ = nullptr;
};

// A message of a store step: logged at once outside a step, and held back
// inside one until the host's own rights are back (a message logged under
// another account's rights can be lost). %m is read when called.
void log_step(int level, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

}  // namespace poe::history
