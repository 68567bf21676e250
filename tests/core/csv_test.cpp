/*
 * Checks which doubles kelvra::io::read_csv returns, or which exception it throws, for small files
 * written to a temporary folder. Format rules live in one table, kCases, which a parameterised
 * test runs case by case, comparing results as bit patterns. Separate tests cover the text and
 * types of the errors, the global locale, names that cannot be read and a large printed matrix.
 * The last two tests drive mini::csv::ifstream directly, calling next_line before next_field, to
 * pin how escapes are replaced.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/lexical_cast.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvra/utilities.hpp"
#include "src/minicsv.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

using kelvra::testing::TemporaryFolder;

std::uint64_t bits(double value) {
  std::uint64_t pattern;
  // Copying the bytes is a defined way to view a double as an integer; reading it through a cast
  // pointer would break the aliasing rules.
  std::memcpy(&pattern, &value, sizeof pattern);
  return pattern;
}

// Bit patterns, so that NaNs compare (sign included) and -0 differs from 0.
std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> patterns;
  for (double value : values) patterns.push_back(bits(value));
  return patterns;
}

// The tests compare the whole message for equality, so the name must appear unaltered. An empty
// name leaves two spaces in a row: "file  is not found".
std::string not_found(const std::string& file_name) {
  return "file " + file_name + " is not found";
}

// Sets the global locale for one test and restores the previous one.
class GlobalLocale {
 public:
  // std::locale::global returns the locale it replaces, so one call both installs the new one and
  // saves the old.
  explicit GlobalLocale(const std::locale& locale)
      : previous_(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(previous_); }
  // A copy's destructor would restore the saved locale a second time, possibly undoing a later
  // change.
  GlobalLocale(const GlobalLocale&) = delete;
  GlobalLocale& operator=(const GlobalLocale&) = delete;

 private:
  std::locale previous_;
};

// The punctuation of many European locales, without needing one installed.
struct DecimalComma : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// A std::string, so the table can cut partial marks with substr. It must stay above kCases, which
// reads it during initialisation, in order of definition.
const std::string kBom = "\xEF\xBB\xBF";

struct Case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Built from a C string in the plain rows, so a NUL byte in a new literal would cut the contents
  // short.
  std::string bytes;
  std::vector<double> values;  // ignored when the call must throw
  bool throws_bad_cast = false;
};

// An empty field ends its line: "1,,2\n3\n" gives 1 and 3, and the 2 is dropped. A CR separates
// fields too, so "1\r,2\n3\n" has an empty field between CR and comma and also gives 1 and 3. A
// line with no bytes ends the data, while one holding just a CR is passed over. "1##5" turns into
// "1,5" after the cut, which does not convert while the decimal point is a full stop.
const Case kCases[] = {
    // Layout of lines and fields.
    {"OneValuePerLine", "1\n2\n3\n", {1, 2, 3}},
    {"AllOnOneLine", "1,2,3\n", {1, 2, 3}},
    {"MatrixRowMajor", "1.5,2.5\n3.5,4.5\n", {1.5, 2.5, 3.5, 4.5}},
    {"CrLfLineEnds", "1,2\r\n3,4\r\n", {1, 2, 3, 4}},
    {"LastLineWithoutLf", "1\n2", {1, 2}},
    {"TrailingCommas", "1,2,\n3,,,\n4\n", {1, 2, 3, 4}},
    {"TwoCommasEndTheLine", "1,,2\n3\n", {1, 3}},
    {"LeadingCommaSkipsTheLine", ",1\n2\n", {2}},
    {"EmptyLineEndsTheData", "1\n\n2\n", {1}},
    {"FirstLineEmpty", "\n1\n", {}},
    {"EmptyFile", "", {}},
    {"CrOnlyLineDoesNotEnd", "1\r\n\r\n2\r\n", {1, 2}},
    {"CrInsideALine", "1\r2\n", {1, 2}},
    {"CrBeforeAComma", "1\r,2\n3\n", {1, 3}},
    // The byte-order mark, whole and partial, and files of under 3 bytes.
    {"ByteOrderMark", kBom + "1,2\n", {1, 2}},
    {"ByteOrderMarkAlone", kBom, {}},
    {"ByteOrderMarkOnlyOnTheFirstLine", kBom + "1\n" + kBom + "2\n", {}, true},
    {"OneMarkByteStaysData", kBom.substr(0, 1) + "12\n", {}, true},
    {"TwoMarkBytesStayData", kBom.substr(0, 2) + "12\n", {}, true},
    {"MarkTailStaysData", "1" + kBom.substr(1) + "\n", {}, true},
    {"SingleDigit", "7", {7}},
    {"SingleDigitAndLf", "7\n", {7}},
    {"TwoDigits", "12", {12}},
    // Number forms that lexical_cast accepts.
    {"NaNAndInfinityForms",
     "nan,NaN,-nan,+nan,nan(123),-NAN(),inf,-Infinity,INFINITY,+inf\n",
     {kNaN, kNaN, -kNaN, kNaN, kNaN, -kNaN, kInf, -kInf, kInf, kInf}},
    {"SignsAndPoints",
     "+1,-0,.5,5.,-.25,+.5,007\n",
     {1, -0.0, 0.5, 5, -0.25, 0.5, 7}},
    {"Exponents",
     "1e5,1E5,1.e5,2.5e-3,1e+2,1e0005\n",
     {1e5, 1e5, 1e5, 2.5e-3, 1e2, 1e5}},
    {"RangeLimits",
     "1.7976931348623157e308,2.2250738585072014e-308,4.9e-324\n",
     {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min()}},
    {"UnderflowGivesZero", "1e-400,-1e-400\n", {0.0, -0.0}},
    // Fields that do not convert; values before them are never returned.
    {"BlankBefore", " 1\n", {}, true},
    {"BlankAfter", "1 \n", {}, true},
    {"TabAfter", "1\t\n", {}, true},
    {"Quoted", "\"1\"\n", {}, true},
    {"HeaderLine", "alpha,beta\n1,2\n", {}, true},
    {"BadFieldAfterGoodOnes", "1,2\n3,x\n", {}, true},
    {"EndsInE", "1e\n", {}, true},
    {"EndsInEPlus", "1e+\n", {}, true},
    {"EndsInEMinus", "1E-\n", {}, true},
    {"Hexadecimal", "0x10\n", {}, true},
    {"HexadecimalFloat", "0x1p3\n", {}, true},
    {"Overflow", "1e400\n", {}, true},
    {"NegativeOverflow", "-1.7976931348623159e308\n", {}, true},
    {"Infin", "infin\n", {}, true},
    {"NanOpenParenthesis", "nan(\n", {}, true},
    {"DoubleSign", "+-1\n", {}, true},
    {"PointAlone", ".\n", {}, true},
    {"SignAlone", "-\n", {}, true},
    {"EscapeMakesAComma", "1##5\n", {}, true},
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CsvTable : public testing::TestWithParam<Case> {};

TEST_P(CsvTable, ReadsTheFileOrThrows) {
  const Case& c = GetParam();
  TemporaryFolder folder;
  const std::string file = folder.write("data.csv", c.bytes);
  if (c.throws_bad_cast) {
    EXPECT_THROW(kelvra::io::read_csv(file), boost::bad_lexical_cast);
  } else {
    // The sign of a zero counts: "-1e-400" must give the pattern of -0.0, not that of 0.0.
    EXPECT_EQ(bits(kelvra::io::read_csv(file)), bits(c.values));
  }
}

// The generator returns the case name, giving names such as
// Format/CsvTable.ReadsTheFileOrThrows/CrLfLineEnds that a test filter can select.
INSTANTIATE_TEST_SUITE_P(Format, CsvTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

TEST(CsvRead, BadFieldRaisesTheLexicalCastError) {
  TemporaryFolder folder;
  const std::string file = folder.write("data.csv", "1,abc\n");
  try {
    kelvra::io::read_csv(file);
    FAIL() << "no exception";
  } catch (const boost::bad_lexical_cast& error) {
    // Both sides are C strings, so EXPECT_EQ would compare pointers instead of text.
    EXPECT_STREQ(error.what(),
                 "bad lexical cast: source type value could not be "
                 "interpreted as target");
    // Pins the failed conversion as std::string to double; casting from a const char* would change
    // the source type.
    EXPECT_EQ(error.source_type(), typeid(std::string));
    EXPECT_EQ(error.target_type(), typeid(double));
  }
}

TEST(CsvRead, FollowsTheGlobalDecimalPoint) {
  TemporaryFolder folder;
  // A bare comma separates fields even in this locale, so a decimal comma must be escaped:
  // "-2##25e1" becomes "-2,25e1", which is -22.5.
  const std::string comma = folder.write("comma.csv", "1##5,-2##25e1,3\n");
  const std::string point = folder.write("point.csv", "1.5\n");
  {
    // The std::locale takes ownership of the facet and deletes it, so the bare new does not leak.
    GlobalLocale german(std::locale(std::locale::classic(), new DecimalComma));
    EXPECT_EQ(kelvra::io::read_csv(comma),
              (std::vector<double>{1.5, -22.5, 3}));
    EXPECT_THROW(kelvra::io::read_csv(point), boost::bad_lexical_cast);
  }
  // The block's end has restored the earlier locale, so the file that just failed now converts:
  // the decimal point is not remembered from the previous call.
  EXPECT_EQ(kelvra::io::read_csv(point), std::vector<double>{1.5});
}

TEST(CsvRead, FilesThatCannotBeReadThrowNotFound) {
  TemporaryFolder folder;
  const std::string missing = (folder.path() / "missing.csv").string();
  const std::string directory = folder.path().string();
  // On Linux a directory can be opened for reading and fails only when read, so a successful open
  // alone does not prove a usable file.
  for (const std::string& name : {missing, directory, std::string()}) {
    try {
      kelvra::io::read_csv(name);
      // Unlike FAIL, this does not return, so the remaining names are still tried.
      ADD_FAILURE() << "no exception for '" << name << "'";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), not_found(name));
    }
  }
}

TEST(CsvRead, NameIsNotAFormat) {
  TemporaryFolder folder;
  // The name holds printf and Boost.Format directives, which would be altered or raise an error if
  // it were used as a format string.
  const std::string name = (folder.path() / "%d %s %1% %%.csv").string();
  try {
    kelvra::io::read_csv(name);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), not_found(name));
  }
}

TEST(CsvRead, PipeThatCannotSeekBackThrowsNotFound) {
  // The byte-order probe reads ahead and must seek back, which a pipe cannot.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const char data[] = "1,2\n3\n";
  // The six bytes fit in the pipe's buffer, so the write does not block although nobody is reading
  // yet. The terminating NUL is left out.
  ASSERT_EQ(write(ends[1], data, sizeof data - 1),
            static_cast<ssize_t>(sizeof data - 1));
  // With the write end still open, a reader would wait for more data instead of seeing the end.
  close(ends[1]);
  // The path refers to the open read end, so that descriptor must stay open until read_csv has
  // returned.
  const std::string name = "/dev/fd/" + std::to_string(ends[0]);
  try {
    kelvra::io::read_csv(name);
    // FAIL would return here and skip the close below.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), not_found(name));
  }
  close(ends[0]);
}

TEST(CsvRead, UnreadableFileThrowsNotFound) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads files whatever their permissions";
  }
  TemporaryFolder folder;
  const std::string file = folder.write("locked.csv", "1\n");
  fs::permissions(file, fs::perms::none);
  try {
    kelvra::io::read_csv(file);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), not_found(file));
  }
}

TEST(CsvRead, SymmetricMatrixRoundTripsBitForBit) {
  // 17 significant digits identify every double, so printing and reading
  // back must give the same bits.
  constexpr int n = 50;
  std::mt19937_64 random(20240611);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<double> matrix(n * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      // The order of the two draws is unspecified, so values may differ between compilers; the
      // test compares only with the matrix it printed.
      const double value = std::ldexp(normal(random), exponent(random));
      matrix[i * n + j] = matrix[j * n + i] = value;
    }
  }
  std::string text;
  // The longest output is 24 characters, a sign, 17 digits, a point and an exponent such as e-308,
  // plus the NUL.
  char buffer[32];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      std::snprintf(buffer, sizeof buffer, "%.17g", matrix[i * n + j]);
      text += buffer;
      text += j + 1 < n ? ',' : '\n';
    }
  }
  TemporaryFolder folder;
  EXPECT_EQ(bits(kelvra::io::read_csv(folder.write("cov.csv", text))),
            bits(matrix));
}

// The stream on its own: escapes are replaced after the field is cut, left
// to right, resuming after each inserted separator.
TEST(CsvStream, ReplacesEscapesAfterCutting) {
  TemporaryFolder folder;
  const std::string file =
      folder.write("escapes.csv", "a##b,####,###,#,##x##\n");
  mini::csv::ifstream stream(file);
  ASSERT_TRUE(stream.is_open());
  ASSERT_TRUE(stream.next_line());
  std::vector<std::string> fields;
  // An empty string marks the end of the line, so a truly empty field would stop this loop too.
  for (std::string field = stream.next_field(); !field.empty();
       field = stream.next_field()) {
    fields.push_back(field);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"a,b", ",,", ",#", "#", ",x,"}));
  EXPECT_EQ(stream.next_field(), "");
  EXPECT_FALSE(stream.next_line());
  // Running out of lines must not count as a failed read.
  EXPECT_FALSE(stream.read_failed());
}

// A long run of '#': every pair becomes one separator, the odd one stays.
TEST(CsvStream, ReplacesALongRunOfEscapes) {
  // The field has 40001 characters and must shrink to 20000 commas and one '#'.
  constexpr std::size_t kPairs = 20000;
  TemporaryFolder folder;
  mini::csv::ifstream stream(
      folder.write("hashes.csv", std::string(2 * kPairs + 1, '#') + "\n"));
  ASSERT_TRUE(stream.next_line());
  EXPECT_EQ(stream.next_field(), std::string(kPairs, ',') + "#");
}

}  // namespace
