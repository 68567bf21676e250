// run_backtest against a plain walk through the definitions written here:
// targets in closed form from the window's estimates, the holdings' drift,
// turnover, costs, net returns and every summary figure, for the strategy and
// the equal-weight benchmark; calendar schedules across week, month, quarter
// and year ends (ISO week 53 and week 1); a rebalance made infeasible in the
// middle of the walk; the refusals; and the grid against single runs.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The engine's weights stop about 1e-9 from the closed form; the walk's
// figures inherit that. The benchmark involves no solver: rounding only.
constexpr double kSolverTolerance = 1e-7;
// Absolute bound for figures that no solver error can reach: the benchmark's returns, and the
// strategy's when the walk is fed the library's own weights.
constexpr double kRounding = 1e-12;

// Business days from Friday 2019-11-01, each with its day number from
// Monday 2019-10-28 (for the test's own week count) and its label.
struct Calendar {
  std::vector<std::string> labels;
  // Parallel to labels. Monday is 0, so number / 7 is a running week count and number % 7 the
  // weekday; Friday 2019-11-01 is 4.
  std::vector<int> dayNumbers;
};

// Steps through calendar days, moving the date and the day number together, and keeps a day when
// its number falls on Monday to Friday.
Calendar business_days(int rows) {
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  Calendar c;
  int year = 2019, month = 11, day = 1, number = 4;
  while (static_cast<int>(c.labels.size()) < rows) {
    // Remainders 5 and 6 are Saturday and Sunday. They add no row, but the date and the number
    // still advance below, or the weekdays would slip.
    if (number % 7 < 5) {
      char label[40];
      std::snprintf(label, sizeof label, "%04d-%02d-%02d", year, month, day);
      c.labels.emplace_back(label);
      c.dayNumbers.push_back(number);
    }
    ++number;
    // Division by four is enough for the years reached: 560 rows are 112 weeks and end in December
    // 2021. The rule would first go wrong in 2100.
    const bool leap = year % 4 == 0;
    // The day is raised before the test, so the comparison is with the new day: after 2020-02-28
    // it is 29 > 28 + 1, false, and the 29th is kept; the next step gives 30 > 29 and moves to
    // March.
    if (++day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
      day = 1;
      if (++month > 12) month = 1, ++year;
    }
  }
  return c;
}

// Seeded prices of n assets with volatilities and drifts of their own.
pf::Table seeded_prices(int rows, int n, unsigned seed) {
  // The labels start at the same day for any row count, so a test can call business_days again
  // with the same count and get the calendar behind these prices.
  const Calendar calendar = business_days(rows);
  pf::Table table;
  for (int i = 0; i < n; ++i) table.columns.push_back("A" + std::to_string(i));
  table.rowLabels = calendar.labels;
  table.values.resize(rows, n);
  std::mt19937 random(seed);
  const auto uniform = [&random] {
    // The generator's 32-bit integers are fixed by the standard, while the output of the standard
    // distributions is not, so this gives the same prices with any standard library. The half
    // keeps the result strictly between 0 and 1.
    return (static_cast<double>(random()) + 0.5) / 4294967296.0;
  };
  for (int i = 0; i < n; ++i) table.values(0, i) = 50.0 + 10 * i;
  // Draws are taken row by row across the assets, so changing n changes the prices of every asset.
  // Asset i moves by at most 0.005 * (i + 1) around its drift; even asset 29 stays within 15% of
  // it, so prices remain positive.
  for (int t = 1; t < rows; ++t)
    for (int i = 0; i < n; ++i)
      table.values(t, i) =
          table.values(t - 1, i) *
          (1 + 0.0003 * (i + 1) + 0.01 * (i + 1) * (uniform() - 0.5));
  return table;
}

// ---------------------------------------------------------------------------
// The reference: the definitions, one line each.

Eigen::RowVectorXd simple_return(const Eigen::MatrixXd& p, int t) {
  // Needs t of at least 1, since it divides by the row before.
  return (p.row(t).array() / p.row(t - 1).array() - 1).matrix();
}

// Both members are on the annual scale, so closed_form can be given these or the library's own
// annualised estimates.
struct Window {
  Eigen::VectorXd mu;  // annualised
  Eigen::MatrixXd sigma;
};

// Uses the w returns ending at row t, which read w + 1 prices: with w = 60 and t = 60 they are
// returns 1 to 60 from price rows 0 to 60. So t must be at least w, and w at least 2 for the
// divisor below.
Window window_estimates(const Eigen::MatrixXd& p, int t, int w, double f) {
  const Eigen::Index n = p.cols();
  Eigen::VectorXd mean = Eigen::VectorXd::Zero(n);
  for (int s = t - w + 1; s <= t; ++s) mean += simple_return(p, s).transpose();
  mean /= w;
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(n, n);
  for (int s = t - w + 1; s <= t; ++s) {
    const Eigen::VectorXd d = simple_return(p, s).transpose() - mean;
    cov += d * d.transpose();
  }
  // Mean and covariance both scale linearly with the number of periods a year. The divisor w - 1
  // makes it the sample covariance.
  return {f * mean, f / (w - 1) * cov};
}

