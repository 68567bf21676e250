// At most K = 10 names, each at least P = 2%, by the layer's branch and
// bound: the time to a proven optimum and the nodes, for minimum variance
// and utility (λ = kRiskAversion) on the seeded factor model's daily data
// (n = 30, 100, 250, 500) and the Dow Jones sample, long-only, fully
// invested. A search not proven within kTimeLimit seconds stops there and
// reports its gap. benchmarks/peers/bonmin_miqp.cpp solves the same
// programs (scripts/run-bonmin-peer.sh prints the two side by side).
//   OPENBLAS_NUM_THREADS=1 cardinality_benchmark
// Counters: nodes, gap (relative, Result::gap), proven (1 when optimal);
// after each run one line in the peer's form (n, seconds, nodes, value,
// bound, status), the value the program's: xᵀΣx, or (λ/2)xᵀΣx − μᵀx.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdio>
#include <kelvra/portfolio/market_data/estimates.hpp>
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
const std::vector<int> kSizes = {30, 100, 250, 500};

pf::PortfolioProblem factor_problem(int n) {
  const auto model = kelvra::testing::factor_model(n, kSeed);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  return pf::PortfolioProblem(
      names, Eigen::Map<const Eigen::VectorXd>(model.mu.data(), n),
      Eigen::Map<const Eigen::MatrixXd>(model.sigma.data(), n, n));
}

pf::PortfolioProblem sample_problem() {
  const pf::Estimates e =
      pf::read_estimates(KELVRA_DATA_DIR "/DowJones30/mu.csv",
                         KELVRA_DATA_DIR "/DowJones30/cov.csv");
  return pf::PortfolioProblem(e.names, e.mu, e.sigma);
}

void run(benchmark::State& state, pf::PortfolioProblem problem,
         pf::Objective objective) {
  problem.setMaxAssets(kMaxAssets).setMinPosition(kMinPosition);
  pf::SolveOptions options;
  options.timeLimit = kTimeLimit;
  pf::Result r;
  for (auto _ : state) r = pf::solve(problem, objective, options);
  state.counters["nodes"] = static_cast<double>(r.nodes);
  state.counters["gap"] = r.gap;
  state.counters["proven"] = r.status == pf::Status::optimal ? 1 : 0;
  std::printf(
      "kelvra n=%ld seconds=%.4f nodes=%ld value=%.12g bound=%.12g %s\n",
      static_cast<long>(problem.size()), r.seconds, r.nodes, r.objective,
      r.bound,
      r.status == pf::Status::optimal ? "optimal" : pf::status_name(r.status));
}

void register_all() {
  const std::vector<std::pair<const char*, pf::Objective>> objectives{
      {"min_variance", pf::Objective::min_variance()},
      {"utility", pf::Objective::utility(kRiskAversion)}};
  for (const auto& [name, objective] : objectives) {
    benchmark::RegisterBenchmark(
        (std::string("Cardinality/") + name + "/dow30").c_str(),
        [objective = objective](benchmark::State& s) {
          run(s, sample_problem(), objective);
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    for (int n : kSizes)
      benchmark::RegisterBenchmark(
          (std::string("Cardinality/") + name + "/factor/" + std::to_string(n))
              .c_str(),
          [n, objective = objective](benchmark::State& s) {
            run(s, factor_problem(n), objective);
          })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
