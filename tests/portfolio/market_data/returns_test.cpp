/*
 * Checks how returns_from_prices turns a table of prices into simple or logarithmic returns, and
 * how it refuses prices it cannot use. Three helpers build small tables, which the tests alter in
 * a chosen place and pass on. They then compare either the returned table and its row counts or
 * the text of the std::invalid_argument thrown. Rows with a missing price are dropped when just a
 * ReturnKind is given, and filled forward when the options ask for it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kelvra::portfolio;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// One rounding in each step of a hand-worked ratio.
constexpr double kRatioTolerance = 1e-15;

// Builds a new table at each call, so a test may alter its copy freely. No file or line numbers
// are set, so faults are named by row label or row number.
Table prices_with_a_gap() {
  Table prices;
  prices.columns = {"AAA", "BBB"};
  prices.rowLabels = {"d1", "d2", "d3", "d4"};
  prices.values.resize(4, 2);
  prices.values << 100.0, 50.0,  //
      110.0, kNaN,               //
      99.0, 55.0,                //
      108.9, 44.0;
  return prices;
}

TEST(ReturnsFromPrices, DifferencesTheCompleteRowsOnly) {
  // d2 lacks a price, so d3 follows d1: 99/100 − 1, 55/50 − 1; then
  // 108.9/99 − 1, 44/55 − 1.
  const double expected[2][2] = {{-0.01, 0.1}, {0.1, -0.2}};
  // The logarithmic return is ln(1 + simple return), so one table of expected values serves both
  // kinds.
  for (const ReturnKind kind : {ReturnKind::simple, ReturnKind::logarithmic}) {
    const Returns returns = returns_from_prices(prices_with_a_gap(), kind);
    EXPECT_EQ(returns.droppedRows, 1u);
    EXPECT_EQ(returns.table.columns, prices_with_a_gap().columns);
    // A return takes the label of the later row of its pair, so d1, which follows nothing, leaves
    // no label.
    EXPECT_EQ(returns.table.rowLabels, (std::vector<std::string>{"d3", "d4"}));
    ASSERT_EQ(returns.table.values.rows(), 2);
    for (int t = 0; t < 2; ++t) {
      for (int j = 0; j < 2; ++j) {
        const double simple = expected[t][j];
        const double want =
            kind == ReturnKind::simple ? simple : std::log(1.0 + simple);
        EXPECT_NEAR(returns.table.values(t, j), want, kRatioTolerance)
            << t << ", " << j;
      }
    }
  }
}

TEST(ReturnsFromPrices, KeepsNoLabelsWhenThePricesHaveNone) {
  Table prices = prices_with_a_gap();
  prices.rowLabels.clear();
  const Returns returns = returns_from_prices(prices, ReturnKind::simple);
  EXPECT_TRUE(returns.table.rowLabels.empty());
  EXPECT_EQ(returns.table.values.rows(), 2);
}

TEST(ReturnsFromPrices, RejectsPricesItCannotDifference) {
  // row and column count from 0. The message names a row by its label when there is one and by its
  // number from 1 otherwise: row 2 is d3, and row 0 without labels is "row 1".
  const struct Case {
    const char* name;
    Eigen::Index row, column;
    double price;
    bool labelled;
    const char* message;
  } cases[] = {
      {"zero", 2, 1, 0.0, true,
       "returns_from_prices: row d3: column BBB: price 0 is not positive "
       "and finite"},
      {"negative", 0, 0, -5.0, false,
       "returns_from_prices: row 1: column AAA: price -5 is not positive "
       "and finite"},
      {"infinite", 3, 0, std::numeric_limits<double>::infinity(), true,
       "returns_from_prices: row d4: column AAA: price inf is not positive "
       "and finite"},
  };
  for (const Case& c : cases) {
    Table prices = prices_with_a_gap();
    prices.values(c.row, c.column) = c.price;
    if (!c.labelled) prices.rowLabels.clear();
    try {
      returns_from_prices(prices, ReturnKind::simple);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
  }
  // d1 and d2 now lack BBB and d3 lacks AAA, which leaves d4 alone, and a return needs two prices.
  Table sparse = prices_with_a_gap();
  sparse.values(0, 1) = kNaN;
  sparse.values(2, 0) = kNaN;
  try {
    returns_from_prices(sparse, ReturnKind::simple);
    ADD_FAILURE() << "one complete row: nothing thrown";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "returns_from_prices: 1 of 4 rows are complete, at least 2 "
                 "are needed");
  }
  Table mislabelled = prices_with_a_gap();
  mislabelled.rowLabels.pop_back();
  EXPECT_THROW(returns_from_prices(mislabelled, ReturnKind::simple),
               std::invalid_argument);
  Table misdated = prices_with_a_gap();
  misdated.dates = {1, 2, 3};
  try {
    returns_from_prices(misdated, ReturnKind::simple);
    ADD_FAILURE() << "3 dates for 4 rows: nothing thrown";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "returns_from_prices: the table has 3 dates and 0 line "
                 "numbers for 4 rows");
  }
}

// The same prices as read from a file: faults name its lines.
Table prices_from_a_file() {
  Table prices = prices_with_a_gap();
  prices.file = "prices.csv";
  prices.lines = {2, 3, 5, 6};
  return prices;
}

TEST(ReturnsFromPrices, NamesTheFileLineAndColumnOfAPriceItRefuses) {
  Table prices = prices_from_a_file();
  prices.values(2, 1) = -1.5;
  // The inner catch checks the text and throws the error on, so that EXPECT_THROW can check its
  // type and fails if nothing was thrown.
  EXPECT_THROW(
      {
        try {
          returns_from_prices(prices, ReturnKind::simple);
        } catch (const std::invalid_argument& error) {
          EXPECT_STREQ(error.what(),
                       "prices.csv:5: column BBB: price -1.5 is not positive "
                       "and finite");
          throw;
        }
      },
      std::invalid_argument);
  // Each price is finite, the ratio of the two is not.
  Table extreme = prices_from_a_file();
  extreme.values(0, 0) = 1e-300;
  extreme.values(2, 0) = 1e300;
  try {
    returns_from_prices(extreme, ReturnKind::simple);
    ADD_FAILURE() << "an infinite return: nothing thrown";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "prices.csv:5: column AAA: the return from the price 1e-300 "
                 "at prices.csv:2 to 1e+300 is not finite");
  }
}

TEST(ReturnsFromPrices, RefusesDatesThatDoNotIncrease) {
  // The first list runs backwards and the second repeats a date: each date must be later than the
  // one before it.
  for (const std::vector<std::int64_t>& dates :
       {std::vector<std::int64_t>{4, 3, 2, 1},
        std::vector<std::int64_t>{1, 2, 2, 3}}) {
    Table prices = prices_from_a_file();
    prices.dates = dates;
    try {
      returns_from_prices(prices, ReturnKind::simple);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("the dates are out of order"),
                std::string::npos)
          << error.what();
    }
  }
}

// AAA starts a row late and has a two-row gap; BBB misses one price, and
// its last.
Table prices_with_gaps() {
  Table prices;
  prices.columns = {"AAA", "BBB"};
  prices.rowLabels = {"d1", "d2", "d3", "d4", "d5", "d6"};
  prices.values.resize(6, 2);
  prices.values << kNaN, 50.0,  //
      100.0, 55.0,              //
      kNaN, 60.0,               //
      kNaN, kNaN,               //
      121.0, 66.0,              //
      110.0, kNaN;
  return prices;
}

TEST(ReturnsFromPrices, FillsGapsForwardAndDropsOnlyTheLeadingRows) {
  ReturnsOptions options;
  options.missing = MissingPrices::fill_forward;
  // AAA is missing on d3 and d4, a run of exactly the limit, so it is still filled.
  options.maxGap = 2;
  const Returns returns = returns_from_prices(prices_with_gaps(), options);
  // d1 goes (AAA has no price yet); AAA holds 100 over d3 and d4, BBB 60
  // over d4 and 66 over d6:
  //   AAA 100, 100, 100, 121, 110;  BBB 55, 60, 60, 66, 66.
  const double expected[4][2] = {
      {0.0, 5.0 / 55.0}, {0.0, 0.0}, {0.21, 0.1}, {110.0 / 121.0 - 1.0, 0.0}};
  // d1 goes for both columns although BBB has a price there, so the first return of BBB starts
  // from 55, not 50.
  EXPECT_EQ(returns.droppedRows, 1u);
  // Rows are counted, not prices: four prices are filled, two of them in d4.
  EXPECT_EQ(returns.filledRows, 3u);  // d3, d4 and d6
  EXPECT_EQ(returns.table.rowLabels,
            (std::vector<std::string>{"d3", "d4", "d5", "d6"}));
  ASSERT_EQ(returns.table.values.rows(), 4);
  for (int t = 0; t < 4; ++t)
    for (int j = 0; j < 2; ++j)
      EXPECT_NEAR(returns.table.values(t, j), expected[t][j], kRatioTolerance)
          << t << ", " << j;

  // The single gaps of BBB on d4 and d6 stay within the new limit, so the fault is the run in AAA,
  // named by its first and last row.
  options.maxGap = 1;
  try {
    returns_from_prices(prices_with_gaps(), options);
    ADD_FAILURE() << "a gap of 2 over a limit of 1: nothing thrown";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "returns_from_prices: row d3: column AAA: 2 prices missing "
                 "in a row, to row d4, more than the 1 that may be filled "
                 "forward");
  }
  // Dropping instead keeps d2 and d5 only.
  const Returns dropped =
      returns_from_prices(prices_with_gaps(), ReturnKind::simple);
  EXPECT_EQ(dropped.droppedRows, 4u);
  EXPECT_EQ(dropped.filledRows, 0u);
  // The one return left spans the gap from d2 to d5: 121/100 − 1 and 66/55 − 1.
  EXPECT_NEAR(dropped.table.values(0, 0), 0.21, kRatioTolerance);
  EXPECT_NEAR(dropped.table.values(0, 1), 0.2, kRatioTolerance);
}

}  // namespace