// Fully invested, unbounded: min variance Σ⁻¹1/(1ᵀΣ⁻¹1); utility λ
// (1/λ)Σ⁻¹(μ − η1) with η making the weights sum to 1.
Eigen::VectorXd closed_form(const Window& e, const pf::Objective& objective) {
  // The factorisation serves both right-hand sides. Sigma has to be invertible, which needs more
  // returns in the window than assets.
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(e.sigma);
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(e.mu.size());
  const Eigen::VectorXd a = ldlt.solve(ones);
  // Any other kind is treated as utility, with its value as a non-zero λ.
  if (objective.kind == pf::Objective::Kind::min_variance) return a / a.sum();
  const double lambda = objective.value;
  const Eigen::VectorXd b = ldlt.solve(e.mu);
  // Follows from summing the weights: (sum b - η sum a) / λ = 1. With sum b = 10, sum a = 20 and λ
  // = 4, η is 0.3 and the weights sum to (10 - 6) / 4 = 1.
  const double eta = (b.sum() - lambda) / a.sum();
  return (b - eta * a) / lambda;
}

// Returns have one entry for each row after the first rebalance. Turnovers and costs share the
// rebalance index, and a failed date still takes its place in both, with zeros.
struct Walk {
  std::vector<double> returns;
  std::vector<double> turnovers;  // per rebalance
  std::vector<double> costs;
};

// Holdings from all cash; at each rebalance row the target (NaN: a failed
// date, keep h), costs paid in the following period, drift in between.
Walk walk(const Eigen::MatrixXd& p, const std::vector<int>& rebalances,
          int last, double bps,
          const std::function<Eigen::VectorXd(int k, const Eigen::VectorXd&)>&
              target) {
  // At each row the old holdings earn their return first and the new target is set afterwards. The
  // reverse order would let a target earn the return that its own window already contains.
  Walk out;
  Eigen::VectorXd h = Eigen::VectorXd::Zero(p.cols());
  double cost = 0;
  std::size_t k = 0;
  for (int t = rebalances.front(); t <= last; ++t) {
    if (t > rebalances.front()) {
      const Eigen::VectorXd r = simple_return(p, t).transpose();
      const double gross = h.dot(r);
      // The cost is taken from wealth before the period's growth: a cost of 0.001 and a gross
      // return of 0.01 give 0.999 * 1.01 - 1 = 0.00899.
      out.returns.push_back((1 - cost) * (1 + gross) - 1);
      // A rebalance is charged to one period; without this reset it would be paid again in every
      // later one.
      cost = 0;
      // Each holding grows by its own return and is divided by the portfolio's growth. Holdings of
      // 0.5 and 0.5 with returns of 10% and 0 give a gross 0.05 and become 0.55 / 1.05 = 0.524 and
      // 0.5 / 1.05 = 0.476.
      for (Eigen::Index i = 0; i < h.size(); ++i)
        h[i] = h[i] * (1 + r[i]) / (1 + gross);
    }
    // One index is enough because the rebalance rows are in increasing order.
    if (k < rebalances.size() && rebalances[k] == t) {
      const Eigen::VectorXd w = target(static_cast<int>(k), h);
      if (w.allFinite()) {
        // Buys and sells both count: moving 0.05 from one asset to another is a turnover of 0.1,
        // and buying a long, fully invested portfolio from cash is 1.
        out.turnovers.push_back((w - h).cwiseAbs().sum());
        // Basis points to a fraction of wealth: 25 bps on a turnover of 1 cost 0.0025.
        cost = bps / 1e4 * out.turnovers.back();
        h = w;
      } else {
        out.turnovers.push_back(0);
      }
      // On a failed date the cost is still zero here, because the previous one was charged and
      // cleared above, so the stored cost agrees with the zero turnover.
      out.costs.push_back(cost);
      ++k;
    }
  }
  return out;
}

