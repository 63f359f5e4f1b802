// Appending one entry to the bounded negotiation log.
#pragma once

namespace poe::history {

// Appends "<type>\t<received_power>\t<local time>" by a durable replacement
// of the log, keeping the 40 newest earlier entries. 1 when the new log is
// in place and the directory synced; 0 otherwise (logged).
int negotiation_log_append(const char *negotiation_type) noexcept;

}  // namespace poe::history
