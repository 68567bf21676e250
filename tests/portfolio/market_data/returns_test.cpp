#include <gtest/gtest.h>

#include <cmath>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using namespace kelvra::portfolio;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// One rounding in each step of a hand-worked ratio.
constexpr double kRatioTolerance = 1e-15;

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
  for (const ReturnKind kind : {ReturnKind::simple, ReturnKind::logarithmic}) {
    const Returns returns = returns_from_prices(prices_with_a_gap(), kind);
    EXPECT_EQ(returns.droppedRows, 1u);
    EXPECT_EQ(returns.table.columns, prices_with_a_gap().columns);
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
  const struct Case {
    const char* name;
    Eigen::Index row, column;
    double price;
    bool labelled;
    const char* message;
  } cases[] = {
      {"zero", 2, 1, 0.0, true,
       "returns_from_prices: price 0.000000 at row d3, column BBB is not "
       "positive and finite"},
      {"negative", 0, 0, -5.0, false,
       "returns_from_prices: price -5.000000 at row 1, column AAA is not "
       "positive and finite"},
      {"infinite", 3, 0, std::numeric_limits<double>::infinity(), true,
       "returns_from_prices: price inf at row d4, column AAA"},
  };
  for (const Case& c : cases) {
    Table prices = prices_with_a_gap();
    prices.values(c.row, c.column) = c.price;
    if (!c.labelled) prices.rowLabels.clear();
    try {
      returns_from_prices(prices, ReturnKind::simple);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
          << c.name << ": " << error.what();
    }
  }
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
}

}  // namespace