// Needs at least two returns, and at least one successful rebalance after the first, or the
// divisions for the variance and the mean turnover have a zero divisor. failed is indexed like
// w.turnovers.
pf::BacktestSummary reference_summary(const Walk& w,
                                      const std::vector<bool>& failed, double f,
                                      double rf) {
  pf::BacktestSummary s;
  const auto periods = static_cast<double>(w.returns.size());
  s.periods = w.returns.size();
  s.rebalances = w.turnovers.size();
  s.failedRebalances =
      static_cast<std::size_t>(std::count(failed.begin(), failed.end(), true));
  // The peak starts at the initial wealth, so a loss in the very first period already counts as a
  // drawdown.
  double wealth = 1, peak = 1, mean = 0;
  for (const double r : w.returns) {
    wealth *= 1 + r;
    peak = std::max(peak, wealth);
    // A fall from a peak of 1.2 to 0.9 is a drawdown of 1 - 0.75 = 0.25; a later recovery does not
    // reduce the maximum.
    s.maxDrawdown = std::max(s.maxDrawdown, 1 - wealth / peak);
    mean += r / periods;
  }
  s.finalWealth = wealth;
  // Compound growth brought to one year: 126 periods at f = 252 give an exponent of 2, so the
  // wealth is squared.
  s.annualReturn = std::pow(wealth, f / periods) - 1;
  double variance = 0;
  for (const double r : w.returns)
    variance += (r - mean) * (r - mean) / (periods - 1);
  s.annualVolatility = std::sqrt(variance) * std::sqrt(f);
  // The numerator is the arithmetic mean times f, not the compound annualReturn above, and rf is
  // already an annual rate.
  s.sharpe = (f * mean - rf) / s.annualVolatility;
  double turnover = 0;
  int counted = 0;
  // Starts at 1 to leave out the first purchase from cash, and skips failed dates so that their
  // zeros do not pull the mean down. totalCost below does include the first purchase.
  for (std::size_t k = 1; k < w.turnovers.size(); ++k)
    if (!failed[k]) turnover += w.turnovers[k], ++counted;
  s.meanTurnover = turnover / counted;
  for (const double c : w.costs) s.totalCost += c;
  return s;
}

// Counts must agree exactly; the other figures are compared within a tolerance, and the trace
// tells the strategy's failures from the benchmark's.
void expect_summary(const pf::BacktestSummary& got,
                    const pf::BacktestSummary& want, double tolerance,
                    const std::string& which) {
  SCOPED_TRACE(which);
  EXPECT_EQ(got.periods, want.periods);
  EXPECT_EQ(got.rebalances, want.rebalances);
  EXPECT_EQ(got.failedRebalances, want.failedRebalances);
  const std::pair<const char*, std::pair<double, double>> figures[] = {
      {"final_wealth", {got.finalWealth, want.finalWealth}},
      {"annual_return", {got.annualReturn, want.annualReturn}},
      {"annual_volatility", {got.annualVolatility, want.annualVolatility}},
      {"sharpe", {got.sharpe, want.sharpe}},
      {"max_drawdown", {got.maxDrawdown, want.maxDrawdown}},
      {"mean_turnover", {got.meanTurnover, want.meanTurnover}},
      {"total_cost", {got.totalCost, want.totalCost}}};
  // The tolerance is absolute for figures up to 1 in size and relative above that: a wanted Sharpe
  // ratio of 3 allows three times the tolerance.
  for (const auto& [name, pair] : figures)
    EXPECT_NEAR(pair.first, pair.second,
                tolerance * std::max(1.0, std::abs(pair.second)))
        << name;
}

pf::BacktestPlan unbounded_spec(const pf::Table& prices,
                                const pf::Objective& objective) {
  const auto n = static_cast<Eigen::Index>(prices.columns.size());
  // The zero means and identity covariance only fill the constructor. The tests expect weights
  // that follow from each window's estimates, which these values would not give.
  pf::PortfolioProblem constraints(prices.columns, Eigen::VectorXd::Zero(n),
                                   Eigen::MatrixXd::Identity(n, n));
  // closed_form knows no constraint but the sum of the weights, so the solver must be free to go
  // short or above 1, or the two would disagree.
  constraints.setBounds(-kInf, kInf);
  return pf::BacktestPlan(constraints, objective);
}

// ---------------------------------------------------------------------------

