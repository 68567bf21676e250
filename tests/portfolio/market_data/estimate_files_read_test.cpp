// read_estimates on files a person writes by hand: the layouts it takes, and
// for every fault a message that names the file, the line and column where
// there is one, and the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temporary_folder.hpp"

namespace {

using kelvra::portfolio::Estimates;
using kelvra::portfolio::read_estimates;
using kelvra::portfolio::TableError;
using kelvra::testing::TemporaryFolder;

// One way of writing the same two files; the name serves only to label a failure.
struct Layout {
  const char* name;
  const char* mu;
  const char* cov;
};

// Each spells μ = (0.1, -0.02) and Σ = [[0.04, 0.001], [0.001, 2.5e-3]].
TEST(ReadEstimates, TakesEveryLayoutOfTheSameNumbers) {
  // The byte-order mark stands in a literal of its own because a hex escape swallows all hex
  // digits that follow: "\xBF0" would be read as one escape. The second layout puts all four
  // covariances on one line, so the 2x2 shape has to come from the two values of mu and not from
  // the line breaks.
  const std::vector<Layout> layouts{
      {"one number a line", "0.1\n-0.02\n", "0.04,0.001\n0.001,2.5e-3\n"},
      {"all on one line, no line end", "0.1,-0.02", "0.04,0.001,0.001,2.5e-3"},
      {"CR LF and blank lines", "\r\n0.1\r\n\r\n-0.02\r\n",
       "0.04,0.001\r\n   \r\n0.001,2.5e-3\r\n"},
      {"spaces, tabs, a plus sign and trailing commas", " +0.1 ,\n\t-0.02\n",
       "0.04 , 0.001,\n+0.001,\t2.5E-3 ,\n"},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "0.1\n-0.02\n",
       "\xEF\xBB\xBF"
       "0.04,0.001\n0.001,0.0025\n"},
  };
  Eigen::MatrixXd sigma(2, 2);
  sigma << 0.04, 0.001, 0.001, 2.5e-3;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // A new folder for each layout, so that no layout can pass on the files of the one before.
    const TemporaryFolder folder("kelvra-read-estimates");
    const Estimates read = read_estimates(folder.write("mu.csv", layout.mu),
                                          folder.write("cov.csv", layout.cov));
    // Exact comparison: the reader has to turn each decimal text into the same double as the
    // compiler does, and 2.5e-3, 2.5E-3 and 0.0025 must all agree.
    EXPECT_EQ(read.mu, Eigen::Vector2d(0.1, -0.02));
    EXPECT_EQ(read.sigma, sigma);
    // Without a third path the names are made up, counting from 1.
    EXPECT_EQ(read.names, (std::vector<std::string>{"asset1", "asset2"}));
  }
}

// One set of files with a single fault, and the message it must give. The expected text is the
// path of file followed directly by rest, so rest carries its own separator, as in ":2: field 1"
// or " holds 4 values".
struct Fault {
  const char* name;
  // File texts; a null cov or assets file is the good one (or none).
  const char* mu;
  const char* cov;
  const char* assets;
  const char* file;  // the file the message must start with
  const char* rest;  // what follows the file's path in the message
};

