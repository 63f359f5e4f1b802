/*
 * Renders a status snapshot as Prometheus text and, separately, replaces a file so that a reader
 * finds the old content or the new, never a part. metrics_text() builds the whole text in memory,
 * one add_metric() call a gauge, with numbers passed through sample() and the message through
 * metric_label_value(). replace_file() writes a temporary file in the target's own directory, then
 * renames it over the target. Its result is an error message, empty on success.
 */
#include "metrics.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace host {
namespace {

// `sample` is all that follows the name, its leading space or label set included: " 3" gives
// "poe_hardware_class 3".
void add_metric(std::string *out, const char *name, const char *help, std::string_view sample)
{
	out->append("# HELP ").append(name).append(" ").append(help).append("\n");
	out->append("# TYPE ").append(name).append(" gauge\n");
	out->append(name).append(sample).append("\n");
}

// Appended piece by piece: GCC 12 in Release sees a false overlap
// (-Wrestrict) in a literal plus a temporary string.
std::string sample(double value)
{
	std::string text = " ";
	return text.append(metric_value(value));
}

std::string sample(int value)
{
	std::string text = " ";
	return text.append(std::to_string(value));
}

// The descriptor of the new file, closed at most once.
class NewFile {
public:
	explicit NewFile(int fd) : fd_(fd) {}
	~NewFile()
	{
		if (fd_ >= 0)
			(void)close(fd_);
	}
	NewFile(const NewFile &) = delete;
	NewFile &operator=(const NewFile &) = delete;

	int fd() const { return fd_; }
	// Gives up the descriptor before closing it, so that the destructor cannot close the same
	// number again, even when close() fails.
	bool close_now()
	{
		const int fd = fd_;
		fd_ = -1;
		return close(fd) == 0;
	}

private:
	int fd_;
};

bool write_all(int fd, std::string_view text)
{
	while (!text.empty()) {
		// May take only part of the text: if 60 of 100 bytes go out, the next round writes the
		// other 40.
		const ssize_t n = write(fd, text.data(), text.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		text.remove_prefix(static_cast<size_t>(n));
	}
	return true;
}

std::string failure(const std::string &what, const std::string &path, int error)
{
	return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

std::string metric_label_value(std::string_view text)
{
	// U+FFFD itself for a byte that is not UTF-8: node_exporter rejects the
	// whole file over one.
	return quoted_utf8(text, "\xef\xbf\xbd", [](std::string *out, unsigned char byte) {
		switch (byte) {
		case '\\': *out += "\\\\"; break;
		case '"': *out += "\\\""; break;
		case '\n': *out += "\\n"; break;
		default: *out += static_cast<char>(byte);
		}
	});
}

std::string metric_value(double value)
{
	if (std::isnan(value))
		return "NaN";
	// std::isinf() does not tell the sign, so the comparison picks it.
	if (std::isinf(value))
		return value < 0 ? "-Inf" : "+Inf";
	return format_watts(value);
}

std::string metrics_text(const StatusSnapshot &s)
{
	std::string out;
	// Left out while no budget is known, since a 0 would read as a real budget.
	if (s.extra_power)
		add_metric(&out, "poe_extra_power_watts",
			   "Power the plugin last handed the host beyond the camera's idle power.",
			   sample(*s.extra_power));
	add_metric(&out, "poe_received_power_watts",
		   "Power the camera may draw; not above 0 while unknown.",
		   sample(s.received_power));
	add_metric(&out, "poe_requested_power_watts",
		   "Power the camera asks for; below 0 when it asks for none.",
		   sample(s.requested_power));
	add_metric(&out, "poe_hardware_class",
		   "PoE class the hardware negotiated; -1 while not determined.",
		   sample(s.hw_class));
	add_metric(&out, "poe_lldp_class",
		   "PoE class of the LLDP allocation; -1 while there is none.",
		   sample(s.lldp_class));
	add_metric(&out, "poe_current_class",
		   "PoE class in force: the LLDP class, else the hardware class.",
		   sample(s.current_class));
	add_metric(&out, "poe_power_status",
		   "0: the request is met; 1: short of it, but at least what was asked over"
		   " LLDP and above 13 W; 2: otherwise short.",
		   sample(s.power_status));
	add_metric(&out, "poe_negotiation_log_entries",
		   "Entries in the negotiation history.", sample(s.negotiation_counter));
	// Strictly below: 12.9 W for a request of 13.0 W gives 1, equal values give 0.
	add_metric(&out, "poe_below_request",
		   "1 while the received power is below the requested power, else 0.",
		   sample(s.received_power < s.requested_power ? 1 : 0));
	// A sample's value can only be a number, so the message travels as a label and the value stays
	// 1.
	add_metric(&out, "poe_shortfall_info",
		   "The configured message for the power shortfall; empty when none applies.",
		   "{message=" + metric_label_value(s.shortfall) + "} 1");
	return out;
}

std::string replace_file(const std::string &path, std::string_view text)
{
	g_autofree char *dir = g_path_get_dirname(path.c_str());
	g_autofree char *base = g_path_get_basename(path.c_str());
	// A hidden name without the collector's ".prom" ending: never read.
	g_autofree char *temp = g_strdup_printf("%s/.%s.XXXXXX", dir, base);
	// Fills in the X's of `temp`, which names the real file from here on.
	NewFile file(g_mkstemp_full(temp, O_WRONLY | O_CLOEXEC, 0644));
	if (file.fd() < 0)
		return failure("cannot create a file beside", path, errno);
	int error = 0;
	// The collector runs as another account; the umask must not hide it.
	if (fchmod(file.fd(), 0644) != 0 || !write_all(file.fd(), text)) {
		// Saved before the unlink, which may overwrite errno.
		error = errno;
		(void)g_unlink(temp);
		return failure("cannot write", temp, error);
	}
	// Closed before the rename, because some file systems report a failed write only here; the old
	// file then stays in place.
	if (!file.close_now()) {
		error = errno;
		(void)g_unlink(temp);
		return failure("cannot write", temp, error);
	}
	if (g_rename(temp, path.c_str()) != 0) {
		error = errno;
		(void)g_unlink(temp);
		return failure("cannot rename " + std::string(temp) + " to", path, error);
	}
	return {};
}

}  // namespace host
