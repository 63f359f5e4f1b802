/*
 * Plays a scripted power daemon on D-Bus: steps change one shared state, and incoming calls are
 * answered from it. A step goes through run, which either executes it or arms a timer that comes
 * back to run. A call goes from handle_call to answer, which settles success or failure, and on to
 * finish_reply, at once or from a timer. Timers and D-Bus callbacks hold a bare pointer to the
 * service and use its state without locks, so they must share one thread and end before the
 * service does.
 */
#include "service.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>

namespace sim {
namespace {

constexpr char kBusName[] = "com.vexo.linkneg";
constexpr char kObjectPath[] = "/com/vexo/linknegd";
constexpr char kInterface[] = "com.vexo.linkneg";
constexpr char kControlInterface[] = "com.vexo.linkneg.Sim";
constexpr char kFailedError[] = "com.vexo.linkneg.Error.Failed";

// GDBus checks incoming arguments and ordinary replies against this text, so each signature must
// agree with the format string used for it: GetPoeInfo's out arguments b, u, i, i, b, i are the
// "(buiibi)" in reply_poe_info.
constexpr char kIntrospection[] = R"(<node>
  <interface name="com.vexo.linkneg">
    <method name="SetPoeRequested">
      <arg name="deciwatts" type="i" direction="in"/>
    </method>
    <method name="GetPoeInfo">
      <arg name="active" type="b" direction="out"/>
      <arg name="version" type="u" direction="out"/>
      <arg name="allocated" type="i" direction="out"/>
      <arg name="requested" type="i" direction="out"/>
      <arg name="stable" type="b" direction="out"/>
      <arg name="reserved" type="i" direction="out"/>
    </method>
    <signal name="PoeStable">
      <arg name="allocated" type="i"/>
    </signal>
  </interface>
  <interface name="com.vexo.linkneg.Sim">
    <method name="Run">
      <arg name="step" type="s" direction="in"/>
    </method>
    <method name="SetState">
      <arg name="version" type="u" direction="in"/>
      <arg name="allocated" type="i" direction="in"/>
      <arg name="requested" type="i" direction="in"/>
      <arg name="stable" type="b" direction="in"/>
    </method>
    <method name="EmitPoeStable">
      <arg name="deciwatts" type="i" direction="in"/>
    </method>
    <method name="FailNext">
      <arg name="method" type="s" direction="in"/>
      <arg name="message" type="s" direction="in"/>
    </method>
    <method name="GetStats">
      <arg name="set_calls" type="u" direction="out"/>
      <arg name="last_request" type="i" direction="out"/>
      <arg name="get_calls" type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// Owned by its GLib source and deleted through free_timed_step when that source goes, whether it
// fired or was removed. The id lets the callback strike itself off the list of pending sources.
struct TimedStep {
	Service *service;
	Step step;
	std::string text;
	guint id = 0;
};

// The outcome is settled when the call arrives, so later fail or ok steps don't alter it. A
// successful GetPoeInfo still reads the state as it stands when the timer fires.
struct LateReply {
	Service *service;
	GDBusMethodInvocation *invocation;  // owned until the reply is sent
	Method method;
	bool fail;
	std::string message;
	guint id = 0;
};

void on_method_call(GDBusConnection *, const char *, const char *, const char *interface,
		    const char *method, GVariant *parameters, GDBusMethodInvocation *invocation,
		    gpointer user_data) noexcept
{
	static_cast<Service *>(user_data)->handle_call(interface, method, parameters, invocation);
}

void on_name_acquired(GDBusConnection *, const char *, gpointer user_data) noexcept
{
	static_cast<Service *>(user_data)->name_acquired();
}

void on_name_lost(GDBusConnection *, const char *, gpointer user_data) noexcept
{
	static_cast<Service *>(user_data)->name_lost();
}

gboolean on_timed_step(gpointer data) noexcept
{
	auto *timed = static_cast<TimedStep *>(data);
	// The source ends when this callback returns, so its id leaves the list first; otherwise the
	// destructor would try to remove a source that no longer exists.
	timed->service->forget_source(timed->id);
	Step step = timed->step;
	// With its time still set, the step would make run arm another timer instead of executing it.
	step.at_ms = -1;
	timed->service->run(step, timed->text);
	return G_SOURCE_REMOVE;
}

void free_timed_step(gpointer data) noexcept
{
	delete static_cast<TimedStep *>(data);
}

gboolean on_late_reply(gpointer data) noexcept
{
	auto *late = static_cast<LateReply *>(data);
	late->service->forget_source(late->id);
	// Sending the reply gives the invocation away. The pointer is cleared first so that
	// free_late_reply, which runs afterwards, doesn't release it a second time.
	late->service->finish_reply(std::exchange(late->invocation, nullptr), late->method,
				    late->fail, late->message);
	return G_SOURCE_REMOVE;
}

void free_late_reply(gpointer data) noexcept
{
	auto *late = static_cast<LateReply *>(data);
	if (late->invocation)  // never answered: the process is going away
		g_object_unref(late->invocation);
	delete late;
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

}  // namespace

void print_event(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	(void)std::vprintf(format, args);
	va_end(args);
	(void)std::putchar('\n');
	(void)std::fflush(stdout);
}

Service::Service(GDBusConnection *connection, GMainLoop *loop)
	: connection_(G_DBUS_CONNECTION(g_object_ref(connection))), loop_(g_main_loop_ref(loop))
{
}

Service::~Service()
{
	// Pending timers go first because they point at this object; removing one also frees its data
	// and drops an unanswered invocation. The connection is released last, as giving up the name
	// and unregistering still need it.
	for (const guint id : std::vector<guint>(sources_))
		(void)g_source_remove(id);
	if (owner_id_)
		g_bus_unown_name(owner_id_);
	for (const guint id : registrations_)
		(void)g_dbus_connection_unregister_object(connection_, id);
	g_main_loop_unref(loop_);
	g_object_unref(connection_);
}

void Service::add_start_step(const Step &step, std::string_view text)
{
	// A step marked "at 0s" has time 0, not -1, so it too waits for the name, while "version 3"
	// takes effect here.
	if (step.at_ms < 0)
		run(step, text);
	else
		timed_start_steps_.emplace_back(step, std::string(text));
}

bool Service::start(std::string *error)
{
	g_autoptr(GError) local_error = nullptr;
	g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, &local_error);
	if (!node) {
		*error = local_error->message;
		return false;
	}
	// Both interfaces are registered before the name is requested, so a client that sees the name
	// finds them there. If the second fails, the first id is already recorded and the destructor
	// undoes it.
	for (const char *name : {kInterface, kControlInterface}) {
		const guint id = g_dbus_connection_register_object(
			connection_, kObjectPath, g_dbus_node_info_lookup_interface(node, name),
			&kVTable, this, nullptr, &local_error);
		if (!id) {
			*error = local_error->message;
			return false;
		}
		registrations_.push_back(id);
	}
	// With queueing off, a name that already has an owner leads to name_lost and exit code 1
	// instead of a wait. The outcome arrives later, through the main loop.
	owner_id_ = g_bus_own_name_on_connection(connection_, kBusName,
						 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
						 on_name_acquired, on_name_lost, this, nullptr);
	return true;
}

void Service::name_acquired()
{
	print_event("ready %s", g_dbus_connection_get_unique_name(connection_));
	// Delays count from this moment: "at 2s stable on" fires 2000 ms after the ready line.
	// Clearing the list keeps a second acquisition from arming the same steps again.
	for (const auto &[step, text] : timed_start_steps_)
		schedule(step, text, static_cast<guint>(step.at_ms));
	timed_start_steps_.clear();
}

void Service::name_lost()
{
	print_event("name-lost %s", kBusName);
	quit(1);
}

void Service::quit(int code)
{
	// The highest code wins, so a quit step that runs after the name was lost leaves the exit code
	// at 1.
	if (code > exit_code_)
		exit_code_ = code;
	g_main_loop_quit(loop_);
}

void Service::forget_source(guint id)
{
	std::erase(sources_, id);
}

void Service::run(const Step &step, std::string_view text)
{
	if (step.at_ms >= 0) {
		schedule(step, text, static_cast<guint>(step.at_ms));
		return;
	}
	if (!text.empty())
		print_event("step %.*s", static_cast<int>(text.size()), text.data());
	execute(step);
}

void Service::schedule(const Step &step, std::string_view text, guint delay_ms)
{
	auto *timed = new TimedStep{this, step, std::string(text)};
	timed->id = g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, on_timed_step, timed,
				       free_timed_step);
	sources_.push_back(timed->id);
	if (!text.empty())
		print_event("scheduled %.*s", static_cast<int>(text.size()), text.data());
}

