// The covariance file read in row blocks on threads: the same doubles as
// the text spells, row i in row i, whatever the number of threads; and every
// file it does not read as n lines of n finite numbers handed back to the
// line-by-line reader, whose messages name the file, line and field.
#include "portfolio/market_data/square_rows.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <Eigen/Dense>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temporary_folder.hpp"

namespace {

using kelvra::portfolio::read_estimates;
using kelvra::portfolio::detail::read_square_rows;
using kelvra::portfolio::detail::square_rows_threads;
using kelvra::testing::TemporaryFolder;

constexpr int kThreadCounts[] = {1, 2, 3, 5, 8};

// Seeded values of many magnitudes and both signs, not symmetric, so that a
// row read into a column shows.
Eigen::MatrixXd asymmetric(Eigen::Index n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 3);
  Eigen::MatrixXd m(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      m(i, j) = std::ldexp(mantissa(random), exponent(random) * 3);
  return m;
}

// 17 significant digits: the text reads back to the same double.
std::string text_of(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::general, 17)
                       .ptr;
  return std::string(buffer, end);
}

struct Spelling {
  const char* name;
  const char* before;     // ahead of the first number of the file
  const char* separator;  // between two numbers of a line
  const char* lineEnd;    // after the last number of a line
  bool lastLineEnd;       // the file's last line ended too
};

std::string file_text(const Eigen::MatrixXd& m, const Spelling& s) {
  std::string text = s.before;
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
      if (j > 0) text += s.separator;
      text += text_of(m(i, j));
    }
    if (i + 1 < m.rows() || s.lastLineEnd) text += s.lineEnd;
  }
  return text;
}

TEST(SquareRows, ReadsTheSameDoublesInEveryCommonSpelling) {
  const std::vector<Spelling> spellings{
      {"as written", "", ",", "\n", true},
      {"CR LF, no end on the last line", "", ",", "\r\n", false},
      {"spaces, tabs and trailing commas", "", " ,\t", ", \t\n", true},
      {"a byte-order mark", "\xEF\xBB\xBF", ",", "\n", true},
  };
  for (const Eigen::Index n : {1, 2, 7, 60}) {
    const Eigen::MatrixXd m = asymmetric(n, static_cast<unsigned>(n));
    for (const Spelling& spelling : spellings) {
      const TemporaryFolder folder("kelvra-square-rows");
      const std::string path = folder.write("cov.csv", file_text(m, spelling));
      for (const int threads : kThreadCounts) {
        SCOPED_TRACE(std::string(spelling.name) + ", n = " + std::to_string(n) +
                     ", " + std::to_string(threads) + " threads");
        Eigen::MatrixXd read;
        ASSERT_TRUE(read_square_rows(path, n, read, threads));
        EXPECT_EQ(read, m);  // bit for bit: the text spells these doubles
      }
    }
  }
}

// A plus sign and the exponent's spellings read as the numbers they say.
TEST(SquareRows, ReadsSignsAndExponentsAsTheirNumbers) {
  const TemporaryFolder folder("kelvra-square-rows");
  const std::string path =
      folder.write("cov.csv", "+1.5,-2E-3,0.25e+1\n3,+0.0,-0\n1e2,.5,5.\n");
  Eigen::Matrix3d expected;
  expected << 1.5, -0.002, 2.5, 3.0, 0.0, -0.0, 100.0, 0.5, 5.0;
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Eigen::MatrixXd read;
    ASSERT_TRUE(read_square_rows(path, 3, read, threads));
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(std::signbit(read(1, 2)));
  }
}

struct Declined {
  const char* name;
  const char* text;  // of a file meant to hold a 2×2 matrix
};

