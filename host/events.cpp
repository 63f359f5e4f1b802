/*
 * Turns each host event into a line of JSON or plain text, as set_json() chose, and sends it
 * through print(), which alone touches standard output and stays silent after its first failure.
 */
#include "events.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log.h"

namespace host {

void EventOutput::budget(double extra_power)
{
	print(json_ ? budget_json(extra_power) : budget_line(extra_power));
}

void EventOutput::status(std::string_view kind, const StatusSnapshot &snapshot)
{
	print(json_ ? status_json(kind, snapshot) : status_line(kind, snapshot));
}

void EventOutput::link()
{
	print(json_ ? link_json() : link_line());
}

void EventOutput::reload(std::string_view cause)
{
	print(json_ ? reload_json(cause) : reload_line(cause));
}

void EventOutput::idle()
{
	print(json_ ? idle_json() : idle_line());
}

void EventOutput::print(const std::string &text)
{
	if (lost_)
		return;
	// Flushed for each event, so that a reader on a pipe gets it at once and a write error shows
	// here.
	if (std::fputs(text.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF ||
	    std::fflush(stdout) != 0) {
		const int error = errno;
		lost_ = true;
		log_msg(LOG_WARNING, "cannot write to standard output (%s); no more events",
			std::strerror(error));
	}
}

}  // namespace host
