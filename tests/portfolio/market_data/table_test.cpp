#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <kelvra/portfolio/market_data/table.hpp>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.hpp"

namespace {

using kelvra::portfolio::read_table;
using kelvra::portfolio::RowLabels;
using kelvra::portfolio::Table;
using kelvra::portfolio::TableError;

// Writes `text` to a file of its own in a folder that goes when the tests
// end.
std::string write_file(const std::string& name, const std::string& text) {
  static const kelvra::testing::TemporaryFolder folder("kelvra-table");
  return folder.write(name, text);
}

bool missing(double value) { return std::isnan(value); }

TEST(ReadTable, ReadsQuotedNamesLabelsAndMissingValuesInPlace) {
  const std::string path =
      write_file("full.csv",
                 "\xEF\xBB\xBF"
                 "date,\"Alpha, Inc.\",\"say \"\"B\"\"\",C\r\n"
                 "\r\n"
                 "2024-01-02, 1.5 ,+2,-3e-2\r\n"
                 "   \t \r\n"
                 "1e5,NA,\"4.25\",\r\n"
                 "\"2024,01,04\",#N/A,NaN,nan\r\n"
                 "2024-01-05,,7,8");  // no line end after the last row
  const Table table = read_table(path);
  EXPECT_EQ(table.columns,
            (std::vector<std::string>{"Alpha, Inc.", "say \"B\"", "C"}));
  // Labels stay text, even one that reads as a number.
  EXPECT_EQ(table.rowLabels,
            (std::vector<std::string>{"2024-01-02", "1e5", "2024,01,04",
                                      "2024-01-05"}));
  ASSERT_EQ(table.values.rows(), 4);
  ASSERT_EQ(table.values.cols(), 3);
  EXPECT_EQ(table.values(0, 0), 1.5);
  EXPECT_EQ(table.values(0, 1), 2.0);
  EXPECT_EQ(table.values(0, 2), -0.03);
  EXPECT_TRUE(missing(table.values(1, 0)));
  EXPECT_EQ(table.values(1, 1), 4.25);
  EXPECT_TRUE(missing(table.values(1, 2)));
  for (Eigen::Index j = 0; j < 3; ++j) EXPECT_TRUE(missing(table.values(2, j)));
  EXPECT_TRUE(missing(table.values(3, 0)));
  EXPECT_EQ(table.values(3, 1), 7.0);
  EXPECT_EQ(table.values(3, 2), 8.0);
}

TEST(ReadTable, WithoutLabelsEveryFieldIsAValue) {
  const Table table =
      read_table(write_file("plain.csv", "a,b\n1,2\n3,4\n"), RowLabels::none);
  EXPECT_EQ(table.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(table.rowLabels.empty());
  EXPECT_EQ(table.values, (Eigen::MatrixXd(2, 2) << 1, 2, 3, 4).finished());
}

// Reads numbers as the C locale does under a global locale whose decimal
// point is ",".
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(ReadTable, ReadsNumbersInTheCLocaleWhateverTheGlobalLocale) {
  const std::string path = write_file("locale.csv", "d,a\nx,1234.5\n");
  const std::locale previous = std::locale::global(
      std::locale(std::locale::classic(), new CommaDecimal));
  const Table table = read_table(path);
  std::locale::global(previous);
  EXPECT_EQ(table.values(0, 0), 1234.5);
}

TEST(ReadTable, ReadsLinesLongerThanItsBlockAndRowsAcrossBlocks) {
  // 150,000 names make a header line of 1.2 MB, longer than a read block;
  // the rows behind it cross block boundaries.
  const int columns = 150000, rows = 8;
  std::string text = "d";
  for (int j = 0; j < columns; ++j) text += ",c" + std::to_string(j);
  text += "\n";
  for (int t = 0; t < rows; ++t) {
    text += "r" + std::to_string(t);
    for (int j = 0; j < columns; ++j) text += "," + std::to_string(j % 97 + t);
    text += "\n";
  }
  const Table table = read_table(write_file("wide.csv", text));
  ASSERT_EQ(table.values.rows(), rows);
  ASSERT_EQ(table.values.cols(), columns);
  EXPECT_EQ(table.rowLabels.back(), "r7");
  EXPECT_EQ(table.columns.back(), "c149999");
  for (const int t : {0, 3, 7})
    for (const int j : {0, 96, 97, 149999})
      EXPECT_EQ(table.values(t, j), j % 97 + t) << t << ", " << j;
}

TEST(ReadTable, RoundTripsThreeHundredAssetsBitForBit) {
  const int assets = 300, periods = 300;
  std::mt19937 generator(12);
  std::normal_distribution<double> normal(0.0, 0.02);
  Eigen::MatrixXd values(periods, assets);
  std::string text = "date";
  for (int j = 0; j < assets; ++j) text += ",A" + std::to_string(j);
  text += "\n";
  char buffer[32];
  for (int t = 0; t < periods; ++t) {
    text += "t" + std::to_string(t);
    for (int j = 0; j < assets; ++j) {
      values(t, j) = normal(generator) * std::pow(10.0, j % 7 - 3);
      const auto end =
          std::to_chars(buffer, buffer + sizeof buffer, values(t, j),
                        std::chars_format::general, 17)
              .ptr;
      text += "," + std::string(buffer, end);
    }
    text += "\n";
  }
  const Table table = read_table(write_file("roundtrip.csv", text));
  EXPECT_EQ(table.values, values);
}

TEST(ReadTable, EveryErrorNamesTheFileLineColumnAndText) {
  const struct Case {
    const char* name;
    const char* text;
    RowLabels labels;
    std::size_t line, column;
    const char* message;  // after "PATH:"
  } cases[] = {
      {"extra", "date,a,b\nd1,1,2,3\n", RowLabels::first_column, 2, 8,
       "2:8: more fields than the header's 3 (text \"d1,1,2,3\")"},
      {"fewer", "date,a,b\n\nd1,1\n", RowLabels::first_column, 3, 5,
       "3:5: 2 fields, the header has 3 (text \"d1,1\")"},
      {"word", "a,b\n1,x\n", RowLabels::none, 2, 3,
       "2:3: not a number (text \"x\")"},
      {"crlf bom",
       "\xEF\xBB\xBF"
       "d,a\r\n\r\nd1,1.2.3\r\n",
       RowLabels::first_column, 3, 4, "3:4: not a number (text \"1.2.3\")"},
      {"infinity", "d,a\nd1,inf\n", RowLabels::first_column, 2, 4,
       "2:4: not a number (text \"inf\")"},
      {"overflow", "d,a\nd1, 1e999\n", RowLabels::first_column, 2, 5,
       "2:5: number out of range (text \"1e999\")"},
      {"unclosed", "d,a\nd1,\"1.5\n", RowLabels::first_column, 2, 4,
       "2:4: quoted field not closed before the line ends (text \"\"1.5\")"},
      {"after quote", "d,a\nd1,\"1\"x\n", RowLabels::first_column, 2, 7,
       "2:7: text after the closing quote of a field (text \"x\")"},
      {"empty name", "date,a,,b\n", RowLabels::first_column, 1, 8,
       "1:8: empty column name (text \"date,a,,b\")"},
      {"repeated", "date,a,b,a\n", RowLabels::first_column, 1, 10,
       "1:10: column name repeated (first at column 6) (text \"a\")"},
      {"label only", "date\nd1\n", RowLabels::first_column, 1, 1,
       "1:1: the header names no value columns (text \"date\")"},
      {"no rows", "\ndate,a\n\n  \n", RowLabels::first_column, 2, 1,
       "2:1: no data rows after the header (text \"date,a\")"},
      {"blank", "\n \n", RowLabels::first_column, 0, 0,
       " no header row: the file is blank"},
  };
  for (const Case& c : cases) {
    const std::string path = write_file(c.name, c.text);
    try {
      read_table(path, c.labels);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const TableError& error) {
      EXPECT_EQ(error.what(), path + ":" + c.message) << c.name;
      EXPECT_EQ(error.file(), path) << c.name;
      EXPECT_EQ(error.line(), c.line) << c.name;
      EXPECT_EQ(error.column(), c.column) << c.name;
    }
  }
}

TEST(ReadTable, SaysWhenTheFileCannotBeOpened) {
  const std::string path = ::testing::TempDir() + "kelvra_no_such_table.csv";
  try {
    read_table(path);
    ADD_FAILURE() << "nothing thrown";
  } catch (const TableError& error) {
    EXPECT_EQ(error.what(), path +
                                ": cannot be opened: No such file or "
                                "directory");
    EXPECT_EQ(error.line(), 0u);
  }
}

}  // namespace
