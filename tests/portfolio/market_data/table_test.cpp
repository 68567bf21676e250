/*
 * Checks how read_table turns CSV text into a Table of column names, row labels and values, and
 * what it reports when it cannot. Except for the last, the tests write a text through write_file,
 * read it back and compare parts of the result. The RowLabels mode decides whether the first field
 * of a row is a label, a name or a value. Failures arrive as a TableError that carries the
 * message, file, line and field.
 */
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

// NaN compares unequal to everything, itself included, so EXPECT_EQ cannot detect it.
bool missing(double value) { return std::isnan(value); }

TEST(ReadTable, ReadsQuotedNamesLabelsAndMissingValuesInPlace) {
  // The literal breaks after the byte-order mark because a hex escape takes all hex digits that
  // follow, and the d and a of date would join it. Inside quotes a comma is text and a doubled
  // quote is one quote. Lines that are empty or hold just spaces and tabs make no row.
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
  // The name of the label column, date, is left out: four fields a line give three columns.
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
  // The comma at the end of that line opens a last, empty field, which reads as missing; without
  // it the row would be one field short.
  EXPECT_TRUE(missing(table.values(1, 2)));
  for (Eigen::Index j = 0; j < 3; ++j) EXPECT_TRUE(missing(table.values(2, j)));
  // An empty field keeps its place, so 7 and 8 stay in the second and third columns.
  EXPECT_TRUE(missing(table.values(3, 0)));
  EXPECT_EQ(table.values(3, 1), 7.0);
  EXPECT_EQ(table.values(3, 2), 8.0);
}

TEST(ReadTable, WithoutLabelsEveryFieldIsAValue) {
  const Table table =
      read_table(write_file("plain.csv", "a,b\n1,2\n3,4\n"), RowLabels::none);
  // With RowLabels::none the first column is data, so its name stays among the columns. The
  // default mode refuses a first column that holds numbers alone.
  EXPECT_EQ(table.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(table.rowLabels.empty());
  EXPECT_EQ(table.values, (Eigen::MatrixXd(2, 2) << 1, 2, 3, 4).finished());
}

TEST(ReadTable, NamesMayBeNumbersAndKeepTheirOrder) {
  // Tickers such as Tokyo's are numbers; dates among names are not sorted.
  const std::string path = write_file(
      "names.csv", "asset,weight\n7203,0.5\n6758,0.25\n2024-01-01,0.25\n");
  const Table table = read_table(path, RowLabels::names);
  EXPECT_EQ(table.rowLabels,
            (std::vector<std::string>{"7203", "6758", "2024-01-01"}));
  // One label is a date, but this mode does not read labels as dates, so none are kept and the
  // rows stay in file order.
  EXPECT_TRUE(table.dates.empty());
  EXPECT_THROW(read_table(write_file("numbers.csv", "asset,weight\n7203,1\n")),
               TableError);
}

// Reads numbers as the C locale does under a global locale whose decimal
// point is ",".
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Each byte is the size of a digit group, so this is the value 3, not the character 3.
  std::string do_grouping() const override { return "\3"; }
};

