// Runs history_store_child and reads its report: a start or an append in a
// process of its own, so that one that blocks or dies fails a test instead
// of hanging or ending the suite.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "history_fixture.h"

namespace test {

struct ChildReport {
	bool reported = false;  // a complete report, then a clean exit
	bool in_time = false;   // the call returned before the deadline
	int signal = 0;         // that ended the child, if any
	int result = -1;
	int fds = 0;  // descriptors it kept open across the call
	int counter = -1;
	long usual_kib = -1;     // peak growth over the small store
	long measured_kib = -1;  // and over the store
	Log messages;
};

class StoreChild {
public:
	explicit StoreChild(const std::vector<std::string> &args);

	// Waits (bounded) for the child to say `byte`.
	bool await(char byte, std::chrono::milliseconds limit);
	// Lets an append go on.
	bool go();
	// Waits until the report is in or `limit` has passed, then kills the
	// child if it still runs.
	ChildReport finish(std::chrono::milliseconds limit);

private:
	ChildProcess child_;
};

}  // namespace test
