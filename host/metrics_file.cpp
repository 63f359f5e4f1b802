/*
 * Renders a snapshot as metrics text and swaps it into the configured path, logging only when
 * writing starts to fail or recovers.
 */
#include "metrics_file.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "metrics.h"

namespace host {

void MetricsFile::write(const StatusSnapshot &snapshot)
{
	if (path_.empty())
		return;
	const std::string error = replace_file(path_, metrics_text(snapshot));
	if (!error.empty() && !failing_)
		log_msg(LOG_WARNING, "%s; no metrics until it works again", error.c_str());
	else if (error.empty() && failing_)
		log_msg(LOG_INFO, "metrics written to %s again", path_.c_str());
	failing_ = !error.empty();
}

void MetricsFile::remove()
{
	// ENOENT is no failure: the file may never have been written, or is already gone.
	if (!path_.empty() && g_unlink(path_.c_str()) != 0 && errno != ENOENT)
		log_msg(LOG_WARNING, "cannot remove %s: %s", path_.c_str(), std::strerror(errno));
}

}  // namespace host
