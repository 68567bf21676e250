// The C++ side of the Python module's overhead: the library calls that one
// kelvra.optimize(Estimates, "utility", risk_aversion=2, max_weight=cap)
// makes, timed here on the μ and Σ the Python script times it on.
//
// BM_SameCall/n: PortfolioProblem on μ and Σ (with its checks), the bounds,
// budget and L2 penalty set, solve(); μ, Σ and the names are read from
// $KELVRA_CALL_DATA/n/{mu.csv,cov.csv,assets.txt}, written by
// python/benchmarks/call_overhead.py, which runs this program and reports
// the difference per call (scripts/run-python-benchmarks.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <stdexcept>
#include <string>

namespace {

using namespace kelvra::portfolio;

constexpr double kRiskAversion = 2.0;

// The cap keeps several bounds active at every size, as in the script.
double cap_of(Eigen::Index n) { return n <= 10 ? 0.3 : 0.02; }

void BM_SameCall(benchmark::State& state) {
  const char* folder = std::getenv("KELVRA_CALL_DATA");
  if (!folder) {
    state.SkipWithError("KELVRA_CALL_DATA names no folder");
    return;
  }
  const std::string dir =
      std::string(folder) + "/" + std::to_string(state.range(0));
  const Estimates estimates =
      read_estimates(dir + "/mu.csv", dir + "/cov.csv", dir + "/assets.txt");
  const double cap = cap_of(estimates.mu.size());
  for (auto _ : state) {
    PortfolioProblem problem(estimates.names, estimates.mu, estimates.sigma);
    problem.setBounds(0.0, cap);
    problem.setBudget(1.0);
    problem.setL2Penalty(0.0);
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
