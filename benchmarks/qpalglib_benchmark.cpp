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
#include <map>
#include <string>
#include <vector>

#include "tests/support/factor_model.hpp"

namespace {

constexpr std::uint64_t kSeed = 20240611;
constexpr double kRiskAversion = 2.0;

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

BENCHMARK(CopyIntoVector)->Arg(1000);
BENCHMARK(CopyToNewVector)->Arg(1000);
BENCHMARK(QuadraticTerm)->Arg(1000);
BENCHMARK(Construction)->Arg(1000);

namespace {

// The console table, then every median (mean time of one run when there are
// no repetitions) as a ratio to each reference's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || run.repetitions <= 1) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("%-14s %16s %17s\n", "", "x CopyIntoVector",
                "x CopyToNewVector");
    for (const char* name : {"QuadraticTerm", "Construction"}) {
      std::printf("%-14s %16.2f %17.2f\n", name,
                  times_[name] / times_["CopyIntoVector"],
                  times_[name] / times_["CopyToNewVector"]);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
