// LpOptimizer's construction and solve against the least a caller can do with
// Clp: load ready-made column-ordered arrays into a ClpSimplex and solve.
//   lpoptimizer_benchmark --benchmark_repetitions=15
// prints the usual table, then each median as a ratio to the reference's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <ClpSimplex.hpp>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "kelvra/lpoptimizer.hpp"

namespace {

constexpr int rows = 300;
constexpr int columns = 600;
constexpr double density = 0.1;

// A seeded LP in the row layout LpOptimizer takes, and the same model as the
// column-ordered arrays that ClpSimplex::loadProblem takes. Its rows bracket
// a point of the box [0, 1], so it is feasible, and the box bounds it.
struct Model {
  std::vector<double> constraintMatrix;
  std::vector<double> columnLower = std::vector<double>(columns, 0.0);
  std::vector<double> columnUpper = std::vector<double>(columns, 1.0);
  std::vector<double> objective;
  std::vector<double> rowLower, rowUpper;
  std::vector<double> values;
  std::vector<int> rowIndices;
  std::vector<CoinBigIndex> columnStarts{0};

  Model() {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::bernoulli_distribution present(density);
    std::vector<double> point(columns);
    for (double& p : point) p = 0.5 + 0.5 * uniform(rng);
    for (int i = 0; i < rows; ++i) {
      double activity = 0.0;
      for (int j = 0; j < columns; ++j) {
        const double a = present(rng) ? uniform(rng) : 0.0;
        constraintMatrix.push_back(a);
        activity += a * point[j];
      }
      rowLower.push_back(activity - 0.5 * (1 + uniform(rng)));
      rowUpper.push_back(activity + 0.5 * (1 + uniform(rng)));
      constraintMatrix.push_back(rowLower.back());
      constraintMatrix.push_back(rowUpper.back());
    }
    for (int j = 0; j < columns; ++j) objective.push_back(uniform(rng));
    for (int j = 0; j < columns; ++j) {
      for (int i = 0; i < rows; ++i) {
        const double a = constraintMatrix[i * (columns + 2) + j];
        if (a == 0.0) continue;
        values.push_back(a);
        rowIndices.push_back(i);
      }
      columnStarts.push_back(static_cast<CoinBigIndex>(values.size()));
    }
  }
};

const Model& model() {
  static const Model instance;
  return instance;
}

void solve_reference(const Model& p, ClpSimplex& clp) {
  clp.messageHandler()->setLogLevel(0);
  clp.loadProblem(columns, rows, p.columnStarts.data(), p.rowIndices.data(),
                  p.values.data(), p.columnLower.data(), p.columnUpper.data(),
                  p.objective.data(), p.rowLower.data(), p.rowUpper.data());
  clp.initialSolve();
}

void Reference(benchmark::State& state) {
  const Model& p = model();
  for (auto _ : state) {
    ClpSimplex clp;
    solve_reference(p, clp);
    benchmark::DoNotOptimize(clp.objectiveValue());
  }
}

void LpOptimizer(benchmark::State& state) {
  const Model& p = model();
  for (auto _ : state) {
    const kelvra::LpOptimizer lp(p.constraintMatrix, p.columnLower,
                                 p.columnUpper, p.objective);
    benchmark::DoNotOptimize(lp.feval());
  }
}

BENCHMARK(Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(LpOptimizer)->Unit(benchmark::kMillisecond);

// Every median as a ratio to the reference's.
void print_ratios(const kelvra::benchmarks::Medians& medians) {
  const auto reference = kelvra::benchmarks::median(medians, "Reference");
  if (!reference) return;
  for (const auto& [key, time] : medians) {
    if (key.first == "Reference") continue;
    std::printf("%s: %.3f x Reference\n", key.first.c_str(), time / *reference);
  }
}

// Both paths must solve the same model to the same optimum, or the
// comparison means nothing.
bool same_optimum(const Model& p) {
  ClpSimplex clp;
  solve_reference(p, clp);
  const kelvra::LpOptimizer lp(p.constraintMatrix, p.columnLower, p.columnUpper,
                               p.objective);
  std::printf("LP %dx%d, %zu coefficients, optimum %.12g (%d iterations)\n",
              rows, columns, p.values.size(), lp.feval(),
              lp.numberIterations());
  return clp.isProvenOptimal() && lp.isProvenOptimal() &&
         clp.numberIterations() == lp.numberIterations() &&
         std::fabs(clp.objectiveValue() - lp.feval()) <=
             1e-9 * std::fabs(clp.objectiveValue());
}

// Clp's factorisation calls LAPACK's dgetrf on its dense block. A threaded
// OpenBLAS at its default thread count made this solve about 20 times slower
// and its time erratic on a busy 15-core machine, so both sides run on one
// BLAS thread. Looked up at run time: the BLAS under Clp is the system's pick.
void use_one_blas_thread() {
  using SetThreads = void (*)(int);
  const auto set = reinterpret_cast<SetThreads>(
      dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (set != nullptr) set(1);
  std::printf("BLAS threads: %s\n", set != nullptr ? "OpenBLAS, 1" : "as is");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  use_one_blas_thread();
  if (!same_optimum(model())) {
    std::fprintf(stderr, "LpOptimizer and the reference disagree\n");
    return 1;
  }
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_None,
                                      print_ratios);
}
