// The log is the service user's to fill. One of hundreds of megabytes, of
// one line or of many, is counted at start and copied in an append with the
// results a small one gets, and without growing the host: the peak of its
// resident memory stays within a few hundred KiB of what the same calls on a
// small log take.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "history_fixture.h"
#include "named_case.h"
#include "store_child_run.h"

namespace {

using namespace std::chrono_literals;
using test::Log;

// 300 MiB, or POE_BIG_LOG_MIB from the environment where disk or time is
// short (it takes about a second natively and under qemu, 16 s under
// valgrind).
off_t big_log_mib()
{
	const char *mib = std::getenv("POE_BIG_LOG_MIB");
	return mib && std::atol(mib) > 0 ? std::atol(mib) : 300;
}
const off_t kBigLog = big_log_mib() << 20;
constexpr long kSlackKiB = 256;
constexpr auto kLimit = 600s;  // only against a hang: no figure of time here
// As in an entry, padded: under 255 bytes, so that the trimming copy reads
// one piece a line.
constexpr std::size_t kLineLength = 100;

enum class Shape { OneLine, ManyLines };
enum class Call { Start, Append };

struct Case {
	const char *name;
	Shape shape;
	Call call;
};

using test::PrintTo;

class BigLog : public test::HistoryTest, public testing::WithParamInterface<Case> {
protected:
	void SetUp() override
	{
		HistoryTest::SetUp();
		const std::string attribute = dir_.write("class", "4\n");
		config_ = config("PowerClassPath=" + attribute +
				 "\nRequestedPower=25.5\nUseLLDP=false\n");
		ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
		ASSERT_EQ(mkdir(small_store().c_str(), 0755), 0);
	}

	std::string small_store() const { return dir_.file("small"); }

	// One line of NUL bytes and a newline, as a sparse file.
	static void write_one_line(const std::string &path, off_t size)
	{
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(ftruncate(fd, size - 1), 0);
		EXPECT_EQ(pwrite(fd, "\n", 1, size - 1), 1);
		close(fd);
	}

	// Lines of kLineLength bytes, then `tail`; the number of lines.
	static long write_many_lines(const std::string &path, off_t size, const std::string &tail)
	{
		std::string line(kLineLength - 1, 'x');
		line += '\n';
		std::string block;
		while (block.size() < (1u << 20))
			block += line;
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		EXPECT_GE(fd, 0);
		const off_t body = size - static_cast<off_t>(tail.size());
		long lines = 0;
		for (off_t written = 0; written < body;) {
			const std::size_t n = static_cast<std::size_t>(
				std::min<off_t>(static_cast<off_t>(block.size()), body - written));
			const std::size_t whole = n - n % kLineLength;
			EXPECT_EQ(write(fd, block.data(), whole), static_cast<ssize_t>(whole));
			written += static_cast<off_t>(whole);
			lines += static_cast<long>(whole / kLineLength);
			if (whole == 0)
				break;
		}
		EXPECT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
		close(fd);
		return lines + test::count_lines(tail);
	}

	std::string config_;
};

// What the many-lines log ends with: 41 entries, of which an append keeps the
// last 40 (the lines before them no entry could be).
const std::string kTail = test::HistoryTest::numbered_entries(1, 41);

TEST_P(BigLog, CountedAndCopiedInPieces)
{
	const Case &c = GetParam();
	const std::string log = store_dir() + "/negotiation_log";
	const std::string small_log = small_store() + "/negotiation_log";
	long lines = 0;
	if (c.shape == Shape::OneLine) {
		write_one_line(log, kBigLog);
		write_one_line(small_log, 4096 * 3);
		lines = 1;
	} else {
		lines = write_many_lines(log, kBigLog, kTail);
		write_many_lines(small_log, 100 * kLineLength, kTail);  // trimmed as well
	}

	struct stat st{};
	ASSERT_EQ(stat(log.c_str(), &st), 0);
	const off_t size = st.st_size;

	test::StoreChild child({c.call == Call::Start ? "start-memory" : "append-memory",
				store_dir(), config_, test::current_user_name(), small_store()});
	ASSERT_TRUE(child.await('R', 30000ms));
	const test::ChildReport report = child.finish(kLimit);
	ASSERT_EQ(report.signal, 0) << strsignal(report.signal);
	ASSERT_TRUE(report.reported);

	EXPECT_EQ(report.result, 1);
	const char *summary = "Requested 25.5 W, Received 25.5 W, Negotiation type: SW";
	Log messages{{7, "hw_poe_class from fs = 4"}};
	if (c.call == Call::Append && c.shape == Shape::ManyLines) {
		// The lines of x before the tail, dropped together.
		const long dropped = lines - 41;
		messages.push_back({4, "Dropped from " + log + " while trimming: " +
					       std::to_string(dropped) + " line(s), " +
					       std::to_string(dropped * static_cast<long>(kLineLength)) +
					       " bytes, that no entry could be"});
	}
	if (c.call == Call::Append)
		messages.push_back({4, summary});
	EXPECT_EQ(report.messages, messages);
	const std::string entry = HistoryTest::entry("SW", "25.5");
	ASSERT_EQ(stat(log.c_str(), &st), 0);
	if (c.call == Call::Start) {
		EXPECT_EQ(report.counter, lines);
		EXPECT_EQ(st.st_size, size) << "left as it was";
	} else if (c.shape == Shape::OneLine) {
		// Below the bound: the whole line, then the entry.
		EXPECT_EQ(report.counter, 2);
		EXPECT_EQ(st.st_size, kBigLog + static_cast<off_t>(entry.size()));
		const int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		std::string piece(1 << 20, '\1');
		const std::string zeros(piece.size(), '\0');
		bool all_zero = true;
		for (off_t at = 0; at < kBigLog - 1; at += static_cast<off_t>(piece.size())) {
			const std::size_t want = static_cast<std::size_t>(
				std::min<off_t>(static_cast<off_t>(piece.size()), kBigLog - 1 - at));
			all_zero = all_zero && pread(fd, piece.data(), want, at) ==
						       static_cast<ssize_t>(want) &&
				   std::memcmp(piece.data(), zeros.data(), want) == 0;
		}
		std::string end(1 + entry.size(), '\0');
		EXPECT_EQ(pread(fd, end.data(), end.size(), kBigLog - 1),
			  static_cast<ssize_t>(end.size()));
		close(fd);
		EXPECT_TRUE(all_zero);
		EXPECT_EQ(end, "\n" + entry);
	} else {
		// Trimming: the 40 newest lines, then the entry.
		EXPECT_EQ(report.counter, 41);
		EXPECT_EQ(test::read_file(log), kTail.substr(kTail.find('\n') + 1) + entry);
	}

	RecordProperty("usual_kib", std::to_string(report.usual_kib));
	RecordProperty("big_log_kib", std::to_string(report.measured_kib));
	EXPECT_GE(report.usual_kib, 0);
	EXPECT_LE(report.measured_kib, report.usual_kib + kSlackKiB)
		<< "peak growth of resident memory, KiB, over a " << (kBigLog >> 20)
		<< " MiB log against a small one";
}

INSTANTIATE_TEST_SUITE_P(
	Store, BigLog,
	testing::Values(Case{"OneLineAtStart", Shape::OneLine, Call::Start},
			Case{"OneLineInAnAppend", Shape::OneLine, Call::Append},
			Case{"ManyLinesAtStart", Shape::ManyLines, Call::Start},
			Case{"ManyLinesInAnAppend", Shape::ManyLines, Call::Append}),
	test::case_name);

}  // namespace
