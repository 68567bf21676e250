// The portfolio layer's own cost beside the solve it wraps, and solve_batch's
// speed-up on several threads.
//
// "Layer": the problem made (its checks) and solve() run on the factor
// model's daily data, λ = 2, long-only with a cap of max(0.1, 2/n) per
// asset, a cap of 0.2 on the first tenth and a floor of 0.3 on the last
// tenth of the assets. "Backend": the same quadratic program, written out
// here, given straight to the solver. Their difference is the layer's own
// work: checks, the feasibility linear program, the formulation and the
// measured figures. "Batch": 48 such problems of 100 assets (λ from 1 to
// 48) through ALGLIB's BLEIC on 1 to 8 threads.
//   portfolio_problems_benchmark --benchmark_repetitions=5
// prints the table, then (layer − backend) / backend at each size and each
// batch's speed-up over one thread.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cstdio>
#include <kelvra/portfolio/solve.hpp>
#include <limits>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "portfolio/backend.hpp"
#include "tests/support/factor_model.hpp"

namespace {

namespace kp = kelvra::portfolio;

constexpr std::uint64_t kSeed = 20240611;
constexpr double kRiskAversion = 2.0;
const std::vector<int> kSizes = {30, 1000};
const std::vector<int> kThreads = {1, 2, 4, 8};
constexpr int kBatchTasks = 48;
constexpr int kBatchAssets = 100;

struct Data {
  std::vector<std::string> names;
  Eigen::VectorXd mu;
  Eigen::MatrixXd sigma;
  int tenth;
  double cap;
};

Data data(int n) {
  const auto model = kelvra::testing::factor_model(n, kSeed);
  Data d;
  for (int i = 0; i < n; ++i) d.names.push_back("A" + std::to_string(i));
  d.mu = Eigen::Map<const Eigen::VectorXd>(model.mu.data(), n);
  d.sigma = Eigen::Map<const Eigen::MatrixXd>(model.sigma.data(), n, n);
  d.tenth = std::max(2, n / 10);
  d.cap = std::max(0.1, 2.0 / n);
  return d;
}

kp::PortfolioProblem problem(const Data& d) {
  kp::PortfolioProblem p(d.names, d.mu, d.sigma);
  const auto n = static_cast<std::ptrdiff_t>(d.names.size());
  p.setBounds(0.0, d.cap);
  const auto first =
      std::vector<std::string>(d.names.begin(), d.names.begin() + d.tenth);
  const auto last =
      std::vector<std::string>(d.names.begin() + (n - d.tenth), d.names.end());
  constexpr double inf = std::numeric_limits<double>::infinity();
  p.addGroup({"first", first, -inf, 0.2});
  p.addGroup({"last", last, 0.3, inf});
  return p;
}

// The program solve() builds for the utility objective: Q = λΣ, c = −μ, the
// budget row, then the two group rows.
kp::QuadraticProgram program(const Data& d) {
  const auto n = static_cast<Eigen::Index>(d.names.size());
  constexpr double inf = std::numeric_limits<double>::infinity();
  kp::QuadraticProgram p;
  p.Q = kRiskAversion * d.sigma;
  p.c = -d.mu;
  p.A = Eigen::MatrixXd::Zero(3, n);
  p.A.row(0).setOnes();
  p.A.row(1).head(d.tenth).setOnes();
  p.A.row(2).tail(d.tenth).setOnes();
  p.rowLower = Eigen::Vector3d(1, -inf, 0.3);
  p.rowUpper = Eigen::Vector3d(1, 0.2, inf);
  p.lower = Eigen::VectorXd::Zero(n);
  p.upper = Eigen::VectorXd::Constant(n, d.cap);
  return p;
}

kp::Solver solver_of(const benchmark::State& state) {
  return state.range(1) == 0 ? kp::Solver::alglib_bleic : kp::Solver::ipopt;
}

void Layer(benchmark::State& state) {
  const Data d = data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const kp::Result r = kp::solve(
        problem(d), kp::Objective::utility(kRiskAversion), {solver_of(state)});
    if (r.status != kp::Status::optimal) {
      state.SkipWithError(r.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.weights.data());
  }
}

// The checks alone: sizes, finiteness, symmetry and the shifted Cholesky
// factorisation that proves Σ positive semi-definite.
void Checks(benchmark::State& state) {
  const Data d = data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kp::PortfolioProblem p(d.names, d.mu, d.sigma);
    benchmark::DoNotOptimize(p.sigma().data());
  }
}

void Backend(benchmark::State& state) {
  const Data d = data(static_cast<int>(state.range(0)));
  const kp::QuadraticProgram p = program(d);
  const kp::Solver solver = solver_of(state);
  for (auto _ : state) {
    const auto r = solver == kp::Solver::ipopt
                       ? kp::detail::solve_with_ipopt(p, nullptr)
                       : kp::detail::solve_with_alglib(p, solver);
    if (r.status != kp::Status::optimal) {
      state.SkipWithError(r.solverStatus.c_str());
      break;
    }
    benchmark::DoNotOptimize(r.x.data());
  }
}

void Batch(benchmark::State& state) {
  const kp::PortfolioProblem base = problem(data(kBatchAssets));
  std::vector<kp::Task> tasks;
  for (int k = 1; k <= kBatchTasks; ++k)
    tasks.push_back(
        {base, kp::Objective::utility(k), {kp::Solver::alglib_bleic}});
  for (auto _ : state) {
    const auto results =
        kp::solve_batch(tasks, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(results.data());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes)
    for (int solver : {0, 1}) b->Args({n, solver});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Layer)->Apply(sizes);
BENCHMARK(Backend)->Apply(sizes);
BENCHMARK(Checks)->Arg(30)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Batch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

void print_ratios(const kelvra::benchmarks::Medians& medians) {
  using kelvra::benchmarks::median;
  std::printf("\nthe layer's own work / the backend's solve\n");
  for (int n : kSizes)
    for (int solver : {0, 1}) {
      const std::string args = std::to_string(n) + "/" + std::to_string(solver);
      const auto layer = median(medians, "Layer", args);
      const auto backend = median(medians, "Backend", args);
      if (layer && backend)
        std::printf("  n=%-5d %-7s %7.3f\n", n,
                    solver == 0 ? "alglib" : "ipopt",
                    (*layer - *backend) / *backend);
    }
  for (int n : kSizes) {
    const auto checks = median(medians, "Checks", std::to_string(n));
    const auto backend = median(medians, "Backend", std::to_string(n) + "/1");
    if (checks && backend)
      std::printf("  n=%-5d checks alone / Ipopt's solve %7.4f\n", n,
                  *checks / *backend);
  }
  std::printf(
      "\nsolve_batch, %d tasks of %d assets (BLEIC): speed-up over "
      "one thread\n",
      kBatchTasks, kBatchAssets);
  const auto one = median(medians, "Batch", "1");
  for (int threads : kThreads) {
    const auto time = median(medians, "Batch", std::to_string(threads));
    if (one && time) std::printf("  %d threads %7.2f\n", threads, *one / *time);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kelvra::benchmarks::RatioReporter reporter(
      benchmark::ConsoleReporter::OO_None, print_ratios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
