// Market data in, each against a reference measured in the same run:
//   ReadTable on a 2,500 x 1,000 table of returns with a date column, as a
//   throughput ratio to FromCharsLoop, a plain std::from_chars loop over the
//   same bytes already in memory (target >= 0.5);
//   SampleCovariance of a T x n returns matrix (T = 2,500; n = 500, 2,000) as
//   a time ratio to RankKUpdate, one Eigen symmetric rank-k update XᵀX of the
//   same matrix (target <= 1.5); LedoitWolfIdentity and ConstantCorrelation
//   as time ratios to SampleCovariance (target <= 2).
// Compare medians: --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <kelvra/portfolio/market_data/estimators.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

using namespace kelvra::portfolio;

constexpr Eigen::Index kPeriods = 2500;
constexpr Eigen::Index kTableAssets = 1000;
constexpr unsigned kSeed = 20261223;

Eigen::MatrixXd random_returns(Eigen::Index periods, Eigen::Index assets) {
  std::mt19937 generator(kSeed);
  std::normal_distribution<double> normal(0.0005, 0.02);
  Eigen::MatrixXd returns(periods, assets);
  for (Eigen::Index j = 0; j < assets; ++j)
    for (Eigen::Index t = 0; t < periods; ++t)
      returns(t, j) = normal(generator);
  return returns;
}

// The table file, written once into a fresh temporary folder (values with
// 17 significant digits, as written by write_estimates and most tools that
// keep every digit) and removed when the program ends; its bytes are kept
// too, for the reference loop.
class TableFile {
 public:
  TableFile() : folder_("kelvra-table-bench") {
    const Eigen::MatrixXd returns = random_returns(kPeriods, kTableAssets);
    text_ = "date";
    for (Eigen::Index j = 0; j < kTableAssets; ++j)
      text_ += ",A" + std::to_string(j);
    text_ += '\n';
    char number[32];
    for (Eigen::Index t = 0; t < kPeriods; ++t) {
      std::snprintf(number, sizeof number, "2020-%02d-%02d",
                    static_cast<int>(t / 28 % 12 + 1),
                    static_cast<int>(t % 28 + 1));
      text_ += number;
      for (Eigen::Index j = 0; j < kTableAssets; ++j) {
        std::snprintf(number, sizeof number, ",%.17g", returns(t, j));
        text_ += number;
      }
      text_ += '\n';
    }
    path_ = folder_.write("returns.csv", text_);
  }

  const std::string& path() const { return path_; }
  const std::string& text() const { return text_; }

 private:
  kelvra::testing::TemporaryFolder folder_;
  std::string path_;
  std::string text_;
};

const TableFile& table_file() {
  static const TableFile file;
  return file;
}

// Every number of the data rows through std::from_chars into a matrix
// allocated once: each line's label skipped, then one call per field.
void from_chars_loop(const std::string& text, Eigen::MatrixXd& values) {
  const char* p = text.data() + text.find('\n') + 1;
  const char* const end = text.data() + text.size();
  Eigen::Index row = 0;
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, ',', end - p));
    for (Eigen::Index j = 0; j < values.cols(); ++j) {
      const auto result = std::from_chars(p + 1, end, values(row, j));
      p = result.ptr;
    }
    ++p;  // the line end
    ++row;
  }
}

void FromCharsLoop(benchmark::State& state) {
  const TableFile& file = table_file();
  Eigen::MatrixXd values(kPeriods, kTableAssets);
  for (auto _ : state) {
    from_chars_loop(file.text(), values);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.text().size()));
}

void ReadTable(benchmark::State& state) {
  const TableFile& file = table_file();
  for (auto _ : state) {
    Table table = read_table(file.path());
    benchmark::DoNotOptimize(table.values.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.text().size()));
}

const Eigen::MatrixXd& returns_of(Eigen::Index assets) {
  static std::map<Eigen::Index, Eigen::MatrixXd> cache;
  auto found = cache.find(assets);
  if (found == cache.end()) {
    found = cache.emplace(assets, random_returns(kPeriods, assets)).first;
  }
  return found->second;
}

void RankKUpdate(benchmark::State& state) {
  const Eigen::MatrixXd& x = returns_of(state.range(0));
  for (auto _ : state) {
    Eigen::MatrixXd product = Eigen::MatrixXd::Zero(x.cols(), x.cols());
    product.selfadjointView<Eigen::Lower>().rankUpdate(x.transpose());
    benchmark::DoNotOptimize(product.data());
  }
}

template <class Estimator>
void measure(benchmark::State& state, Estimator estimator) {
  const Eigen::MatrixXd& x = returns_of(state.range(0));
  for (auto _ : state) {
    auto result = estimator(x);
    benchmark::DoNotOptimize(&result);
  }
}

void SampleCovariance(benchmark::State& state) {
  measure(state, sample_covariance);
}
void LedoitWolfIdentity(benchmark::State& state) {
  measure(state, ledoit_wolf_identity);
}
void ConstantCorrelation(benchmark::State& state) {
  measure(state, ledoit_wolf_constant_correlation);
}

BENCHMARK(FromCharsLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadTable)->Unit(benchmark::kMillisecond);
BENCHMARK(RankKUpdate)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(SampleCovariance)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(LedoitWolfIdentity)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ConstantCorrelation)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

void print_ratio(const kelvra::benchmarks::Medians& medians,
                 const std::string& name, const std::string& reference,
                 const std::string& args, const char* target) {
  using kelvra::benchmarks::median;
  const auto time = median(medians, name, args);
  const auto base = median(medians, reference, args);
  if (!time || !base) return;
  std::printf("%-20s %-5s %.2f x %s time (target %s)\n", name.c_str(),
              args.c_str(), *time / *base, reference.c_str(), target);
}

void print_ratios(const kelvra::benchmarks::Medians& medians) {
  using kelvra::benchmarks::median;
  const auto read = median(medians, "ReadTable");
  const auto loop = median(medians, "FromCharsLoop");
  if (read && loop) {
    std::printf("ReadTable throughput %.2f x FromCharsLoop (target >= 0.5)\n",
                *loop / *read);
  }
  for (const char* args : {"500", "2000"}) {
    print_ratio(medians, "SampleCovariance", "RankKUpdate", args, "<= 1.5");
    print_ratio(medians, "LedoitWolfIdentity", "SampleCovariance", args,
                "<= 2");
    print_ratio(medians, "ConstantCorrelation", "SampleCovariance", args,
                "<= 2");
  }
}

// The reader and the reference loop must agree before either is timed.
bool same_values() {
  const TableFile& file = table_file();
  Eigen::MatrixXd values(kPeriods, kTableAssets);
  from_chars_loop(file.text(), values);
  return read_table(file.path()).values == values;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("%ldx%ld table, %zu bytes\n", static_cast<long>(kPeriods),
              static_cast<long>(kTableAssets), table_file().text().size());
  if (!same_values()) {
    std::fprintf(stderr, "the table readers disagree\n");
    return 1;
  }
  // Tabular output carries no colour codes into the logs.
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_Tabular,
                                      print_ratios);
}
