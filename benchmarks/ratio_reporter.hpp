// The console table, then each benchmark's median real time (its one time
// when there are no repetitions) handed to the benchmark's own printer, which
// prints it as a ratio to a reference measured in the same run.
#ifndef KELVRA_BENCHMARKS_RATIO_REPORTER_HPP
#define KELVRA_BENCHMARKS_RATIO_REPORTER_HPP

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::benchmarks {

// Median times keyed by {function name, arguments}; the arguments are "" for
// a benchmark registered without Arg.
using Medians = std::map<std::pair<std::string, std::string>, double>;

// The median of `name` run with `args`, or nothing when it did not run (a
// --benchmark_filter left it out).
inline std::optional<double> median(const Medians& medians,
                                    const std::string& name,
                                    const std::string& args = "") {
  const auto found = medians.find({name, args});
  if (found == medians.end()) return std::nullopt;
  return found->second;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `options` as for ConsoleReporter (without colour for logs);
  // `printRatios` runs once after the table, with every median kept.
  RatioReporter(OutputOptions options,
                std::function<void(const Medians&)> printRatios)
      : ConsoleReporter(options), printRatios_(std::move(printRatios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || run.repetitions <= 1) {
        medians_[{run.run_name.function_name, run.run_name.args}] =
            run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printRatios_(medians_);
  }

 private:
  std::function<void(const Medians&)> printRatios_;
  Medians medians_;
};

// Runs the benchmarks that the command line selects through a RatioReporter
// with `options` and `printRatios`, then shuts the library down. The caller
// has called benchmark::Initialize.
inline void run_with_ratios(benchmark::ConsoleReporter::OutputOptions options,
                            std::function<void(const Medians&)> printRatios) {
  RatioReporter reporter(options, std::move(printRatios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace kelvra::benchmarks

#endif  // KELVRA_BENCHMARKS_RATIO_REPORTER_HPP
