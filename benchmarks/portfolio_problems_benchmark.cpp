// The portfolio layer's own cost beside the solve it wraps, and solve_batch's
// speed-up on several threads.
//
// "Overhead": each iteration makes the problem (its checks) and runs solve()
// on the factor model's daily data, λ = 2, long-only with a cap of
// max(0.1, 2/n) per asset, a cap of 0.2 on the first tenth and a floor of
// 0.3 on the last tenth of the assets (disjoint groups: no feasibility LP);
// then gives the same quadratic program, written out here, straight to the
// solver (BLEIC, Ipopt and the dense QP engine). Its counter "overhead" is the
// layer's own work (checks, formulation, measured figures) as a share of the
// solve. "Checks": the constructor alone. "Batch": 48 such problems of 100
// assets (λ from 1 to 48) through ALGLIB's BLEIC on 1 to 8 threads.
//   portfolio_problems_benchmark --benchmark_repetitions=5
// prints the table (with the overhead counters), then the checks' share of
// Ipopt's solve and each batch's speed-up over one thread.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "portfolio/backends/backend.hpp"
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
kelvra::qp::QuadraticProgram program(const Data& d) {
  const auto n = static_cast<Eigen::Index>(d.names.size());
  constexpr double inf = std::numeric_limits<double>::infinity();
  kelvra::qp::QuadraticProgram p;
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

// The second argument: 0 BLEIC, 1 Ipopt, 2 the dense QP engine.
kp::Solver solver_of(const benchmark::State& state) {
  const kp::Solver solvers[] = {kp::Solver::alglib_bleic, kp::Solver::ipopt,
                                kp::Solver::dense_qp};
  return solvers[state.range(1)];
}

kp::detail::BackendResult run_backend(const kelvra::qp::QuadraticProgram& p,
                                      kp::Solver solver) {
  switch (solver) {
    case kp::Solver::ipopt:
      return kp::detail::solve_with_ipopt(p, nullptr);
    case kp::Solver::dense_qp:
      return kp::detail::solve_with_dense_qp(p);
    default:
      return kp::detail::solve_with_alglib(p, solver);
  }
}

// One iteration runs solve() and then the backend alone on the same
// program, so that both see the same machine (under a shared load, runs
// a second apart differ by a third); "overhead" is the layer's own share,
// (Σ solve − Σ backend) / Σ backend.
void Overhead(benchmark::State& state) {
  const Data d = data(static_cast<int>(state.range(0)));
  const kelvra::qp::QuadraticProgram p = program(d);
  const kp::Solver solver = solver_of(state);
  using Clock = std::chrono::steady_clock;
  double layer = 0, backend = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const kp::Result r =
        kp::solve(problem(d), kp::Objective::utility(kRiskAversion), {solver});
    const auto middle = Clock::now();
    const auto b = run_backend(p, solver);
    const auto end = Clock::now();
    if (r.status != kp::Status::optimal || b.status != kp::Status::optimal) {
      state.SkipWithError(r.message.c_str());
      break;
    }
    layer += std::chrono::duration<double>(middle - start).count();
    backend += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["overhead"] = (layer - backend) / backend;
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
    for (int solver : {0, 1, 2}) b->Args({n, solver});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Overhead)->Apply(sizes);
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
  std::printf("\nthe checks alone / the Overhead run (solve and backend)\n");
  for (int n : kSizes) {
    const auto checks = median(medians, "Checks", std::to_string(n));
    const auto both = median(medians, "Overhead", std::to_string(n) + "/1");
    if (checks && both)  // the run holds two Ipopt solves
      std::printf("  n=%-5d %7.4f of Ipopt's solve\n", n, 2 * *checks / *both);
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
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_None,
                                      print_ratios);
}