struct WalkCase {
  // Also the test's name in GoogleTest, which accepts letters, digits and underscores there.
  const char* name;
  pf::Schedule schedule;
  int window;
  double bps;
  pf::Objective objective;
  double riskFree;
  // Start and end are compared as text with the row labels; an empty string sets no limit.
  const char* start;
  const char* end;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class BacktestWalk : public ::testing::TestWithParam<WalkCase> {};

// The rows the case rebalances on, by the definitions: every N from the
// first eligible row, or the last row of each week, month or quarter.
std::vector<int> reference_rows(const WalkCase& c, const Calendar& cal,
                                int rows, int& last) {
  // Labels are zero-padded with the year first, so comparing them as strings orders them by date.
  const auto label = [&cal](int t) {
    return cal.labels[static_cast<std::size_t>(t)];
  };
  last = rows - 1;
  if (*c.end)
    while (label(last) > c.end) --last;
  // The first row with a full window of returns behind it. A start date can move it later but
  // never earlier.
  int first = c.window;
  if (*c.start)
    while (label(first) < c.start) ++first;
  // A number that changes when the period does; a row is the last of its period when the next row
  // has another key.
  const auto key = [&](int t) {
    int y = 0, m = 0, d = 0;
    std::sscanf(label(t).c_str(), "%d-%d-%d", &y, &m, &d);
    switch (c.schedule.kind) {
      case pf::Schedule::Kind::weekly:
        // Weeks are counted without regard to the year, so a week that spans the new year stays
        // whole.
        return cal.dayNumbers[static_cast<std::size_t>(t)] / 7;
      case pf::Schedule::Kind::quarterly:
        // Consecutive across the year end: the fourth quarter of 2020 gives 8083 and the first of
        // 2021 gives 8084.
        return y * 4 + (m - 1) / 3;
      default:
        // December 2020 gives 24252 and January 2021 gives 24253. The every schedule would land
        // here too, but it is handled below without calling key.
        return y * 12 + m;
    }
  };
  std::vector<int> out;
  // The last row is left out because a target set there would have no following period to earn a
  // return or pay its cost. It also keeps key(t + 1) in range.
  for (int t = first; t <= last - 1; ++t) {
    if (c.schedule.kind == pf::Schedule::Kind::every) {
      // Counted from the first eligible row, not from row 0: a window of 60 and every 21 rows give
      // 60, 81, 102 and so on.
      if ((t - first) % c.schedule.periods == 0) out.push_back(t);
    } else if (key(t) != key(t + 1)) {
      out.push_back(t);
    }
  }
  return out;
}

TEST_P(BacktestWalk, EveryFigureFollowsTheDefinitions) {
  const WalkCase& c = GetParam();
  // Enough business days to pass the ends of 2019 and 2020.
  constexpr int kRows = 560;
  constexpr double kFrequency = 252;
  const pf::Table prices = seeded_prices(kRows, 3, 7);
  pf::BacktestPlan plan = unbounded_spec(prices, c.objective);
  plan.window = c.window;
  plan.rebalance = c.schedule;
  plan.costBps = c.bps;
  plan.riskFree = c.riskFree;
  plan.start = c.start;
  plan.end = c.end;
  const pf::BacktestResult got = pf::run_backtest(prices, plan);

  int last = 0;
  const std::vector<int> rows =
      reference_rows(c, business_days(kRows), kRows, last);
  // Stops the test here, because everything below uses the same index into both lists.
  ASSERT_EQ(got.rebalances.size(), rows.size());
  const Eigen::MatrixXd& p = prices.values;
  // The held weights are ignored: with no turnover limit the closed form depends on the window
  // alone, so an error in one target does not carry into the next.
  const Walk strategy = walk(p, rows, last, c.bps, [&](int k, auto&) {
    return closed_form(window_estimates(p, rows[static_cast<std::size_t>(k)],
                                        c.window, kFrequency),
                       c.objective);
  });
  // The benchmark returns to equal weights on the strategy's rows and pays the same cost rate on
  // its own turnover.
  const Walk benchmark = walk(p, rows, last, c.bps, [&](int, auto&) {
    return Eigen::VectorXd::Constant(3, 1.0 / 3);
  });

  for (std::size_t k = 0; k < rows.size(); ++k) {
    const pf::Rebalance& r = got.rebalances[k];
    SCOPED_TRACE("rebalance " + r.date);
    EXPECT_EQ(r.date, prices.rowLabels[static_cast<std::size_t>(rows[k])]);
    // Weights of a failed date could not be compared with the closed form.
    ASSERT_EQ(r.status, pf::Status::optimal) << r.message;
    const Eigen::VectorXd w = closed_form(
        window_estimates(p, rows[k], c.window, kFrequency), c.objective);
    EXPECT_LT((r.weights - w).cwiseAbs().maxCoeff(), kSolverTolerance);
    EXPECT_NEAR(r.turnover, strategy.turnovers[k], kSolverTolerance);
    EXPECT_NEAR(r.cost, strategy.costs[k], kSolverTolerance);
  }
  ASSERT_EQ(got.returns.size(), strategy.returns.size());
  ASSERT_EQ(got.dates.size(), strategy.returns.size());
  // Returns start one row after the first rebalance and run through the end row.
  EXPECT_EQ(got.dates.front(),
            prices.rowLabels[static_cast<std::size_t>(rows.front() + 1)]);
  EXPECT_EQ(got.dates.back(), prices.rowLabels[static_cast<std::size_t>(last)]);
  for (std::size_t s = 0; s < strategy.returns.size(); ++s) {
    EXPECT_NEAR(got.returns[s], strategy.returns[s], kSolverTolerance) << s;
    EXPECT_NEAR(got.benchmarkReturns[s], benchmark.returns[s], kRounding) << s;
  }
  const std::vector<bool> none(rows.size(), false);
  expect_summary(got.strategy,
                 reference_summary(strategy, none, kFrequency, c.riskFree),
                 kSolverTolerance, "strategy");
  expect_summary(got.benchmark,
                 reference_summary(benchmark, none, kFrequency, c.riskFree),
                 1e-10, "benchmark");
}

// Costs range from 0 to 50 bps and risk-free rates from 0 to 2%, so that terms which vanish at
// zero are tested as well. Two cases limit the dates, and the weekly one runs from December 2020
// to February 2021.
INSTANTIATE_TEST_SUITE_P(
    Schedules, BacktestWalk,
    ::testing::Values(
        WalkCase{"EveryMonthOfRowsFreeOfCost", pf::Schedule::every(21), 60, 0,
                 pf::Objective::min_variance(), 0, "", ""},
        WalkCase{"EveryFifteenRowsBetweenDates", pf::Schedule::every(15), 40,
                 25, pf::Objective::utility(4), 0.02, "2020-03-02",
                 "2021-06-30"},
        WalkCase{"MonthEndsAcrossTwoYearEnds", pf::Schedule::monthly(), 60, 10,
                 pf::Objective::min_variance(), 0, "", ""},
        WalkCase{"QuarterEnds", pf::Schedule::quarterly(), 30, 50,
                 pf::Objective::utility(2), 0.01, "", ""},
        WalkCase{"WeekEndsOverTheNewYear", pf::Schedule::weekly(), 25, 5,
                 pf::Objective::min_variance(), 0, "2020-12-01", "2021-02-26"}),
    [](const auto& info) { return std::string(info.param.name); });

// Estimators other than the sample pair see each window whole: the
// shrunk covariance of the window's log returns, as estimate() makes it.
TEST(BacktestEstimates, ShrinkageOfLogReturnsOnEachWindow) {
  const pf::Table prices = seeded_prices(300, 3, 9);
  pf::BacktestPlan plan = unbounded_spec(prices, pf::Objective::min_variance());
  plan.window = 50;
  plan.rebalance = pf::Schedule::every(20);
  plan.logReturns = true;
  plan.estimation.covariance = pf::CovarianceEstimator::ledoit_wolf;
  const pf::BacktestResult got = pf::run_backtest(prices, plan);
  ASSERT_EQ(got.rebalances.size(), 13u);  // rows 50, 70, ..., 290
  for (const pf::Rebalance& r : got.rebalances) {
    // The rebalance reports its price row, which is enough to rebuild the window that produced its
    // weights.
    const auto t = static_cast<Eigen::Index>(r.row);
    pf::Table window;
    window.columns = prices.columns;
    window.values = Eigen::MatrixXd(50, 3);
    // The last pass, s = 49, is the return into row t itself; the first reads row t - 50, which
    // for the first rebalance at row 50 is row 0.
    for (Eigen::Index s = 0; s < 50; ++s)
      window.values.row(s) = (prices.values.row(t - 49 + s).array() /
                              prices.values.row(t - 50 + s).array())
                                 .log()
                                 .matrix();
    const pf::Estimates e = pf::estimate(window, 252, plan.estimation);
    // The closed form holds for any invertible covariance, so the library's shrunk one can take
    // the place of the sample one.
    EXPECT_LT((r.weights - closed_form({e.mu, e.sigma}, plan.objective))
                  .cwiseAbs()
                  .maxCoeff(),
              kSolverTolerance)
        << r.date;
  }
}

// ---------------------------------------------------------------------------
// Calendar schedules on hand-picked dates: 2019-12-30 and 2020-01-03 share
// ISO week 1 of 2020; 2020-12-28 to 2021-01-01 are its week 53; a label may
// carry a time.

struct ScheduleCase {
  const char* name;
  pf::Schedule schedule;
  const char* start;
  const char* end;
  // The expected rebalance dates in order, written by hand and not taken from reference_rows.
  std::vector<std::string> dates;
};

void PrintTo(const ScheduleCase& c, std::ostream* out) { *out << c.name; }

class CalendarSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(CalendarSchedule, RebalancesOnTheLastRowOfEachPeriod) {
  const ScheduleCase& c = GetParam();
  pf::Table prices;
  prices.columns = {"X", "Y"};
  prices.rowLabels = {"2019-12-27", "2019-12-30", "2019-12-31",
                      "2020-01-03", "2020-12-24", "2020-12-28",
                      "2020-12-31", "2021-01-01", "2021-01-04 16:00:00",
                      "2021-01-29", "2021-03-31", "2021-04-01",
                      "2021-04-02"};
  prices.values.resize(13, 2);
  // Only dates are compared in this test. The prices merely have to be positive and vary in both
  // columns.
  for (int t = 0; t < 13; ++t) {
    prices.values(t, 0) = 100 + t + (t % 3);
    prices.values(t, 1) = 100 - t + (t % 2) * 3;
  }
  pf::PortfolioProblem constraints(prices.columns, Eigen::VectorXd::Zero(2),
                                   Eigen::MatrixXd::Identity(2, 2));
  pf::BacktestPlan plan(constraints, pf::Objective::min_variance());
  // Makes row 2, 2019-12-31, the first that can rebalance. That is why no case expects 2019-12-27,
  // although it ends a week.
  plan.window = 2;
  plan.rebalance = c.schedule;
  plan.start = c.start;
  plan.end = c.end;
  const pf::BacktestResult result = pf::run_backtest(prices, plan);
  std::vector<std::string> dates;
  for (const pf::Rebalance& r : result.rebalances) dates.push_back(r.date);
  EXPECT_EQ(dates, c.dates);
  // The returns run to the end row even though no rebalance falls on it.
  const std::string last = *c.end ? c.end : "2021-04-02";
  EXPECT_EQ(result.dates.back(), last);
}

// Weekly skips 2019-12-31 because 2020-01-03 is in the same week, while monthly and quarterly take
// both. In the last case the start moves the first row to 2020-01-03, and three rows on come
// 2020-12-31 and 2021-01-29.
INSTANTIATE_TEST_SUITE_P(
    YearEnds, CalendarSchedule,
    ::testing::Values(
        ScheduleCase{"Weekly",
                     pf::Schedule::weekly(),
                     "",
                     "",
                     {"2020-01-03", "2020-12-24", "2021-01-01",
                      "2021-01-04 16:00:00", "2021-01-29"}},
        ScheduleCase{"Monthly",
                     pf::Schedule::monthly(),
                     "",
                     "",
                     {"2019-12-31", "2020-01-03", "2020-12-31", "2021-01-29",
                      "2021-03-31"}},
        ScheduleCase{"Quarterly",
                     pf::Schedule::quarterly(),
                     "",
                     "",
                     {"2019-12-31", "2020-01-03", "2020-12-31", "2021-03-31"}},
        ScheduleCase{"MonthlyFromAStart",
                     pf::Schedule::monthly(),
                     "2020-06-01",
                     "",
                     {"2020-12-31", "2021-01-29", "2021-03-31"}},
        // The end row pays the last rebalance's cost; nothing trades on it.
        ScheduleCase{"MonthlyToAnEnd",
                     pf::Schedule::monthly(),
                     "",
                     "2021-03-31",
                     {"2019-12-31", "2020-01-03", "2020-12-31", "2021-01-29"}},
        ScheduleCase{"EveryThreeRowsBetweenDates",
                     pf::Schedule::every(3),
                     "2020-01-01",
                     "2021-03-31",
                     {"2020-01-03", "2020-12-31", "2021-01-29"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A group that must hold half the book in the most volatile asset (which
// the minimum variance then holds at exactly half), a turnover limit of 0.1,
// and that asset losing 60% between the first two rebalances: the second cannot
// restore the group within the limit, so it fails and keeps the drifted
// holdings; it recovers before the third, which succeeds again.

pf::Table crash_prices() {
  pf::Table prices = seeded_prices(140, 3, 11);
  // Scaling every later price changes a single return, the one into row 50; the ratios after it
  // are as before.
  for (int t = 50; t < 140; ++t) prices.values(t, 2) *= 0.4;
  // Together the two factors are 0.4 * 2.7 = 1.08, so the asset ends slightly above its path
  // without the crash.
  for (int t = 85; t < 140; ++t) prices.values(t, 2) *= 2.7;
  return prices;
}

pf::BacktestPlan crash_spec(const pf::Table& prices) {
  pf::PortfolioProblem constraints(prices.columns, Eigen::VectorXd::Zero(3),
                                   Eigen::MatrixXd::Identity(3, 3));
  // The group's bounds are 0.5 and 1. Ignoring ordinary moves, the crash takes A2 from 0.5 to 0.2
  // / 0.7 = 0.286; going back to 0.5 is a turnover of about 0.43. After the recovery it stands
  // near 0.54 / 1.04 = 0.52.
  constraints.addGroup({"half", {"A2"}, 0.5, 1.0});
  pf::BacktestPlan plan(constraints, pf::Objective::min_variance());
  plan.window = 30;
  plan.rebalance = pf::Schedule::every(30);
  plan.costBps = 20;
  // Buying a fully invested portfolio from cash is a turnover of at least 1, so the first
  // rebalance can succeed only if this limit does not apply to it.
  plan.turnoverLimit = 0.1;
  return plan;
}

TEST(BacktestFailure, AnInfeasibleDateKeepsItsHoldingsAndTheWalkGoesOn) {
  const pf::Table prices = crash_prices();
  const pf::BacktestResult got = pf::run_backtest(prices, crash_spec(prices));
  // Every 30 rows from the window of 30. The price breaks at rows 50 and 85 fall on either side of
  // the second rebalance at row 60.
  const std::vector<int> rows{30, 60, 90, 120};
  ASSERT_EQ(got.rebalances.size(), rows.size());
  std::vector<bool> failed;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(got.rebalances[k].row, static_cast<std::size_t>(rows[k]));
    failed.push_back(got.rebalances[k].status != pf::Status::optimal);
  }
  EXPECT_EQ(failed, (std::vector<bool>{false, true, false, false}));
  const pf::Rebalance& bad = got.rebalances[1];
  EXPECT_EQ(bad.status, pf::Status::infeasible);
  EXPECT_FALSE(bad.message.empty());
  // The walk below relies on this: a target that is not finite tells it to keep the drifted
  // holdings.
  EXPECT_TRUE(bad.weights.array().isNaN().all());
  EXPECT_EQ(bad.turnover, 0);
  EXPECT_EQ(bad.cost, 0);

  // The library's targets where it found them, our own walk around them:
  // each successful target after the first within the limit of the
  // holdings the walk reached.
  const Walk strategy = walk(
      prices.values, rows, 139, 20, [&](int k, const Eigen::VectorXd& held) {
        const Eigen::VectorXd& w =
            got.rebalances[static_cast<std::size_t>(k)].weights;
        // A failed date has no target to check; its NaN weights go on to the walk as they are.
        if (w.allFinite()) {
          if (k > 0) {
            EXPECT_LE((w - held).cwiseAbs().sum(), 0.1 + 1e-8);
          }
          EXPECT_GE(w[2], 0.5 - 1e-8);
        }
        return w;
      });
  ASSERT_EQ(got.returns.size(), strategy.returns.size());
  // The walk uses the library's own weights here, so no solver error separates the two series and
  // the tight bound applies.
  for (std::size_t s = 0; s < strategy.returns.size(); ++s)
    EXPECT_NEAR(got.returns[s], strategy.returns[s], kRounding) << s;
  // The failed flags matter for the mean turnover, which here averages the third and fourth
  // rebalances and leaves out the first and the failed second.
  expect_summary(got.strategy, reference_summary(strategy, failed, 252, 0),
                 1e-10, "strategy");
  // Equal weights need no solve, so the date that fails for the strategy does not fail for the
  // benchmark.
  EXPECT_EQ(got.benchmark.failedRebalances, 0u);
}

// ---------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  // Receives inputs that are valid as they stand and spoils one thing, so that the refusal can be
  // traced to it.
  std::function<void(pf::Table&, pf::BacktestPlan&)> change;
  const char* says;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class BacktestRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BacktestRefusal, SaysWhy) {
  pf::Table prices = seeded_prices(100, 3, 3);
  pf::BacktestPlan plan = unbounded_spec(prices, pf::Objective::min_variance());
  plan.window = 20;
  // Applied after the plan was built from the original prices. Renaming a column therefore leaves
  // the constraints with the old asset names, which is what the OtherAssets case needs.
  GetParam().change(prices, plan);
  // Caught by hand because the message is checked too; an exception of another type escapes and
  // fails the test.
  try {
    pf::run_backtest(prices, plan);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos)
        << e.what();
  }
}

// With 100 prices a window of 99 is one too long: its first eligible row is 99, the last one, and
// no row is left to earn a return. A window of 98 would still leave one rebalance.
INSTANTIATE_TEST_SUITE_P(
    BadInput, BacktestRefusal,
    ::testing::Values(
        RefusalCase{"WindowLongerThanTheHistory",
                    [](auto&, auto& s) { s.window = 99; },
                    "longer than the history"},
        RefusalCase{"StartAfterEnd",
                    [](auto&, auto& s) {
                      s.start = "2020-02-01";
                      s.end = "2020-01-01";
                    },
                    "the start 2020-02-01 is after the end 2020-01-01"},
        RefusalCase{"CalendarWithoutDates",
                    [](auto& p, auto& s) {
                      p.rowLabels.clear();
                      s.rebalance = pf::Schedule::monthly();
                    },
                    "needs dates"},
        RefusalCase{"LabelThatIsNoDate",
                    [](auto& p, auto& s) {
                      // Has the shape of a date but names a day that does not exist. The other
                      // labels stay valid, so the message must quote this one.
                      p.rowLabels[40] = "2020-02-30";
                      s.rebalance = pf::Schedule::weekly();
                    },
                    "'2020-02-30' is not a date"},
        RefusalCase{"DatesOutOfOrder",
                    [](auto& p, auto& s) {
                      std::swap(p.rowLabels[40], p.rowLabels[41]);
                      s.start = "2019-12-01";
                    },
                    "not in increasing order"},
        RefusalCase{"StartPastTheData",
                    [](auto&, auto& s) { s.start = "2030-01-01"; },
                    "no rebalance date"},
        RefusalCase{"OtherAssets", [](auto& p, auto&) { p.columns[0] = "Z"; },
                    "constraints' assets"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Each rebalance starts from the constraints that bound the one before; it
// must end where a cold solve of its window's estimates does.

TEST(BacktestWarmStart, EachRebalanceEqualsAColdSolveOfItsWindow) {
  constexpr int kAssets = 30;
  constexpr int kWindow = 60;
  const pf::Table prices = seeded_prices(400, kAssets, 5);
  // A window of 60 returns over 30 assets leaves the covariance of full rank, so each solve has
  // one optimum and a warm and a cold start can be compared weight by weight.
  pf::PortfolioProblem constraints(prices.columns,
                                   Eigen::VectorXd::Zero(kAssets),
                                   Eigen::MatrixXd::Identity(kAssets, kAssets));
  // Caps that bind at the drifting assets and not at the others.
  constraints.setBounds(0.0, 0.08);
  for (const pf::Objective& objective :
       {pf::Objective::utility(2.0), pf::Objective::min_variance()}) {
    SCOPED_TRACE(objective.kind == pf::Objective::Kind::utility ? "utility"
                                                                : "min var");
    pf::BacktestPlan plan(constraints, objective);
    plan.window = kWindow;
    plan.rebalance = pf::Schedule::every(20);
    const pf::BacktestResult got = pf::run_backtest(prices, plan);
    // 400 rows give 17 rebalances, from row 60 to row 380. The bound keeps the loop below from
    // passing on a handful of dates.
    ASSERT_GE(got.rebalances.size(), 10u);
    for (const pf::Rebalance& r : got.rebalances) {
      SCOPED_TRACE(r.date);
      const Window e = window_estimates(prices.values, static_cast<int>(r.row),
                                        kWindow, 252);
      // Built afresh from the window's estimates, so it carries nothing over from earlier dates.
      // Its bounds must repeat those of the plan; a cap of 0.08 needs at least 13 assets to reach
      // a sum of 1.
      pf::PortfolioProblem problem(prices.columns, e.mu, e.sigma);
      problem.setBounds(0.0, 0.08);
      const pf::Result cold = pf::solve(problem, objective);
      ASSERT_EQ(r.status, cold.status) << r.message;
      for (Eigen::Index i = 0; i < kAssets; ++i)
        EXPECT_NEAR(r.weights[i], cold.weights[i], kSolverTolerance) << i;
    }
  }
}

// ---------------------------------------------------------------------------

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares bit for bit through same(), so the NaN weights of a failed date match each other, which
// == would deny, and not even a last-digit difference passes. An ASSERT in here leaves this
// helper, not the test that called it.
void expect_identical(const pf::BacktestResult& a,
                      const pf::BacktestResult& b) {
  ASSERT_EQ(a.returns.size(), b.returns.size());
  for (std::size_t s = 0; s < a.returns.size(); ++s) {
    EXPECT_TRUE(same(a.returns[s], b.returns[s])) << s;
    EXPECT_TRUE(same(a.benchmarkReturns[s], b.benchmarkReturns[s])) << s;
  }
  ASSERT_EQ(a.rebalances.size(), b.rebalances.size());
  for (std::size_t k = 0; k < a.rebalances.size(); ++k) {
    EXPECT_EQ(a.rebalances[k].status, b.rebalances[k].status);
    EXPECT_TRUE(same(a.rebalances[k].turnover, b.rebalances[k].turnover));
    for (Eigen::Index i = 0; i < a.rebalances[k].weights.size(); ++i)
      EXPECT_TRUE(same(a.rebalances[k].weights[i], b.rebalances[k].weights[i]));
  }
  EXPECT_TRUE(same(a.strategy.sharpe, b.strategy.sharpe));
  EXPECT_TRUE(same(a.strategy.maxDrawdown, b.strategy.maxDrawdown));
}

TEST(BacktestGrid, ThreadsGiveEachSpecsOwnRunInOrder) {
  const pf::Table prices = crash_prices();
  // Eight plans on four threads, so there are more plans than threads, and they differ in
  // objective, window, bounds and schedule; a result in the wrong place would not match its plan.
  std::vector<pf::BacktestPlan> plans;
  for (const double aversion : {1.0, 4.0, 16.0})
    for (const int window : {20, 45}) {
      pf::BacktestPlan plan = crash_spec(prices);
      plan.objective = pf::Objective::utility(aversion);
      plan.window = window;
      plans.push_back(plan);
    }
  for (const double cap : {0.6, 0.8}) {
    pf::BacktestPlan plan = crash_spec(prices);
    // The bounds are set on a copy that then replaces the plan's constraints, and the half group
    // stays in force. Caps of 0.6 and 0.8 leave room for its minimum of 0.5.
    pf::PortfolioProblem capped = plan.constraints;
    capped.setBounds(0.0, cap);
    plan.constraints = capped;
    plan.rebalance = pf::Schedule::monthly();
    plans.push_back(plan);
  }
  const std::vector<pf::BacktestResult> grid =
      pf::run_backtests(prices, plans, 4);
  ASSERT_EQ(grid.size(), plans.size());
  for (std::size_t j = 0; j < plans.size(); ++j) {
    SCOPED_TRACE("plan " + std::to_string(j));
    // The single run repeats the plan on its own, so agreement to the bit means that neither the
    // threads nor the neighbouring plans affect a result.
    expect_identical(grid[j], pf::run_backtest(prices, plans[j]));
  }
  // Zero threads are refused with an exception and not taken as a default.
  EXPECT_THROW(pf::run_backtests(prices, plans, 0), std::invalid_argument);
}

}  // namespace
