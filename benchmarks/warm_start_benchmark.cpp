// Solves started from the previous answer's constraints against cold ones,
// through the portfolio layer: a frontier of 50 points (each point from the
// one before, as efficient_frontier runs it, against the 50 solves cold), and
// one date's re-solve after a small change of the estimates (2% of another
// covariance mixed in, 5% of other returns), warm from the day before or
// cold. Minimum variance and utility (λ = 2) on a factor-model Σ with a cap
// of 3/n, so that some caps bind and others do not.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdint>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/factor_model.hpp"

namespace {

namespace pf = kelvra::portfolio;

constexpr int kPoints = 50;

// Today's estimates, or the next date's (`mix` of another draw mixed in).
pf::PortfolioProblem capped(int n, double mix) {
  const auto seed = static_cast<std::uint64_t>(n);
  const kelvra::testing::Portfolio today =
      kelvra::testing::factor_model(n, seed);
  const kelvra::testing::Portfolio other =
      kelvra::testing::factor_model(n, seed + 1000);
  Eigen::MatrixXd sigma(n, n);
  Eigen::VectorXd mu(n);
  for (int j = 0; j < n; ++j) {
    mu[j] = (1 - 2.5 * mix) * today.mu[static_cast<std::size_t>(j)] +
            2.5 * mix * other.mu[static_cast<std::size_t>(j)];
    for (int i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(j) * static_cast<std::size_t>(n) +
                     static_cast<std::size_t>(i);
      sigma(i, j) = (1 - mix) * today.sigma[k] + mix * other.sigma[k];
    }
  }
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("S" + std::to_string(i));
  pf::PortfolioProblem problem(names, mu, sigma);
  problem.setBounds(0.0, 3.0 / n);
  return problem;
}

// The frontier's 50 targets solved in its order, each from the one before
// (range(1) = 1, as efficient_frontier runs them) or cold; the targets'
// own linear program is left out of both.
void Frontier(benchmark::State& state) {
  const pf::PortfolioProblem problem =
      capped(static_cast<int>(state.range(0)), 0.0);
  const std::vector<pf::Result> frontier =
      pf::efficient_frontier(problem, kPoints, {});
  for (auto _ : state) {
    pf::SolveOptions options;
    if (state.range(1)) options.warmStart = pf::make_warm_start();
    benchmark::DoNotOptimize(
        pf::solve(problem, pf::Objective::min_variance(), options));
    for (int k = 1; k < kPoints; ++k)
      benchmark::DoNotOptimize(
          pf::solve(problem,
                    pf::Objective::target_return(
                        frontier[static_cast<std::size_t>(k)].expectedReturn),
                    options));
  }
}

// range(0) = n, range(1) = 1 for utility, 0 for minimum variance, range(2)
// = 1 for warm from the day before.
void NextDate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const pf::Objective objective = state.range(1)
                                      ? pf::Objective::utility(2.0)
                                      : pf::Objective::min_variance();
  const pf::PortfolioProblem today = capped(n, 0.0);
  const pf::PortfolioProblem next = capped(n, 0.02);
  pf::SolveOptions options;
  // Each round starts from today's set, as the next date of a backtest does.
  for (auto _ : state) {
    if (state.range(2)) {
      state.PauseTiming();
      options.warmStart = pf::make_warm_start();
      pf::solve(today, objective, options);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(pf::solve(next, objective, options));
  }
}

}  // namespace

BENCHMARK(Frontier)
    ->ArgsProduct({{30, 100, 250}, {0, 1}})
    ->ArgNames({"n", "warm"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NextDate)
    ->ArgsProduct({{30, 50, 70, 100, 250}, {0, 1}, {0, 1}})
    ->ArgNames({"n", "utility", "warm"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
