// Cost of MeanVariance's evaluation callbacks against the least their job
// allows, measured in the same run:
//   eval_f (new point)        vs one Eigen product Σx,
//   eval_grad_f (new_x false) vs copying n doubles,
//   eval_h values             vs copying n(n+1)/2 doubles,
//   eval_h structure          vs writing two arrays of n(n+1)/2 indices.
// After the table it prints each median (each time, without repetitions) as
// a ratio to its reference, beside the target: run with
// --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cstdio>
#include <kelvra/meanvariance.hpp>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "tests/support/factor_model.hpp"

namespace {

using Ipopt::Index;
using Ipopt::Number;

constexpr std::uint64_t kSeed = 20240611;
constexpr double kRiskAversion = 2.0;

// Entries in one triangle of a symmetric n×n matrix, diagonal included. The cast comes first so
// that the product is formed in size_t, not in Index. One of n and n + 1 is even, so the halving
// is exact: n = 100 gives 100 · 101 / 2 = 5050.
std::size_t triangle(Index n) {
  return static_cast<std::size_t>(n) * (n + 1) / 2;
}

// A point with all weights distinct, so nothing is special about it.
std::vector<double> some_point(Index n) {
  std::mt19937_64 rng(kSeed + 1);
  // Weights in [0, 2/n) average 1/n, so they sum to about 1, as a fully invested portfolio would,
  // without being normalised.
  std::uniform_real_distribution<double> weight(0.0, 2.0 / n);
  std::vector<double> x(n);
  for (double& v : x) v = weight(rng);
  return x;
}

// The model, the MeanVariance built from it and a point to evaluate. Members are initialised in
// declaration order, so data has to stay declared before mv, whose constructor reads it.
struct Problem {
  explicit Problem(Index n)
      : data(kelvra::testing::factor_model(n, kSeed)),
        mv(data.mu, data.sigma, kRiskAversion),
        x(some_point(n)) {}
  kelvra::testing::Portfolio data;
  kelvra::MeanVariance mv;
  std::vector<double> x;
};

void SigmaTimesX(benchmark::State& state) {
  const auto n = static_cast<Index>(state.range(0));
  const auto data = kelvra::testing::factor_model(n, kSeed);
  const Eigen::MatrixXd sigma =
      Eigen::Map<const Eigen::MatrixXd>(data.sigma.data(), n, n);
  const std::vector<double> point = some_point(n);
  const Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(point.data(), n);
  Eigen::VectorXd y(n);
  for (auto _ : state) {
    // noalias writes the product straight into y. Without it Eigen would evaluate into a temporary
    // and copy, which would inflate the reference and flatter EvalF's ratio.
    y.noalias() = sigma * x;
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}

void EvalF(benchmark::State& state) {
  const auto n = static_cast<Index>(state.range(0));
  Problem p(n);
  Number f = 0.0;
  for (auto _ : state) {
    // The point never changes, but new_x = true announces a new one on each pass, so this times
    // the full evaluation and not a reuse of earlier work.
    p.mv.eval_f(n, p.x.data(), true, f);
    benchmark::DoNotOptimize(f);
  }
}

void CopyN(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> from(n, 0.5);
  std::vector<double> to(n);
  for (auto _ : state) {
    std::copy(from.begin(), from.end(), to.begin());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void EvalGradFCached(benchmark::State& state) {
  const auto n = static_cast<Index>(state.range(0));
  Problem p(n);
  std::vector<Number> grad(n);
  Number f = 0.0;
  // Evaluates the point once, outside the timing, so that new_x = false in the loop is true: the
  // gradient is asked for at the point mv saw last.
  p.mv.eval_f(n, p.x.data(), true, f);
  for (auto _ : state) {
    p.mv.eval_grad_f(n, p.x.data(), false, grad.data());
    benchmark::DoNotOptimize(grad.data());
    benchmark::ClobberMemory();
  }
}

void CopyTriangle(benchmark::State& state) {
  const std::size_t count = triangle(static_cast<Index>(state.range(0)));
  const std::vector<double> from(count, 0.5);
  std::vector<double> to(count);
  for (auto _ : state) {
    std::copy(from.begin(), from.end(), to.begin());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void EvalHValues(benchmark::State& state) {
  const auto n = static_cast<Index>(state.range(0));
  Problem p(n);
  const auto count = static_cast<Index>(triangle(n));
  std::vector<Number> values(count);
  // The multiplier of the single constraint (m = 1).
  const Number lambda = 0.0;
  for (auto _ : state) {
    // By Ipopt's convention, null index arrays with a non-null values array ask for the numbers of
    // the Hessian, and the reverse asks for its sparsity structure, as in EvalHStructure.
    p.mv.eval_h(n, p.x.data(), false, 1.0, 1, &lambda, false, count, nullptr,
                nullptr, values.data());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
}

void WriteIndexArrays(benchmark::State& state) {
  const std::size_t count = triangle(static_cast<Index>(state.range(0)));
  std::vector<Index> iRow(count), jCol(count);
  Index value = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);  // a run-time value, not a memset of 0
    std::fill(iRow.begin(), iRow.end(), value);
    std::fill(jCol.begin(), jCol.end(), value);
    benchmark::DoNotOptimize(iRow.data());
    benchmark::DoNotOptimize(jCol.data());
    benchmark::ClobberMemory();
  }
}

void EvalHStructure(benchmark::State& state) {
  const auto n = static_cast<Index>(state.range(0));
  Problem p(n);
  const auto count = static_cast<Index>(triangle(n));
  std::vector<Index> iRow(count), jCol(count);
  for (auto _ : state) {
    // The structure does not depend on the point or the multipliers, so both are passed as null.
    p.mv.eval_h(n, nullptr, false, 1.0, 1, nullptr, false, count, iRow.data(),
                jCol.data(), nullptr);
    benchmark::DoNotOptimize(iRow.data());
    benchmark::DoNotOptimize(jCol.data());
    benchmark::ClobberMemory();
  }
}

// Both sides of a pair need the same sizes to give a ratio, and print_ratios repeats them as text,
// so a size changed here must change there too. At n = 2000 the triangle holds 2,001,000 doubles,
// about 16 MB.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(500)->Arg(2000);
}

}  // namespace

// Each benchmark is registered under its function's name, which print_ratios uses as a string:
// renaming a function without its string there loses the ratio.
BENCHMARK(SigmaTimesX)->Apply(Sizes);
BENCHMARK(EvalF)->Apply(Sizes);
BENCHMARK(CopyN)->Apply(Sizes);
BENCHMARK(EvalGradFCached)->Apply(Sizes);
BENCHMARK(CopyTriangle)->Apply(Sizes);
BENCHMARK(EvalHValues)->Apply(Sizes);
BENCHMARK(WriteIndexArrays)->Apply(Sizes);
BENCHMARK(EvalHStructure)->Apply(Sizes);

namespace {

// Measured / reference for every size, beside the target.
void print_ratios(const kelvra::benchmarks::Medians& medians) {
  using kelvra::benchmarks::median;
  // Two benchmark names and the largest ratio aimed for between them.
  struct Pair {
    const char* measured;
    const char* reference;
    double target;
  };
  for (const Pair& p : {Pair{"EvalF", "SigmaTimesX", 1.15},
                        Pair{"EvalGradFCached", "CopyN", 2.0},
                        Pair{"EvalHValues", "CopyTriangle", 1.5},
                        Pair{"EvalHStructure", "WriteIndexArrays", 1.5}}) {
    for (const char* n : {"100", "500", "2000"}) {
      const auto m = median(medians, p.measured, n);
      const auto r = median(medians, p.reference, n);
      // A filtered run may lack one side of a pair, which is then left out.
      if (!m || !r) continue;
      // Medians of 2.3 and 2.0 print as 1.15. The target is only shown beside the ratio, and
      // exceeding it fails nothing here.
      std::printf("%-16s / %-16s n=%-5s %.2f (target <= %.2f)\n", p.measured,
                  p.reference, n, *m / *r, p.target);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Tabular output carries no colour codes into the logs.
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_Tabular,
                                      print_ratios);
}
