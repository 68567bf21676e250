// Row labels read as dates: the forms taken, the order of the rows, and the
// faults that name both lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <kelvra/portfolio/market_data/table.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.hpp"

namespace {

using namespace kelvra::portfolio;

// The folder is static: it is made at the first call and lasts until the program ends, so the path
// returned stays good throughout a test.
std::string write_file(const std::string& name, const std::string& text) {
  static const kelvra::testing::TemporaryFolder folder("kelvra-dates");
  return folder.write(name, text);
}

// Dates are whole seconds from 1970-01-01, negative before it. k2024 comes to 19,723 days, or
// 1,704,067,200 seconds.
constexpr std::int64_t kDay = 86400;
// 1970-01-01 to 2024-01-01: 54 years of 365 days and 13 leap days (1972,
// 1976, ..., 2020).
constexpr std::int64_t k2024 = (54 * 365 + 13) * kDay;

TEST(ParseDate, ReadsDatesWithAndWithoutATimeOfDay) {
  // An empty optional means refused, which differs from 0, the true value of 1970-01-01. For
  // 2000-02-29 count 30 years with 7 leap days (1972 to 1996), then 31 days of January and 28 of
  // February: 11,016 days. 2000 is a leap year because 400 divides it, which does not hold for
  // 1900.
  const struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"1970-01-01", 0},
      {"1969-12-31", -kDay},
      {"2024-01-01", k2024},
      {"2024-03-01", k2024 + (31 + 29) * kDay},  // past a leap day
      {"2000-02-29", (30 * 365 + 7 + 31 + 28) * kDay},
      {"2024-01-01 09:30", k2024 + 9 * 3600 + 30 * 60},
      {"2024-01-01T23:59:59", k2024 + kDay - 1},
      {"1900-02-29", std::nullopt},  // 1900 is not a leap year
      {"2023-02-29", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-01 24:00", std::nullopt},
      {"2024-01-01 12:60", std::nullopt},
      {"2024-01-01 9:30", std::nullopt},
      {"2024-01-01Z", std::nullopt},
      {"2024-1-2", std::nullopt},
      {"2024/01/02", std::nullopt},
      {"20240102", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_date(c.text), c.seconds) << c.text;
}

TEST(DateOrder, FindsTheFirstPairThatBreaksTheOrder) {
  using Kind = DateOrder::Kind;
  // later is the index of the second date of the first bad pair, and a filler 0 when the order
  // holds. The first two dates set the direction: 3, 1 runs down, so the 2 after it breaks the
  // order at index 2. Equal neighbours break it as well, and a list of none or one counts as
  // increasing.
  const struct Case {
    std::vector<std::int64_t> dates;
    Kind kind;
    std::size_t later;
  } cases[] = {
      {{}, Kind::increasing, 0},        {{5}, Kind::increasing, 0},
      {{1, 2, 9}, Kind::increasing, 0}, {{9, 2, 1}, Kind::decreasing, 0},
      {{1, 3, 2}, Kind::broken, 2},     {{3, 1, 2}, Kind::broken, 2},
      {{1, 1, 2}, Kind::broken, 1},     {{1, 2, 2}, Kind::broken, 2},
  };
  for (const Case& c : cases) {
    const DateOrder order = date_order(c.dates);
    EXPECT_EQ(order.kind, c.kind) << ::testing::PrintToString(c.dates);
    if (c.kind != Kind::broken) continue;
    EXPECT_EQ(order.later, c.later) << ::testing::PrintToString(c.dates);
    EXPECT_EQ(order.earlier, c.later - 1);
  }
}

TEST(ReadTable, TurnsRowsNewestFirstOldestFirst) {
  const std::string text =
      "date,a,b\n2024-01-03,3,30\n\n2024-01-02 16:00,2,20\n2024-01-01,1,10\n";
  const Table table = read_table(write_file("newest.csv", text));
  EXPECT_TRUE(table.reversed);
  EXPECT_EQ(table.rowLabels,
            (std::vector<std::string>{"2024-01-01", "2024-01-02 16:00",
                                      "2024-01-03"}));
  EXPECT_EQ(table.dates,
            (std::vector<std::int64_t>{k2024, k2024 + kDay + 16 * 3600,
                                       k2024 + 2 * kDay}));
  EXPECT_EQ(table.lines, (std::vector<std::size_t>{5, 4, 2}));
  EXPECT_EQ(table.values,
            (Eigen::MatrixXd(3, 2) << 1, 10, 2, 20, 3, 30).finished());
}

TEST(ReadTable, KeepsTheFileOrderUnlessEveryLabelIsADate) {
  // The values are 1, 2, 3 in file order in each case, so a turned table would show. In the last
  // case two labels run newest first, but "last" is no date, so all three stay text and nothing is
  // turned.
  const struct Case {
    const char* name;
    const char* text;
    bool dated;
  } cases[] = {
      {"oldest first", "d,a\n2024-01-01,1\n2024-01-02,2\n2024-01-03,3\n", true},
      {"words", "d,a\nc,1\nb,2\na,3\n", false},
      {"one not a date", "d,a\n2024-01-03,1\n2024-01-02,2\nlast,3\n", false},
  };
  for (const Case& c : cases) {
    const Table table = read_table(write_file(c.name, c.text));
    EXPECT_FALSE(table.reversed) << c.name;
    EXPECT_EQ(table.dates.size(), c.dated ? 3u : 0u) << c.name;
    EXPECT_EQ(table.values.col(0), (Eigen::VectorXd(3) << 1, 2, 3).finished())
        << c.name;
  }
}

TEST(ReadTable, DatesOutOfOrderOrRepeatedNameBothLines) {
  // line is that of the second date of the bad pair. In the last case the labels differ as text
  // but mean the same second, and as the header leaves the first column unnamed, the message says
  // field 1 in place of a column name.
  const struct Case {
    const char* name;
    const char* text;
    std::size_t line;
    const char* message;  // with PATH for the file's path
  } cases[] = {
      {"shuffled", "date,a\n2024-01-01,1\n2024-01-03,2\n\n2024-01-02,3\n", 5,
       "PATH:5: column date: date out of order after 2024-01-03 at PATH:3: "
       "the dates must run oldest first or newest first (text "
       "\"2024-01-02\")"},
      {"turning", "date,a\n2024-01-03,1\n2024-01-02,2\n2024-01-04,3\n", 4,
       "PATH:4: column date: date out of order after 2024-01-02 at PATH:3: "
       "the dates must run oldest first or newest first (text "
       "\"2024-01-04\")"},
      {"repeated", "date,a\n2024-01-01,1\n2024-01-02,2\n2024-01-02,3\n", 4,
       "PATH:4: column date: date repeated from PATH:3 (text "
       "\"2024-01-02\")"},
      {"same instant", ",a\n2024-01-02 00:00,1\n2024-01-02,2\n", 3,
       "PATH:3: field 1: date repeated from PATH:2 (text \"2024-01-02\")"},
  };
  for (const Case& c : cases) {
    const std::string path = write_file(c.name, c.text);
    std::string message = c.message;
    // Each search starts again at the beginning, so the loop ends when no PATH is left, and the
    // path put in must not hold that word itself.
    for (std::size_t at; (at = message.find("PATH")) != std::string::npos;)
      message.replace(at, 4, path);
    try {
      read_table(path);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const TableError& error) {
      EXPECT_EQ(error.what(), message) << c.name;
      EXPECT_EQ(error.line(), c.line) << c.name;
      EXPECT_EQ(error.column(), 1u) << c.name;
    }
  }
}

}  // namespace
