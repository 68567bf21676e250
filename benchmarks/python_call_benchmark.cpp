// The C++ side of the Python module's overhead: the library calls that one
// kelvra.optimize(Estimates, "utility", risk_aversion=2, max_weight=cap)
// makes, timed here on the μ and Σ the Python script times it on.
//
// BM_SameCall/n: PortfolioProblem on μ and Σ (with its checks), the bounds,
// budget and L2 penalty set, solve(); μ, Σ and the names are read from
// $KELVRA_CALL_DATA/n/{mu.csv,cov.csv,assets.txt}, written by
// python/benchmarks/call_overhead.py, which runs this program and reports
// the difference per call (scripts/run-python-benchmarks.sh).
// BM_StateProblem/n: the problem alone (its checks and setters), no solve.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace kelvra::portfolio;

constexpr double kRiskAversion = 2.0;

// The cap keeps several bounds active at every size, as in the script.
double cap_of(Eigen::Index n) { return n <= 10 ? 0.3 : 0.02; }

// The script's μ and Σ of state.range(0) assets; nothing, the benchmark
// skipped with the reason, when KELVRA_CALL_DATA names no folder (as in
// scripts/run-benchmarks.sh, which runs every program without it).
std::optional<Estimates> script_estimates(benchmark::State& state) {
  const char* folder = std::getenv("KELVRA_CALL_DATA");
  if (!folder) {
    state.SkipWithError(
        "KELVRA_CALL_DATA names no folder: run "
        "scripts/run-python-benchmarks.sh");
    return std::nullopt;
  }
  const std::string dir =
      std::string(folder) + "/" + std::to_string(state.range(0));
  return read_estimates(dir + "/mu.csv", dir + "/cov.csv", dir + "/assets.txt");
}

// What optimize states: the problem with its bounds, budget and penalty.
PortfolioProblem state_problem(const Estimates& estimates) {
  PortfolioProblem problem(estimates.names, estimates.mu, estimates.sigma);
  problem.setBounds(0.0, cap_of(estimates.mu.size()));
  problem.setBudget(1.0);
  problem.setL2Penalty(0.0);
  return problem;
}

void BM_StateProblem(benchmark::State& state) {
  const std::optional<Estimates> estimates = script_estimates(state);
  if (!estimates) return;
  for (auto _ : state) {
    PortfolioProblem problem = state_problem(*estimates);
    benchmark::DoNotOptimize(problem.sigma().data());
  }
}
BENCHMARK(BM_StateProblem)->Arg(10)->Arg(250)->Unit(benchmark::kMicrosecond);

void BM_SameCall(benchmark::State& state) {
  const std::optional<Estimates> estimates = script_estimates(state);
  if (!estimates) return;
  for (auto _ : state) {
    const PortfolioProblem problem = state_problem(*estimates);
    const Result result =
        solve(problem, Objective::utility(kRiskAversion), SolveOptions{});
    if (result.status != Status::optimal)
      throw std::runtime_error("BM_SameCall: not optimal: " + result.message);
    benchmark::DoNotOptimize(result.weights.data());
  }
}
BENCHMARK(BM_SameCall)->Arg(10)->Arg(250)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