TEST(ReadEstimates, NamesTheFileThePlaceAndTheReason) {
  const std::vector<Fault> faults{
      {"infinite mu", "0.1\ninf\n", nullptr, nullptr, "mu.csv",
       ":2: field 1: not a finite number (text \"inf\")"},
      {"NaN mu", "nan\n0.1\n", nullptr, nullptr, "mu.csv",
       ":1: field 1: not a finite number (text \"nan\")"},
      {"overflowing covariance", "0.1\n0.2\n", "1,0\n0, 1e400\n", nullptr,
       "cov.csv", ":2: field 2: number out of range (text \"1e400\")"},
      {"hexadecimal", "0.1\n0x2\n", nullptr, nullptr, "mu.csv",
       ":2: field 1: not a number (text \"0x2\")"},
      {"an empty field", "0.1\n0.2\n", "1,,0\n0,1\n", nullptr, "cov.csv",
       ":1: field 2: not a number (text \"\")"},
      {"a word", "0.1\n0.2\n", "1,0\n0,one\n", nullptr, "cov.csv",
       ":2: field 2: not a number (text \"one\")"},
      {"a name twice", "0.1\n0.2\n0.3\n", "1,0,0\n0,1,0\n0,0,1\n",
       "KO\n\nMSFT\nKO\n", "assets.txt",
       ":4: name repeated (first on line 1) (text \"KO\")"},
      {"no numbers", "\n\n", nullptr, nullptr, "mu.csv", ": holds no numbers"},
      {"a covariance of another size", "0.1\n0.2\n0.3\n", nullptr, nullptr,
       "cov.csv", " holds 4 values, expected 9 (3x3, as "},
      {"too few names", "0.1\n0.2\n", nullptr, "KO\n", "assets.txt",
       " holds 1 names, expected 2 (as "},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const TemporaryFolder folder("kelvra-read-estimates");
    const std::string mu = folder.write("mu.csv", fault.mu);
    // The default is a 2x2 identity and fits two values of mu. The case with three names brings
    // its own 3x3 matrix, so that the names are the only fault; the size case keeps the default on
    // purpose, 4 values against 9.
    const std::string cov =
        folder.write("cov.csv", fault.cov ? fault.cov : "1,0\n0,1\n");
    const std::string assets =
        fault.assets ? folder.write("assets.txt", fault.assets) : "";
    // Built at run time, since the folder's path is part of the message.
    const std::string expected =
        (folder.path() / fault.file).string() + fault.rest;
    try {
      read_estimates(mu, cov, assets);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& error) {
      // This table fixes the text and not the exception's type, hence the broad handler. substr
      // shortens itself to the message, so a message that is too short fails the comparison
      // instead of throwing.
      EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
    }
  }
}

// What read_estimates throws as a TableError on the files, or why not.
std::string table_error_of(const std::string& mu, const std::string& cov) {
  // Each outcome becomes a string, so a failed comparison in the callers shows what happened
  // instead. Handlers are tried in order, so TableError has to stand before the general one.
  try {
    read_estimates(mu, cov);
  } catch (const TableError& error) {
    return error.line() == 0 ? error.what() : "a line is named";
  } catch (const std::exception& error) {
    return std::string("another exception: ") + error.what();
  }
  return "nothing thrown";
}

// The system's reason, not "not found", for a file that is there but does
// not read.
TEST(ReadEstimates, SaysWhyAFileDoesNotRead) {
  const TemporaryFolder folder("kelvra-read-estimates");
  const std::string mu = folder.write("mu.csv", "0.1\n");
  // One mean and one covariance agree in size, so the unreadable path is the only fault in each
  // call.
  const std::string cov = folder.write("cov.csv", "1\n");
  const std::string directory = folder.path().string();
  const std::string missing = directory + "/no_such.csv";
  // On Linux a directory can be opened for reading and fails at the first read, so it is reported
  // as not read and not as not opened. /proc/self/mem fails at its first read because nothing is
  // mapped at address 0.
  const std::vector<std::pair<std::string, std::string>> cases{
      {directory, directory + ": cannot be read: Is a directory"},
      {missing, missing + ": cannot be opened: No such file or directory"},
      // Opens, and its first read fails.
      {"/proc/self/mem", "/proc/self/mem: cannot be read: Input/output error"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    // Each path is tried in both roles with a good file in the other, so the message must not
    // depend on the role.
    EXPECT_EQ(table_error_of(path, cov), message);
    EXPECT_EQ(table_error_of(mu, path), message);
  }
}

TEST(ReadEstimates, SaysPermissionDenied) {
  // Permission bits do not stop root, so the file would open and the test would fail for no fault
  // of the reader.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const TemporaryFolder folder("kelvra-read-estimates");
  const std::string mu = folder.write("mu.csv", "0.1\n");
  const std::string cov = folder.write("cov.csv", "1\n");
  // An assertion, because a file left readable would make the next check meaningless. Mode 0 does
  // not hinder the clean-up: removing a file needs rights on its folder, not on the file.
  ASSERT_EQ(chmod(cov.c_str(), 0), 0);
  EXPECT_EQ(table_error_of(mu, cov),
            cov + ": cannot be opened: Permission denied");
}

}  // namespace
