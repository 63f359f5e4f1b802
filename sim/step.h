// One step of the simulator's timeline: "[at <time>] <command> [arguments]".
// The same text comes from a scenario file, the command line, standard input
// or the control interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

enum class Command {
	Version,     // version <N>: GetPoeInfo field 2
	Allocate,    // allocate <watts>: field 3, then PoeStable with it
	Allocation,  // allocation <watts>: field 3 only
	AllocateAfterGet,  // allocate-after-get <watts>: allocate, right after the next GetPoeInfo reply
	Requested,   // requested <watts>: field 4
	Stable,      // stable on|off: field 5
	Emit,        // emit <deciwatts>: PoeStable with this value, state unchanged
	EmitRaw,     // emit-raw <gvariant>: PoeStable with any body
	ReplyRaw,    // reply-raw <gvariant>|off: GetPoeInfo replies with this body
	Fail,        // fail get|set [message]: every call fails
	FailOnce,    // fail-once get|set [message]: the next call fails
	Ok,          // ok get|set: calls succeed again
	Delay,       // delay get|set <ms>: replies that much later
	Quit,        // quit: release the name and exit 0
};

enum class Method { Get, Set };  // GetPoeInfo, SetPoeRequested

struct Step {
	int64_t at_ms = -1;  // -1: at once
	Command command = Command::Quit;
	Method method = Method::Get;
	int64_t number = 0;  // deciwatts, version, milliseconds; on/off as 1/0
	std::string text;    // failure message, GVariant text; empty for "off"
};

// Parses one step. Blank lines and lines starting with '#' give no step and
// no error; on a bad line, *error says what is wrong.
std::optional<Step> parse_step(std::string_view line, std::string *error);

const char *method_name(Method method);

}  // namespace sim
