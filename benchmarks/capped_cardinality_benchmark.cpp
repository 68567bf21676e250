// At most K = 10 names, each at least P = 2%, under a quadratic cap that
// binds, against the same search without it, on the seeded factor model's
// daily data (n = 30, 100), long-only, fully invested:
//   utility (λ = 50) uncapped, then target volatility at 0.9× the
//   volatility of utility's answer (each node searches the cap's
//   multiplier);
//   minimum variance uncapped, then with a tracking-error cap to the
//   equal-weight benchmark halfway between the least TE of K names and
//   the TE of its answer.
//   OPENBLAS_NUM_THREADS=1 capped_cardinality_benchmark
// Counters: nodes, proven (1 when optimal); each pair also prints the
// capped search's time and nodes over the uncapped one's, in the same run.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdio>
#include <kelvra/portfolio/solve/solve.hpp>
#include <string>
#include <vector>

#include "tests/support/factor_model.hpp"

namespace {

namespace pf = kelvra::portfolio;

constexpr std::uint64_t kSeed = 20240611;
constexpr int kMaxAssets = 10;
constexpr double kMinPosition = 0.02;
constexpr double kRiskAversion = 50.0;
constexpr double kTimeLimit = 60.0;

pf::PortfolioProblem factor_problem(int n) {
  const auto model = kelvra::testing::factor_model(n, kSeed);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  pf::PortfolioProblem problem(
      names, Eigen::Map<const Eigen::VectorXd>(model.mu.data(), n),
      Eigen::Map<const Eigen::MatrixXd>(model.sigma.data(), n, n));
  problem.setMaxAssets(kMaxAssets).setMinPosition(kMinPosition);
  problem.setBenchmark(Eigen::VectorXd::Constant(n, 1.0 / n));
  return problem;
}

pf::Result solve_once(const pf::PortfolioProblem& problem,
                      const pf::Objective& objective) {
  pf::SolveOptions options;
  options.timeLimit = kTimeLimit;
  return pf::solve(problem, objective, options);
}

// The least tracking error of K names, by the same search.
double least_tracking_error(const pf::PortfolioProblem& problem) {
  const pf::Result r = solve_once(problem, pf::Objective::min_tracking_error());
  std::printf("least TE of %d names: %.6g (%s, %ld nodes, %.4f s)\n",
              kMaxAssets, r.trackingError, pf::status_name(r.status), r.nodes,
              r.seconds);
  return r.trackingError;
}

void report(benchmark::State& state, const pf::Result& r) {
  state.counters["nodes"] = static_cast<double>(r.nodes);
  state.counters["proven"] = r.status == pf::Status::optimal ? 1 : 0;
}

// The uncapped search, then the capped one, timed together; the ratios in
// one line.
void pair(benchmark::State& state, int n, bool volatility) {
  const pf::PortfolioProblem problem = factor_problem(n);
  const pf::Objective plain = volatility ? pf::Objective::utility(kRiskAversion)
                                         : pf::Objective::min_variance();
  pf::Result free, capped;
  for (auto _ : state) {
    free = solve_once(problem, plain);
    pf::PortfolioProblem capping = problem;
    pf::Objective objective = plain;
    if (volatility)
      objective = pf::Objective::target_volatility(0.9 * free.volatility);
    else
      capping.setMaxTrackingError(
          (least_tracking_error(problem) + free.trackingError) / 2);
    capped = solve_once(capping, objective);
  }
  report(state, capped);
  std::printf(
      "n=%d %s: uncapped %.4f s %ld nodes %s; capped %.4f s %ld nodes %s "
      "(cap at %s %.6g); time ratio %.2f, nodes ratio %.2f\n",
      n, volatility ? "target volatility vs utility" : "TE cap vs min variance",
      free.seconds, free.nodes, pf::status_name(free.status), capped.seconds,
      capped.nodes, pf::status_name(capped.status),
      volatility ? "volatility" : "TE",
      volatility ? capped.volatility : capped.trackingError,
      capped.seconds / free.seconds,
      static_cast<double>(capped.nodes) / static_cast<double>(free.nodes));
}

void register_all() {
  for (int n : {30, 100})
    for (bool volatility : {true, false})
      benchmark::RegisterBenchmark(
          (std::string("CappedCardinality/") +
           (volatility ? "target_volatility/" : "tracking_error/") +
           std::to_string(n))
              .c_str(),
          [n, volatility](benchmark::State& s) { pair(s, n, volatility); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
