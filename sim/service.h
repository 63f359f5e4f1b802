// The simulated LLDP daemon: owns "com.vexo.linkneg" on the connection it is
// given and serves the daemon's interface and the control interface at
// "/com/vexo/linknegd". Every event is printed as one line on stdout.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "step.h"

namespace sim {

struct Fault {
	bool always = false;
	bool once = false;
	std::string always_message;
	std::string once_message;
	guint delay_ms = 0;
};

struct DaemonState {
	guint32 version = 2;
	gint32 allocated = 0;
	gint32 requested = 0;
	bool stable = false;
	std::string raw_reply;  // GetPoeInfo body as GVariant text; empty: from the state
	std::optional<gint32> allocate_after_get;  // deciwatts, for right after the next reply
	Fault get;
	Fault set;
	guint32 get_calls = 0;
	guint32 set_calls = 0;
	gint32 last_request = -1;  // last SetPoeRequested argument; -1 before the first
};

class Service {
public:
	Service(GDBusConnection *connection, GMainLoop *loop);
	~Service();
	Service(const Service &) = delete;
	Service &operator=(const Service &) = delete;

	// Steps to run at start: those without a time run before the name is
	// taken, the others are timed from the moment it is owned.
	void add_start_step(const Step &step, std::string_view text);
	// Exports the object and asks for the name. False with *error set when
	// the object cannot be exported.
	bool start(std::string *error);
	// Runs a step now, or schedules it when it carries a time (from now).
	void run(const Step &step, std::string_view text);
	int exit_code() const { return exit_code_; }

	// Implementation details reached from the C callbacks.
	void handle_call(const char *interface, const char *method, GVariant *parameters,
			 GDBusMethodInvocation *invocation);
	void name_acquired();
	void name_lost();
	void quit(int code);
	void finish_reply(GDBusMethodInvocation *invocation, Method method, bool fail,
			  const std::string &message);
	void forget_source(guint id);

private:
	void execute(const Step &step);
	void schedule(const Step &step, std::string_view text, guint delay_ms);
	void print_state() const;
	// A floating body is taken by the signal; a reference stays the caller's.
	void emit(GVariant *body);
	void answer(GDBusMethodInvocation *invocation, Method method);
	void reply_poe_info(GDBusMethodInvocation *invocation, bool fail,
			    const std::string &message);
	void allocate(gint32 deciwatts);

	GDBusConnection *connection_;
	GMainLoop *loop_;
	DaemonState state_;
	std::vector<std::pair<Step, std::string>> timed_start_steps_;
	std::vector<guint> registrations_;
	guint owner_id_ = 0;
	std::vector<guint> sources_;  // timed steps and late replies still pending
	int exit_code_ = 0;
};

// Prints one event line on stdout and flushes it.
void print_event(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim
