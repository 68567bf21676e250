// The solver backends of the portfolio layer on the same programs, from 10
// to 1000 assets: where ALGLIB's QP solvers overtake Ipopt, or fall behind.
// The program is the factor model's daily data with λ = 2, long-only bounds
// with a cap of max(0.1, 2/n) per asset and the budget ("budget"), plus two
// group rows that bind ("groups"). Ipopt solves the budget program through
// the core's MeanVariance; "IpoptGeneral" is the same program with its row
// written as 2·Σx = 2, which takes the general problem object, so the two
// Ipopt paths are compared on equal work.
// "Batch" solves 16 group programs of 100 assets on 1 and on 8 threads: the
// speed-up of ALGLIB's parallel solves, and of Ipopt's, which queue behind
// the process-wide lock.
//   backends_benchmark --benchmark_repetitions=5
// prints the usual table, then each median as a ratio to Ipopt's at the same
// size and program (below 1 the solver is faster than Ipopt), and each
// batch's speed-up on 8 threads over 1.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cstdio>
#include <kelvra/qp/program.hpp>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "portfolio/backends/backend.hpp"
#include "tests/support/factor_model.hpp"

namespace {

using kelvra::portfolio::Solver;
using kelvra::portfolio::detail::solve_with_alglib;
using kelvra::portfolio::detail::solve_with_ipopt;
using kelvra::qp::QuadraticProgram;

constexpr std::uint64_t kSeed = 20240611;
constexpr double kRiskAversion = 2.0;
const std::vector<int> kSizes = {10, 30, 100, 300, 1000};

QuadraticProgram budget_program(int n, double rowScale = 1.0) {
  const auto data = kelvra::testing::factor_model(n, kSeed);
  QuadraticProgram p;
  p.Q = kRiskAversion *
        Eigen::Map<const Eigen::MatrixXd>(data.sigma.data(), n, n);
  p.c = -Eigen::Map<const Eigen::VectorXd>(data.mu.data(), n);
  p.A = Eigen::MatrixXd::Constant(1, n, rowScale);
  p.rowLower = Eigen::VectorXd::Constant(1, rowScale);
  p.rowUpper = p.rowLower;
  p.lower = Eigen::VectorXd::Zero(n);
  p.upper = Eigen::VectorXd::Constant(n, std::max(0.1, 2.0 / n));
  return p;
}

// The budget program with a cap of 0.2 on the first tenth of the assets and
// a floor of 0.3 on the last tenth (floors and caps as sectors have them).
QuadraticProgram group_program(int n) {
  QuadraticProgram p = budget_program(n);
  const int tenth = std::max(2, n / 10);
  p.A.conservativeResize(3, n);
  p.A.bottomRows(2).setZero();
  p.A.row(1).head(tenth).setOnes();
  p.A.row(2).tail(tenth).setOnes();
  p.rowLower.conservativeResize(3);
  p.rowUpper.conservativeResize(3);
  constexpr double inf = std::numeric_limits<double>::infinity();
  p.rowLower.tail(2) << -inf, 0.3;
  p.rowUpper.tail(2) << 0.2, inf;
  return p;
}

void run(benchmark::State& state, const QuadraticProgram& program,
         Solver solver) {
  for (auto _ : state) {
    const auto result = solver == Solver::ipopt
                            ? solve_with_ipopt(program, nullptr)
                            : solve_with_alglib(program, solver);
    if (result.status != kelvra::portfolio::Status::optimal) {
      state.SkipWithError(result.solverStatus.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.x.data());
  }
}

int size(const benchmark::State& state) {
  return static_cast<int>(state.range(0));
}

void BudgetIpopt(benchmark::State& state) {
  run(state, budget_program(size(state)), Solver::ipopt);
}
void BudgetIpoptGeneral(benchmark::State& state) {
  run(state, budget_program(size(state), 2.0), Solver::ipopt);
}
void BudgetBleic(benchmark::State& state) {
  run(state, budget_program(size(state)), Solver::alglib_bleic);
}
void BudgetIpm(benchmark::State& state) {
  run(state, budget_program(size(state)), Solver::alglib_ipm);
}
void GroupsIpopt(benchmark::State& state) {
  run(state, group_program(size(state)), Solver::ipopt);
}
void GroupsBleic(benchmark::State& state) {
  run(state, group_program(size(state)), Solver::alglib_bleic);
}
void GroupsIpm(benchmark::State& state) {
  run(state, group_program(size(state)), Solver::alglib_ipm);
}

constexpr int kBatch = 16;
constexpr int kBatchAssets = 100;

// kBatch programs (the group program at λ = 1 … 16) split over the threads.
void batch(benchmark::State& state, Solver solver) {
  std::vector<QuadraticProgram> programs;
  for (int k = 0; k < kBatch; ++k) {
    programs.push_back(group_program(kBatchAssets));
    programs.back().Q *= (k + 1) / kRiskAversion;
  }
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (int k = t; k < kBatch; k += threads) {
          const QuadraticProgram& p = programs[static_cast<std::size_t>(k)];
          benchmark::DoNotOptimize(solver == Solver::ipopt
                                       ? solve_with_ipopt(p, nullptr).x.data()
                                       : solve_with_alglib(p, solver).x.data());
        }
      });
    }
    for (std::thread& thread : pool) thread.join();
  }
}

void BatchIpopt(benchmark::State& state) { batch(state, Solver::ipopt); }
void BatchBleic(benchmark::State& state) { batch(state, Solver::alglib_bleic); }
void BatchIpm(benchmark::State& state) { batch(state, Solver::alglib_ipm); }

void thread_counts(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BudgetIpopt)->Apply(sizes);
BENCHMARK(BudgetIpoptGeneral)->Apply(sizes);
BENCHMARK(BudgetBleic)->Apply(sizes);
BENCHMARK(BudgetIpm)->Apply(sizes);
BENCHMARK(GroupsIpopt)->Apply(sizes);
BENCHMARK(GroupsBleic)->Apply(sizes);
BENCHMARK(GroupsIpm)->Apply(sizes);
BENCHMARK(BatchIpopt)->Apply(thread_counts);
BENCHMARK(BatchBleic)->Apply(thread_counts);
BENCHMARK(BatchIpm)->Apply(thread_counts);

namespace {

// One line per program and solver: its medians over Ipopt's, size by size.
void print_ratios(const kelvra::benchmarks::Medians& medians) {
  using kelvra::benchmarks::median;
  std::printf("\nmedian / Ipopt's at the same n and program\n%-20s", "");
  for (int n : kSizes) std::printf(" %8s", ("n=" + std::to_string(n)).c_str());
  std::printf("\n");
  const char* const rows[][2] = {{"BudgetIpoptGeneral", "BudgetIpopt"},
                                 {"BudgetBleic", "BudgetIpopt"},
                                 {"BudgetIpm", "BudgetIpopt"},
                                 {"GroupsBleic", "GroupsIpopt"},
                                 {"GroupsIpm", "GroupsIpopt"}};
  for (const auto& row : rows) {
    std::printf("%-20s", row[0]);
    for (int n : kSizes) {
      const auto time = median(medians, row[0], std::to_string(n));
      const auto ipopt = median(medians, row[1], std::to_string(n));
      if (time && ipopt) {
        std::printf(" %8.3f", *time / *ipopt);
      } else {
        std::printf(" %8s", "-");
      }
    }
    std::printf("\n");
  }
  std::printf("\nbatch of %d at n = %d: time on 1 thread / on 8\n", kBatch,
              kBatchAssets);
  for (const char* name : {"BatchIpopt", "BatchBleic", "BatchIpm"}) {
    const auto one = median(medians, name, "1");
    const auto eight = median(medians, name, "8");
    if (one && eight) std::printf("%-20s %8.2f\n", name, *one / *eight);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_None,
                                      print_ratios);
}
