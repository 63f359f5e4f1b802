// Appending one entry to the bounded negotiation log.
#pragma once

namespace poe::history {

// Appends "<type>\t<received_power>\t<local time>" by a durable replacement
// of the log, keeping the 40 newest earlier entries, and logs a summary
// naming both powers. 1 when the new log is in place and the directory
// synced; 0 otherwise (logged).
int negotiation_log_append(const char *negotiation_type, double requested_power,
			   double received_power) noexcept;

}  // namespace poe::history
