// Costs and a leverage limit on the factor path (the sign search) against
// the plain factor solve of the same problem without them, n = 2,000 and
// 10⁴, k = 20: utility λ = 2 with costs C = 0.002 from equal weights and
// gross leverage ≤ 1.3, and target volatility (1.2 times the least) with
// the costs, in a long-short box [−2/n, 4/n]. Read the ratio of each pair
// from the same run.
#include <benchmark/benchmark.h>

#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::portfolio::FactorModel;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::Status;

// factor_benchmark's model, its factors uncorrelated: a market factor
// (loadings N(1, 0.5)), k − 1 others (N(0, 0.5)), factor volatilities
// 5–25%, specific 10–40%.
PortfolioProblem seeded_problem(Index n, Index k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  MatrixXd B = MatrixXd::NullaryExpr(n, k, [&] { return 0.5 * normal(rng); });
  B.col(0).array() += 1.0;
  const VectorXd vol =
      VectorXd::NullaryExpr(k, [&] { return 0.05 + 0.2 * uniform(rng); });
  const MatrixXd F = vol.array().square().matrix().asDiagonal();
  const VectorXd D = VectorXd::NullaryExpr(n, [&] {
    const double s = 0.1 + 0.3 * uniform(rng);
    return s * s;
  });
  const VectorXd mu =
      VectorXd::NullaryExpr(n, [&] { return 0.02 + 0.1 * uniform(rng); });
  std::vector<std::string> names;
  for (Index i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  PortfolioProblem p(names, mu, FactorModel(B, F, D));
  const double share = 1.0 / static_cast<double>(n);
  p.setBounds(-2 * share, 4 * share);
  return p;
}

enum class Extras { none, costs, costs_and_leverage };

PortfolioProblem problem_of(Index n, Extras extras) {
  PortfolioProblem p = seeded_problem(n, 20, 1);
  if (extras != Extras::none)
    p.setTransactionCost(VectorXd::Constant(n, 1.0 / static_cast<double>(n)),
                         0.002);
  if (extras == Extras::costs_and_leverage) p.setMaxLeverage(1.3);
  return p;
}

void run(benchmark::State& state, const PortfolioProblem& p,
         const Objective& objective) {
  Result r;
  for (auto _ : state) r = solve(p, objective);
  if (r.status != Status::optimal) state.SkipWithError(r.message.c_str());
  state.counters["iterations"] = r.iterations;
  state.counters["objective"] = r.objective;
  state.counters["gross"] = r.weights.lpNorm<1>();
}

void BM_Utility(benchmark::State& state, Extras extras) {
  run(state, problem_of(state.range(0), extras), Objective::utility(2.0));
}
BENCHMARK_CAPTURE(BM_Utility, plain, Extras::none)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Utility, costs_and_leverage, Extras::costs_and_leverage)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The same target for both: 1.2 times the plain problem's least volatility.
void BM_TargetVolatility(benchmark::State& state, Extras extras) {
  const PortfolioProblem plain = problem_of(state.range(0), Extras::none);
  const double least = solve(plain, Objective::min_variance()).volatility;
  run(state, problem_of(state.range(0), extras),
      Objective::target_volatility(1.2 * least));
}
BENCHMARK_CAPTURE(BM_TargetVolatility, plain, Extras::none)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TargetVolatility, costs, Extras::costs)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
