// Where a table comes from: a FIFO with or without a writer, a device that
// never ends, and the limits on a line and on the whole input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <kelvra/portfolio/market_data/table.hpp>
#include <string>
#include <thread>

#include "tests/support/temporary_folder.hpp"

namespace {

using namespace kelvra::portfolio;

const kelvra::testing::TemporaryFolder& folder() {
  static const kelvra::testing::TemporaryFolder folder("kelvra-source");
  return folder;
}

std::string make_fifo(const std::string& name) {
  const std::string path = (folder().path() / name).string();
  if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
  return path;
}

// The message and fault of what read_table throws, "" when it throws
// nothing.
std::pair<std::string, TableFault> failure(const std::string& path,
                                           const InputLimits& limits = {}) {
  try {
    read_table(path, RowLabels::first_column, limits);
  } catch (const TableError& error) {
    return {error.what(), error.fault()};
  }
  return {"", TableFault::content};
}

TEST(ReadTable, ReadsAFifoOnceItsWriterCloses) {
  const std::string path = make_fifo("with_writer.csv");
  const std::string text = "date,a\n2024-01-01,1\n2024-01-02,2.5\n";
  // The data waits in the FIFO behind a writer that stays open until the
  // reader has taken it all, so neither side can miss the other.
  const int both = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(both, 0);
  ASSERT_EQ(::write(both, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  const int writer = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(both);
  std::future<Table> table =
      std::async(std::launch::async, [&path] { return read_table(path); });
  for (int unread = 1; unread > 0;) {
    ASSERT_EQ(::ioctl(writer, FIONREAD, &unread), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(writer);
  const Table read = table.get();
  EXPECT_EQ(read.values.col(0), (Eigen::VectorXd(2) << 1, 2.5).finished());
}

TEST(ReadTable, AFifoWithoutAWriterReadsAsBlank) {
  const std::string path = make_fifo("no_writer.csv");
  EXPECT_EQ(failure(path).first, path + ": no header row: the file is blank");
}

TEST(ReadTable, EndsAtTheLimitsWithAMessage) {
  InputLimits tight;
  tight.lineBytes = 16;
  tight.fileBytes = 64;
  const struct Case {
    const char* name;
    std::string text;
    const char* message;  // after "PATH: "
    TableFault fault;
  } cases[] = {
      {"long line", "date,a\n2024-01-01,1234567890\n",
       "line 2 is longer than the limit of 16 bytes",
       TableFault::line_too_long},
      {"long header", "date,aaaaaaaaaaaaaaaaaaaa\n1,2\n",
       "line 1 is longer than the limit of 16 bytes",
       TableFault::line_too_long},
      {"large file",
       "d,a\n" + std::string(20, '\n') + "x,1\n" + std::string(60, '\n'),
       "is larger than the limit of 64 bytes", TableFault::too_large_file},
  };
  for (const Case& c : cases) {
    const std::string path = folder().write(c.name, c.text);
    const auto [message, fault] = failure(path, tight);
    EXPECT_EQ(message, path + ": " + c.message) << c.name;
    EXPECT_EQ(fault, c.fault) << c.name;
  }
  // A line of exactly the limit, ended by CR LF, still reads.
  const std::string exact =
      folder().write("exact", "d,a\r\nx,12345678901234\r\n");
  EXPECT_EQ(failure(exact, tight).first, "");
}

TEST(ReadTable, ADeviceWithoutLineEndsStopsAtTheLineLimit) {
  const auto [message, fault] = failure("/dev/zero");
  EXPECT_EQ(message, "/dev/zero: line 1 is longer than the limit of 16 MiB");
  EXPECT_EQ(fault, TableFault::line_too_long);
}

}  // namespace