void Service::execute(const Step &step)
{
	Fault &fault = step.method == Method::Get ? state_.get : state_.set;
	switch (step.command) {
	case Command::Version:
		state_.version = static_cast<guint32>(step.number);
		print_state();
		break;
	case Command::Allocate:
		allocate(static_cast<gint32>(step.number));
		break;
	case Command::AllocateAfterGet:
		state_.allocate_after_get = static_cast<gint32>(step.number);
		break;
	case Command::Allocation:
		state_.allocated = static_cast<gint32>(step.number);
		print_state();
		break;
	case Command::Requested:
		state_.requested = static_cast<gint32>(step.number);
		print_state();
		break;
	case Command::Stable:
		state_.stable = step.number != 0;
		print_state();
		break;
	case Command::Emit:
		emit(g_variant_new("(i)", static_cast<gint32>(step.number)));
		break;
	case Command::EmitRaw: {
		// parse_arguments has already accepted this text as a tuple. The parser returns a full
		// reference, which emit doesn't take over, so it is released at the end of this block.
		g_autoptr(GVariant) body =
			g_variant_parse(nullptr, step.text.c_str(), nullptr, nullptr, nullptr);
		emit(body);
		break;
	}
	case Command::ReplyRaw:
		state_.raw_reply = step.text;
		break;
	case Command::Fail:
		fault.always = true;
		fault.always_message = step.text;
		break;
	case Command::FailOnce:
		fault.once = true;
		fault.once_message = step.text;
		break;
	case Command::Ok:
		// Both kinds of failure are lifted, but a delay stays until a delay step sets it to 0.
		fault.always = false;
		fault.once = false;
		break;
	case Command::Delay:
		fault.delay_ms = static_cast<guint>(step.number);
		break;
	case Command::Quit:
		print_event("quit");
		quit(0);
		break;
	}
}

