// What costs, a leverage limit and a tracking-error cap add to a solve:
// each variant of the same problem beside the plain one, through solve().
//
// The factor model's daily data, n = 30, 100, 250; utility λ = 2 with
// weights in [−0.1, 0.3] (a long-short book) and every constraint below on
// top of those bounds:
//   plain        the bounds and the budget alone
//   costs        C = 0.0005 against equal current holdings
//   leverage     Σ|x| ≤ 1.3 (binding: the plain answer is more levered)
//   te-cap       tracking error ≤ half the plain answer's, against equal
//                weights (binding: a search over the cap's multiplier)
//   min-te       min_tracking_error against equal weights, beside
//                min_variance ("min-variance")
//   sharpe-te    max_sharpe under a cap of half its own answer's tracking
//                error, beside max_sharpe ("sharpe")
//   vol-te       target_volatility under the te-cap, the target halfway
//                between the least volatility within the cap and the
//                capped utility answer's (both caps bind), beside the same
//                target without the cap ("vol")
//   linear_extras_benchmark --benchmark_repetitions=5
// The counters: "ratio" is the variant's time over the plain solve's.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <chrono>
#include <kelvra/portfolio/solve/solve.hpp>
#include <string>
#include <vector>

#include "tests/support/factor_model.hpp"

namespace {

namespace kp = kelvra::portfolio;

constexpr std::uint64_t kSeed = 20241225;
constexpr double kRiskAversion = 2.0;

enum Variant {
  plain,
  costs,
  leverage,
  te_cap,
  min_te,
  min_variance,
  sharpe_te,
  sharpe,
  vol_te,
  vol
};
const char* const kNames[] = {"plain",  "costs",        "leverage",  "te-cap",
                              "min-te", "min-variance", "sharpe-te", "sharpe",
                              "vol-te", "vol"};
// The target volatility of vol-te and vol, set once the cap is known.
double targetVolatility = 0;

kp::PortfolioProblem problem_of(int n, Variant v, double cap) {
  const auto model = kelvra::testing::factor_model(n, kSeed);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  kp::PortfolioProblem p(
      names, Eigen::Map<const Eigen::VectorXd>(model.mu.data(), n),
      Eigen::Map<const Eigen::MatrixXd>(model.sigma.data(), n, n));
  p.setBounds(-0.1, 0.3);
  const Eigen::VectorXd equal = Eigen::VectorXd::Constant(n, 1.0 / n);
  if (v == costs) p.setTransactionCost(equal, 0.0005);
  if (v == leverage) p.setMaxLeverage(1.3);
  if (v == te_cap || v == min_te || v == sharpe_te || v == vol_te)
    p.setBenchmark(equal);
  if (v == te_cap || v == sharpe_te || v == vol_te) p.setMaxTrackingError(cap);
  return p;
}

kp::Objective objective_of(Variant v) {
  if (v == min_te) return kp::Objective::min_tracking_error();
  if (v == min_variance) return kp::Objective::min_variance();
  if (v == sharpe_te || v == sharpe) return kp::Objective::max_sharpe(0);
  if (v == vol_te || v == vol)
    return kp::Objective::target_volatility(targetVolatility);
  return kp::Objective::utility(kRiskAversion);
}

// Seconds of one solve of the variant, the best of a few.
double seconds_of(const kp::PortfolioProblem& p, const kp::Objective& o) {
  double best = 1e300;
  for (int k = 0; k < 5; ++k) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kp::solve(p, o));
    best = std::min(best, std::chrono::duration<double>(
                              std::chrono::steady_clock::now() - start)
                              .count());
  }
  return best;
}

void BM_Variant(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto v = static_cast<Variant>(state.range(1));
  // Half the plain answer's tracking error against equal weights.
  kp::PortfolioProblem probe = problem_of(n, min_te, 0);
  const bool ratio = v == sharpe_te || v == sharpe;
  const kp::Result free =
      kp::solve(probe, objective_of(ratio ? sharpe : plain));
  const double cap = 0.5 * free.trackingError;
  if (v == vol_te || v == vol) {
    const kp::PortfolioProblem capped = problem_of(n, te_cap, cap);
    targetVolatility =
        0.5 * (kp::solve(capped, kp::Objective::min_variance()).volatility +
               kp::solve(capped, objective_of(plain)).volatility);
  }
  const kp::PortfolioProblem p = problem_of(n, v, cap);
  const kp::Objective o = objective_of(v);
  const kp::Result check = kp::solve(p, o);
  if (check.status != kp::Status::optimal) {
    state.SkipWithError(("not optimal: " + check.message).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(kp::solve(p, o));
  const Variant base = v == min_te                     ? min_variance
                       : v == sharpe_te || v == sharpe ? sharpe
                       : v == vol_te || v == vol       ? vol
                                                       : plain;
  state.counters["ratio"] =
      seconds_of(p, o) /
      seconds_of(problem_of(n, base, cap), objective_of(base));
  state.SetLabel(kNames[v]);
}

BENCHMARK(BM_Variant)
    ->ArgsProduct({{30, 100, 250},
                   {plain, costs, leverage, te_cap, min_te, sharpe_te, vol_te}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
