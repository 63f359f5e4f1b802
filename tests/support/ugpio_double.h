// A scripted libugpio for unit tests: pins appear on first request, hold a
// level the test sets, and can be told to fail any step.
#pragma once

#include <string>
#include <vector>

namespace ugpio_double {

struct Pin {
	int level = 0;
	bool fail_request = false;
	bool fail_open = false;
	bool fail_input = false;
	bool fail_output = false;
};

struct Call {
	std::string op;   // "request", "request_named", "full_open", ...
	std::string pin;  // the number as text, or the name
	int arg = 0;      // second argument of request / direction_output
};

void reset();
Pin &number(int gpio);
Pin &named(const std::string &name);
const std::vector<Call> &calls();
std::vector<std::string> ops();  // just the op names, in order
int live_handles();              // requested and not yet freed

}  // namespace ugpio_double