// Each is either a fault or a layout that only the line-by-line reader
// takes (rows spread over lines, blank lines): never read in blocks.
TEST(SquareRows, HandsBackEveryOtherFile) {
  const std::vector<Declined> files{
      {"empty", ""},
      {"a blank line between the rows", "1,2\n\n3,4\n"},
      {"a blank line of spaces at the end", "1,2\n3,4\n  \n"},
      {"a blank first line", "\n1,2\n3,4\n"},
      {"lone CRs", "1,2\r3,4\r"},
      {"three rows", "1,2\n3,4\n5,6\n"},
      {"one row", "1,2\n"},
      {"all four on one line", "1,2,3,4\n"},
      {"a row of three", "1,2,5\n3,4\n"},
      {"a row of one", "1,2\n3\n"},
      {"a row of one with a trailing comma", "1,2\n3,\n"},
      {"an empty field", "1,,2\n3,4\n"},
      {"two trailing commas", "1,2,,\n3,4\n"},
      {"a word", "1,2\n3,four\n"},
      {"a number and a word", "1,2\n3,4x\n"},
      {"two numbers in a field", "1,2\n3,4 5\n"},
      {"infinity", "1,2\n3,inf\n"},
      {"NaN", "1,nan\n3,4\n"},
      {"out of range", "1,2\n3,1e400\n"},
      {"hexadecimal", "1,0x2\n3,4\n"},
      {"a plus sign alone", "1,+\n3,4\n"},
      {"a plus and a minus", "1,+-2\n3,4\n"},
      {"a sign and a space", "1,+ 2\n3,4\n"},
      {"a byte-order mark on the second line",
       "1,2\n\xEF\xBB\xBF"
       "3,4\n"},
      {"a CR inside a line", "1,2\r,\n3,4\n"},
  };
  for (const Declined& file : files) {
    const TemporaryFolder folder("kelvra-square-rows");
    const std::string path = folder.write("cov.csv", file.text);
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(file.name) + ", " + std::to_string(threads) +
                   " threads");
      Eigen::MatrixXd read;
      EXPECT_FALSE(read_square_rows(path, 2, read, threads));
    }
  }
}

TEST(SquareRows, HandsBackWhatIsNotAPlainFile) {
  const TemporaryFolder folder("kelvra-square-rows");
  const std::string fifo = (folder.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {std::string("-"), folder.path().string(), fifo,
        (folder.path() / "missing.csv").string(),
        std::string("/proc/self/mem")}) {
    SCOPED_TRACE(path);
    Eigen::MatrixXd read;
    EXPECT_FALSE(read_square_rows(path, 1, read, 4));
  }
}

TEST(SquareRows, TakesAThreadForEachFourMebibytesUpToEight) {
  const auto hardware =
      static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  constexpr std::uintmax_t mebibyte = std::uintmax_t{1} << 20;
  const std::vector<std::pair<std::uintmax_t, int>> cases{
      {0, 1},
      {4 * mebibyte - 1, 1},
      {8 * mebibyte, std::min(2, hardware)},
      {20 * mebibyte, std::min(5, hardware)},
      {std::uintmax_t{1} << 40, std::min(8, hardware)},
  };
  for (const auto& [bytes, threads] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(square_rows_threads(bytes), threads);
  }
}

struct Fault {
  const char* name;
  Eigen::Index row;     // 0-based
  Eigen::Index column;  // 0-based
  const char* field;    // written in place of the number there
  const char* message;  // after "PATH:LINE: field COLUMN: "
};

// A file large enough for read_estimates to read it on two threads or more,
// a fault in the first chunk, the middle and the last line: the message of
// the line-by-line reader, at the fault's line and field.
TEST(SquareRows, ReadEstimatesNamesTheFaultOfALargeFileWhereItIs) {
  constexpr Eigen::Index n = 700;  // about 11 MB of text
  const Eigen::MatrixXd sigma = asymmetric(n, 700);
  const std::vector<Fault> faults{
      {"a word early on", 3, 11, "x", "not a number"},
      {"infinity in the middle", n / 2, 0, "inf", "not a finite number"},
      {"out of range on the last line", n - 1, n - 1, "1e999",
       "number out of range"},
  };
  const TemporaryFolder folder("kelvra-square-rows");
  std::string mu;
  for (Eigen::Index i = 0; i < n; ++i) mu += "0.01\n";
  const std::string muPath = folder.write("mu.csv", mu);
  {
    const std::string covPath =
        folder.write("cov.csv", file_text(sigma, {"", "", ",", "\n", true}));
    ASSERT_GE(square_rows_threads(std::filesystem::file_size(covPath)),
              std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(read_estimates(muPath, covPath).sigma, sigma);
  }
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    std::string text;
    for (Eigen::Index i = 0; i < n; ++i) {
      for (Eigen::Index j = 0; j < n; ++j) {
        if (j > 0) text += ',';
        text += i == fault.row && j == fault.column ? std::string(fault.field)
                                                    : text_of(sigma(i, j));
      }
      text += '\n';
    }
    const std::string covPath = folder.write("bad.csv", text);
    const std::string expected = covPath + ":" + std::to_string(fault.row + 1) +
                                 ": field " + std::to_string(fault.column + 1) +
                                 ": " + fault.message + " (text \"" +
                                 fault.field + "\")";
    try {
      read_estimates(muPath, covPath);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), expected);
    }
  }
}

}  // namespace
