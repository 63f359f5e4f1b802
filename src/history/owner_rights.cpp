#include "history/owner_rights.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <glib.h>

#include "core/log.h"
#include "history/file_ops.h"

namespace poe::history {
using core::log_msg;

namespace {

constexpr const char *kWritableByOthers =
	"the persistent directory is writable by others than its owner; make it 0755";
constexpr const char *kNotSwitched = "cannot take the rights of the directory's owner";

// The guard of the step under way, if any: the plugin runs on one thread.
constinit OwnerRights *g_active = nullptr;

constexpr uid_t kReadUid = static_cast<uid_t>(-1);
constexpr gid_t kReadGid = static_cast<gid_t>(-1);

}  // namespace

OwnerRights::OwnerRights(const struct stat &st) noexcept : outer_(g_active)
{
	g_active = this;

	if (!S_ISDIR(st.st_mode)) {
		refusal_ = std::strerror(ENOTDIR);
		return;
	}
	// Anyone else who can write there can plant what its owner's rights
	// would still open.
	if (st.st_mode & (S_IWGRP | S_IWOTH)) {
		refusal_ = kWritableByOthers;
		return;
	}
	owner_uid_ = st.st_uid;
	owner_gid_ = st.st_gid;
	if (owner_uid_ == geteuid()) {
		held_ = Held::Own;
		return;
	}

	// Blocked first, so that nothing runs between here and the end of the
	// step: a handler would act with the service user's rights.
	sigset_t all;
	sigfillset(&all);
	// sigprocmask, not pthread_sigmask: on Linux both set the calling
	// thread's mask, and only sigprocmask is in libc before glibc 2.34
	// (a device's C library may be older).
	signals_blocked_ = sigprocmask(SIG_SETMASK, &all, &host_mask_) == 0;

	// Any change of the file-system ids may make the process non-dumpable
	// and clears the thread's parent-death signal: both are put back after.
	dumpable_ = ops().prctl(PR_GET_DUMPABLE, 0);
	int signal = 0;
	if (ops().prctl(PR_GET_PDEATHSIG, reinterpret_cast<unsigned long>(&signal)) == 0)
		death_signal_ = signal;
	if (death_signal_ != 0)
		parent_ = getppid();

	// The group first, while the host still has the right to change it.
	// Neither call reports a failure but by leaving the id as it was.
	host_gid_ = static_cast<gid_t>(ops().setfsgid(owner_gid_));
	gid_switched_ = true;
	bool took = static_cast<gid_t>(ops().setfsgid(kReadGid)) == owner_gid_;
	if (took) {
		host_uid_ = static_cast<uid_t>(ops().setfsuid(owner_uid_));
		uid_switched_ = true;
		took = static_cast<uid_t>(ops().setfsuid(kReadUid)) == owner_uid_;
	}
	if (took) {
		held_ = Held::Switched;
		return;
	}
	give_back();
	held_ = Held::NotSwitched;
	refusal_ = kNotSwitched;
}

void OwnerRights::give_back() noexcept
{
	bool back = true;
	if (uid_switched_) {
		(void)ops().setfsuid(host_uid_);
		back = static_cast<uid_t>(ops().setfsuid(kReadUid)) == host_uid_;
		uid_switched_ = false;
	}
	if (gid_switched_) {
		(void)ops().setfsgid(host_gid_);
		back = static_cast<gid_t>(ops().setfsgid(kReadGid)) == host_gid_ && back;
		gid_switched_ = false;
	}
	// Neither can fail with the values the kernel gave. The dumpable flag
	// is process-wide: set only when the switch changed it, so that a
	// change another thread made meanwhile is not undone.
	if (dumpable_ >= 0 && ops().prctl(PR_GET_DUMPABLE, 0) != dumpable_)
		(void)ops().prctl(PR_SET_DUMPABLE, static_cast<unsigned long>(dumpable_));
	if (death_signal_ != 0) {
		(void)ops().prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(death_signal_));
		// A parent that died while the signal was cleared sent none:
		// it comes now, once the host's mask is back.
		if (getppid() != parent_)
			(void)kill(getpid(), death_signal_);
	}
	dumpable_ = -1;
	death_signal_ = 0;
	if (signals_blocked_) {
		(void)sigprocmask(SIG_SETMASK, &host_mask_, nullptr);
		signals_blocked_ = false;
	}
	if (!back)
		hold(LOG_ERR, "Failed to return to the host's own file rights after a store step");
}

OwnerRights::~OwnerRights()
{
	give_back();
	g_active = outer_;
	if (!held_back_)
		return;
	for (guint i = 0; i < held_back_->len; ++i) {
		auto *message = static_cast<char *>(g_ptr_array_index(held_back_, i));
		log_step(message[0] - '0', "%s", message + 1);
		g_free(message);
	}
	g_ptr_array_free(held_back_, TRUE);
}

void OwnerRights::hold(int level, const char *text) noexcept
{
	if (!held_back_)
		held_back_ = g_ptr_array_new();
	g_ptr_array_add(held_back_, g_strdup_printf("%c%s", '0' + level, text));
}

void log_step(int level, const char *format, ...) noexcept
{
	const int saved = errno;
	char text[1024];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof text, format, args);  // glibc reads %m here
	va_end(args);
	if (g_active)
		g_active->hold(level, text);
	else
		log_msg(level, "%s", text);
	errno = saved;
}

}  // namespace poe::history
