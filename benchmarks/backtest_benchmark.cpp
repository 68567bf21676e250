// The whole backtest of ten years of daily prices (2,520 rows), rebalanced
// at each month end (about 108 solves on a window of 252 returns): minimum
// variance with a cap of 3/n on every weight and a turnover limit of 0.5,
// at n = 30, 250 and 1,000. The counters give the share of the time spent
// estimating, solving and walking. benchmarks/peers/cvxopt_backtest.py runs
// the same loop on the same prices (the generator below, written twice).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <string>

namespace {

namespace pf = kelvra::portfolio;

constexpr int kRows = 2520;
constexpr int kWindow = 252;
constexpr double kTurnover = 0.5;

// xorshift64*, so that the Python peer draws the same numbers.
class Draws {
 public:
  // A uniform number in [0, 1).
  double uniform() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const std::uint64_t x = state_ * 2685821657736338717ULL;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t state_ = 88172645463325252ULL;
};

// One factor: r = 0.0003 + βᵢ f + eᵢ with β in [0.5, 1.5), f and e uniform
// of deviation 1% and 1.5%; business days from 2010-01-04 (a Monday).
pf::Table seeded_prices(int n) {
  Draws draws;
  Eigen::VectorXd beta(n);
  for (int i = 0; i < n; ++i) beta[i] = 0.5 + draws.uniform();
  pf::Table table;
  for (int i = 0; i < n; ++i) table.columns.push_back("S" + std::to_string(i));
  table.values.resize(kRows, n);
  table.values.row(0).setConstant(100.0);
  const double root12 = std::sqrt(12.0);
  for (int t = 1; t < kRows; ++t) {
    const double f = 0.01 * root12 * (draws.uniform() - 0.5);
    for (int i = 0; i < n; ++i) {
      const double e = 0.015 * root12 * (draws.uniform() - 0.5);
      table.values(t, i) =
          table.values(t - 1, i) * (1 + 0.0003 + beta[i] * f + e);
    }
  }
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 2010, month = 1, day = 4, weekday = 0;
  while (static_cast<int>(table.rowLabels.size()) < kRows) {
    if (weekday < 5) {
      char label[40];
      std::snprintf(label, sizeof label, "%04d-%02d-%02d", year, month, day);
      table.rowLabels.emplace_back(label);
    }
    weekday = (weekday + 1) % 7;
    const bool leap = year % 4 == 0;
    if (++day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
      day = 1;
      if (++month > 12) month = 1, ++year;
    }
  }
  return table;
}

void Backtest(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const pf::Table prices = seeded_prices(n);
  pf::PortfolioProblem constraints(prices.columns, Eigen::VectorXd::Zero(n),
                                   Eigen::MatrixXd::Identity(n, n));
  constraints.setBounds(0.0, 3.0 / n);
  pf::BacktestPlan plan(constraints, pf::Objective::min_variance());
  plan.window = kWindow;
  plan.rebalance = pf::Schedule::monthly();
  plan.turnoverLimit = kTurnover;
  pf::BacktestTimes times;
  std::size_t failed = 0, solves = 0;
  double wealth = 0;
  for (auto _ : state) {
    const pf::BacktestResult result = pf::run_backtest(prices, plan);
    times.estimating += result.times.estimating;
    times.solving += result.times.solving;
    times.walking += result.times.walking;
    failed = result.strategy.failedRebalances;
    solves = result.strategy.rebalances;
    wealth = result.strategy.finalWealth;
  }
  const double total = times.estimating + times.solving + times.walking;
  state.counters["solves"] = static_cast<double>(solves);
  state.counters["failed"] = static_cast<double>(failed);
  // The same figure as the peer's, to show that both walked the same way.
  state.counters["final_wealth"] = wealth;
  state.counters["estimating%"] = 100 * times.estimating / total;
  state.counters["solving%"] = 100 * times.solving / total;
  state.counters["walking%"] = 100 * times.walking / total;
}

}  // namespace

BENCHMARK(Backtest)
    ->Arg(30)
    ->Arg(250)
    ->Arg(1000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