void Service::allocate(gint32 deciwatts)
{
	state_.allocated = deciwatts;
	print_state();
	emit(g_variant_new("(i)", state_.allocated));
}

void Service::print_state() const
{
	print_event("state version=%u allocated=%d requested=%d stable=%s", state_.version,
		    state_.allocated, state_.requested, state_.stable ? "true" : "false");
}

void Service::emit(GVariant *body)
{
	// Said before it is sent: a reader of both the simulator's and the
	// plugin's host's output then always sees the signal before what it
	// caused.
	g_autofree char *text = g_variant_print(body, FALSE);
	print_event("signal PoeStable %s", text);
	g_autoptr(GError) error = nullptr;
	if (!g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kInterface,
					   "PoeStable", body, &error))
		print_event("error PoeStable %s", error->message);
}

void Service::handle_call(const char *interface, const char *method, GVariant *parameters,
			  GDBusMethodInvocation *invocation)
{
	// GDBus has checked the method name and argument types against the introspection text before
	// this runs, so the else branch below can only be GetPoeInfo and g_variant_get can unpack
	// without further checks.
	if (g_strcmp0(interface, kInterface) == 0) {
		if (g_strcmp0(method, "SetPoeRequested") == 0) {
			gint32 request = 0;
			g_variant_get(parameters, "(i)", &request);
			++state_.set_calls;
			state_.last_request = request;
			print_event("call SetPoeRequested %d", request);
			answer(invocation, Method::Set);
		} else {
			++state_.get_calls;
			print_event("call GetPoeInfo");
			answer(invocation, Method::Get);
		}
		return;
	}

	if (g_strcmp0(method, "Run") == 0) {
		const char *text = nullptr;
		g_variant_get(parameters, "(&s)", &text);
		std::string error;
		const auto step = parse_step(text, &error);
		// No step and no error means a blank line or a comment, which gets the ordinary empty
		// reply.
		if (!step && !error.empty()) {
			g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
							      G_DBUS_ERROR_INVALID_ARGS, "%s",
							      error.c_str());
			return;
		}
		if (step)
			run(*step, text);
	} else if (g_strcmp0(method, "SetState") == 0) {
		// g_variant_get writes an int-sized gboolean, so the value can't be stored straight into
		// the bool field.
		gboolean stable = FALSE;
		g_variant_get(parameters, "(uiib)", &state_.version, &state_.allocated,
			      &state_.requested, &stable);
		state_.stable = stable;
		print_state();
	} else if (g_strcmp0(method, "EmitPoeStable") == 0) {
		gint32 value = 0;
		g_variant_get(parameters, "(i)", &value);
		emit(g_variant_new("(i)", value));
	} else if (g_strcmp0(method, "FailNext") == 0) {
		const char *name = nullptr;
		const char *message = nullptr;
		g_variant_get(parameters, "(&s&s)", &name, &message);
		std::string error;
		// Building a step line reuses the parser's checks and default message: "get" and "boom"
		// become "fail-once get boom".
		const auto step = parse_step(std::string("fail-once ") + name + " " + message,
					     &error);
		if (!step) {
			g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
							      G_DBUS_ERROR_INVALID_ARGS,
							      "method must be get or set");
			return;
		}
		execute(*step);
	} else if (g_strcmp0(method, "GetStats") == 0) {
		g_dbus_method_invocation_return_value(
			invocation, g_variant_new("(uiu)", state_.set_calls, state_.last_request,
						  state_.get_calls));
		return;
	}
	g_dbus_method_invocation_return_value(invocation, nullptr);
}