TEST(ReadTable, ReadsNumbersInTheCLocaleWhateverTheGlobalLocale) {
  const std::string path = write_file("locale.csv", "d,a\nx,1234.5\n");
  // The new locale takes over the facet and deletes it once no locale uses it, so there is no
  // delete here.
  const std::locale previous = std::locale::global(
      std::locale(std::locale::classic(), new CommaDecimal));
  const Table table = read_table(path);
  // The global locale is put back before the check so that later tests do not run under the comma.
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
    // The value depends on both row and column, so that a field lost or moved at a block boundary
    // can show: row 3 has 99 in column 96 and 3 in column 97.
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
  // Seventeen significant digits take at most 24 characters: a sign, the digits, a point and an
  // exponent such as e-308.
  char buffer[32];
  for (int t = 0; t < periods; ++t) {
    text += "t" + std::to_string(t);
    for (int j = 0; j < assets; ++j) {
      // The factor runs from 1e-3 to 1e3 over seven columns in turn, to vary the magnitude of the
      // numbers.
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
  // Exact equality is right here: 17 significant digits are enough to tell any double from its
  // neighbours.
  EXPECT_EQ(table.values, values);
}

TEST(ReadTable, EveryErrorNamesTheFileLineFieldAndText) {
  const struct Case {
    const char* name;
    const char* text;
    RowLabels labels;
    std::size_t line, column;  // column: the field's number, 0 for the line
    const char* message;       // after "PATH:"
  } cases[] = {
      {"extra", "date,a,b\nd1,1,2,3\n", RowLabels::first_column, 2, 4,
       "2: more fields than the header's 3 (text \"d1,1,2,3\")"},
      {"fewer", "date,a,b\n\nd1,1\n", RowLabels::first_column, 3, 0,
       "3: 2 fields, the header has 3 (text \"d1,1\")"},
      {"word", "a,b\n1,x\n", RowLabels::none, 2, 2,
       "2: column b: not a number (text \"x\")"},
      {"crlf bom",
       "\xEF\xBB\xBF"
       "d,a\r\n\r\nd1,1.2.3\r\n",
       RowLabels::first_column, 3, 2,
       "3: column a: not a number (text \"1.2.3\")"},
      {"cr only", "d,a,b\rd1,1,2\r\rd2,1,1O2.5\r", RowLabels::first_column, 4,
       3, "4: column b: not a number (text \"1O2.5\")"},
      {"infinity", "d,a\nd1,inf\n", RowLabels::first_column, 2, 2,
       "2: column a: not a number (text \"inf\")"},
      {"overflow", "d,a\nd1, 1e999\n", RowLabels::first_column, 2, 2,
       "2: column a: number out of range (text \"1e999\")"},
      {"unclosed", "d,a\nd1,\"1.5\n", RowLabels::first_column, 2, 2,
       "2: column a: quoted field not closed before the line ends (text "
       "\"\"1.5\")"},
      {"after quote", "d,a\nd1,\"1\"x\n", RowLabels::first_column, 2, 2,
       "2: column a: text after the closing quote of a field (text \"x\")"},
      {"empty name", "date,a,,b\n", RowLabels::first_column, 1, 3,
       "1: field 3: empty column name (text \"date,a,,b\")"},
      {"repeated", "date,a,b,a\n", RowLabels::first_column, 1, 4,
       "1: field 4: column name repeated (first at field 2) (text \"a\")"},
      {"control", "date,a,\"b\x07\"\nd1,1,2\n", RowLabels::first_column, 1, 3,
       "1: field 3: column name with a control character or bytes that are "
       "not UTF-8 (text \"b\\x07\")"},
      {"delete", "a\x7F,b\n1,2\n", RowLabels::none, 1, 1,
       "1: field 1: column name with a control character or bytes that are "
       "not UTF-8 (text \"a\\x7F\")"},
      {"not utf-8", "date,caf\xE9\nd1,1\n", RowLabels::first_column, 1, 2,
       "1: field 2: column name with a control character or bytes that are "
       "not UTF-8 (text \"caf\\xE9\")"},
      {"label only", "date\nd1\n", RowLabels::first_column, 1, 0,
       "1: the header names no value columns (text \"date\")"},
      {"no rows", "\ndate,a\n\n  \n", RowLabels::first_column, 2, 0,
       "2: no data rows after the header (text \"date,a\")"},
      {"blank", "\n \n", RowLabels::first_column, 0, 0,
       " no header row: the file is blank"},
      {"no label column", "A,B\n1,2\n3.5,4\n", RowLabels::first_column, 0, 0,
       " the first column \"A\" holds only numbers: is it a value column in "
       "a file without a label column?"},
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

TEST(ReadTable, KeepsTheLineOfEveryRowAndReadsEveryLineEnd) {
  // LF, CR LF and a lone CR, mixed, with blank lines between.
  const std::string path =
      write_file("ends.csv", "d,a\nx,1\r\n\ry,2\rz,3\n\r\nw,4");
  const Table table = read_table(path);
  EXPECT_EQ(table.rowLabels, (std::vector<std::string>{"x", "y", "z", "w"}));
  // A CR LF pair is one line end, but a CR after an LF ends a blank line of its own. The lines are
  // d, x, blank, y, z, blank, w, so the four rows stand on 2, 4, 5 and 7.
  EXPECT_EQ(table.lines, (std::vector<std::size_t>{2, 4, 5, 7}));
  EXPECT_EQ(table.values.col(0), (Eigen::VectorXd(4) << 1, 2, 3, 4).finished());
  EXPECT_EQ(table.file, path);
  EXPECT_TRUE(table.dates.empty()) << "labels that are not dates";
  EXPECT_FALSE(table.reversed);
}

TEST(ReadTable, SaysWhenTheFileCannotBeOpened) {
  const std::string path = ::testing::TempDir() + "kelvra_no_such_table.csv";
  try {
    read_table(path);
    ADD_FAILURE() << "nothing thrown";
  } catch (const TableError& error) {
    // The reason after the path is the system's own text for a file that does not exist.
    EXPECT_EQ(error.what(), path +
                                ": cannot be opened: No such file or "
                                "directory");
    // Nothing was read, so there is no line to name.
    EXPECT_EQ(error.line(), 0u);
  }
}

}  // namespace
