// The metrics file of --metrics-file, kept current by the host: written on
// every budget and every status, removed when the host stops, so that a
// stopped host leaves no figures that look current.
#pragma once

#include <string>

#include "status_format.h"

namespace host {

class MetricsFile {
public:
	// No path, or an empty one: no file.
	void set_path(const char *path) { path_ = path ? path : ""; }
	// A failure is logged once, and the return once it works again: the
	// host goes on managing the power either way.
	void write(const StatusSnapshot &snapshot);
	void remove();

private:
	std::string path_;
	bool failing_ = false;
};

}  // namespace host