void Service::answer(GDBusMethodInvocation *invocation, Method method)
{
	Fault &fault = method == Method::Get ? state_.get : state_.set;
	bool fail = false;
	std::string message;
	// A one-time failure goes before a standing one and is used up on arrival: after "fail set b"
	// and "fail-once set a", the next call fails with a and later ones with b.
	if (fault.once) {
		fail = true;
		fault.once = false;
		message = fault.once_message;
	} else if (fault.always) {
		fail = true;
		message = fault.always_message;
	}
	if (fault.delay_ms == 0) {
		finish_reply(invocation, method, fail, message);
		return;
	}
	// The invocation now belongs to the late reply. Its delay is fixed here, so a later delay step
	// doesn't move it.
	auto *late = new LateReply{this, invocation, method, fail, message};
	late->id = g_timeout_add_full(G_PRIORITY_DEFAULT, fault.delay_ms, on_late_reply, late,
				      free_late_reply);
	sources_.push_back(late->id);
}

void Service::finish_reply(GDBusMethodInvocation *invocation, Method method, bool fail,
			   const std::string &message)
{
	// The pending allocation is emptied before it is used, so it fires once; an error reply uses
	// it up as well.
	if (method == Method::Get) {
		reply_poe_info(invocation, fail, message);
		// In the same dispatch: the signal leaves right behind the reply.
		if (const auto deciwatts = std::exchange(state_.allocate_after_get, std::nullopt))
			allocate(*deciwatts);
		return;
	}
	const char *name = method_name(method);
	if (fail) {
		print_event("error %s %s: %s", name, kFailedError, message.c_str());
		g_dbus_method_invocation_return_dbus_error(invocation, kFailedError,
							   message.c_str());
		return;
	}
	// Reached only on success, so a failed call leaves the requested power as it was.
	state_.requested = state_.last_request;
	print_event("reply SetPoeRequested");
	print_state();
	g_dbus_method_invocation_return_value(invocation, nullptr);
}

void Service::reply_poe_info(GDBusMethodInvocation *invocation, bool fail,
			     const std::string &message)
{
	if (fail) {
		print_event("error GetPoeInfo %s: %s", kFailedError, message.c_str());
		g_dbus_method_invocation_return_dbus_error(invocation, kFailedError,
							   message.c_str());
		return;
	}
	if (state_.raw_reply.empty()) {
		// With version 2, 255 allocated, 300 requested and stable on, the printed body is (true,
		// 2, 255, 300, true, 0). It is printed before the return call takes over the floating
		// value.
		GVariant *body = g_variant_new("(buiibi)", TRUE, state_.version, state_.allocated,
					       state_.requested, state_.stable, 0);
		g_autofree char *text = g_variant_print(body, FALSE);
		print_event("reply GetPoeInfo %s", text);
		g_dbus_method_invocation_return_value(invocation, body);
		return;
	}
	// A body of the wrong type on purpose: the invocation would refuse it
	// against the introspection data, so the reply is sent by hand.
	g_autoptr(GDBusMessage) reply =
		g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
	g_autoptr(GVariant) body = g_variant_parse(nullptr, state_.raw_reply.c_str(), nullptr,
						   nullptr, nullptr);
	g_autofree char *text = g_variant_print(body, FALSE);
	g_dbus_message_set_body(reply, body);
	g_autoptr(GError) error = nullptr;
	if (g_dbus_connection_send_message(connection_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
					   nullptr, &error))
		print_event("reply GetPoeInfo %s", text);
	else
		print_event("error GetPoeInfo %s", error->message);
	// The return functions consume the invocation, but sending a message by hand doesn't, so the
	// reference is dropped here.
	g_object_unref(invocation);
}

}  // namespace sim
