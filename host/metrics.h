// The host's state as Prometheus metrics, in the text format that
// node_exporter's textfile collector reads, and the write that replaces the
// file a collector may be reading at the same moment.
#pragma once

#include <string>
#include <string_view>

#include "status_format.h"

namespace host {

// A label value between double quotes: backslash, double quote and newline
// escaped, bytes that are not UTF-8 as U+FFFD (a collector refuses the
// whole file for one bad label).
std::string metric_label_value(std::string_view text);

// A sample value: the shortest text that reads back to the same double,
// NaN, +Inf or -Inf.
std::string metric_value(double value);

// Every metric with its HELP and TYPE; the budget only once one was handed
// over.
std::string metrics_text(const StatusSnapshot &snapshot);

// Replaces `path` by a file holding `text`, readable by all: written to a
// new file in the same directory and renamed over it, so that a reader sees
// the old content or the new, never a part. Not synced: the next event
// writes it again, and a camera's flash is spared a sync per change. Empty
// on success, else what failed.
std::string replace_file(const std::string &path, std::string_view text);

}  // namespace host
