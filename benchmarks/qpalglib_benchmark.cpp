// Cost of AlglibData against the least its job allows, measured in the same
// run at n = 1000:
//   a()           vs copying n² doubles,
//   construction  vs copying n² doubles.
// Two references: std::copy into an existing std::vector (the bare copy), and
// copy construction of a new std::vector (the copy with its allocation, as
// every a() must allocate its result).
//   qpalglib_benchmark --benchmark_repetitions=10
// prints the usual table, then each median as a ratio to both references.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <kelvra/qpalglib.hpp>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "tests/support/factor_model.hpp"

namespace {

constexpr std::uint64_t kSeed = 20240611;
constexpr double kRiskAversion = 2.0;
constexpr int kAssets = 1000;

std::size_t squared(const benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  return n * n;
}

void CopyIntoVector(benchmark::State& state) {
  const std::vector<double> from(squared(state), 0.5);
  std::vector<double> to(from.size());
  for (auto _ : state) {
    std::copy(from.begin(), from.end(), to.begin());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void CopyToNewVector(benchmark::State& state) {
  const std::vector<double> from(squared(state), 0.5);
  for (auto _ : state) {
    std::vector<double> to(from);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void QuadraticTerm(benchmark::State& state) {
  const auto p =
      kelvra::testing::factor_model(static_cast<int>(state.range(0)), kSeed);
  const kelvra::AlglibData data(p.mu, p.sigma, kRiskAversion);
  for (auto _ : state) {
    alglib::real_2d_array a = data.a();
    benchmark::DoNotOptimize(a[0]);
    benchmark::ClobberMemory();
  }
}

void Construction(benchmark::State& state) {
  const auto p =
      kelvra::testing::factor_model(static_cast<int>(state.range(0)), kSeed);
  for (auto _ : state) {
    kelvra::AlglibData data(p.mu, p.sigma, kRiskAversion);
    benchmark::DoNotOptimize(&data);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(CopyIntoVector)->Arg(kAssets);
BENCHMARK(CopyToNewVector)->Arg(kAssets);
BENCHMARK(QuadraticTerm)->Arg(kAssets);
BENCHMARK(Construction)->Arg(kAssets);

namespace {

// Every median as a ratio to each reference's.
void print_ratios(const kelvra::benchmarks::Medians& medians) {
  using kelvra::benchmarks::median;
  const std::string n = std::to_string(kAssets);
  const auto copyInto = median(medians, "CopyIntoVector", n);
  const auto copyToNew = median(medians, "CopyToNewVector", n);
  if (!copyInto || !copyToNew) return;
  std::printf("%-14s %16s %17s\n", "", "x CopyIntoVector", "x CopyToNewVector");
  for (const char* name : {"QuadraticTerm", "Construction"}) {
    const auto time = median(medians, name, n);
    if (!time) continue;
    std::printf("%-14s %16.2f %17.2f\n", name, *time / *copyInto,
                *time / *copyToNew);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_None,
                                      print_ratios);
}
