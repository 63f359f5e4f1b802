// Every syslog message of the code under test, with its level. The capture
// interposes syslog and its fortified and va_list forms, so it sees the
// plugin's messages whether it is linked in or loaded with dlopen (the test
// executable must then export its symbols).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace test {

struct LogLine {
	int level;
	std::string text;
	bool operator==(const LogLine &) const = default;
};

std::vector<LogLine> captured_log();
void clear_log();
// Echo each message to stderr as it is captured (for debugging a test).
void echo_log(bool on);
// Off: each message is still formatted as syslog would format it, then
// dropped (a benchmark measures the plugin, not a growing list, and leaves
// nothing in the machine's log).
void keep_log(bool on);

inline std::ostream &operator<<(std::ostream &out, const LogLine &line)
{
	return out << "{" << line.level << ", \"" << line.text << "\"}";
}

}  // namespace test
