// Throughput of read_csv on a 1000x1000 covariance file written with 17
// significant digits, against two readers of the same bytes in the same run:
//   Reference:      std::getline, fields cut at "," and CR, std::from_chars;
//   LexicalCastAll: the same cutting, every field through lexical_cast.
// Prints bytes/s, then each median as a ratio to the reference's
// throughput. Compare medians: --benchmark_repetitions=10.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/lexical_cast.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <kelvra/utilities.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "benchmarks/ratio_reporter.hpp"
#include "tests/support/factor_model.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kAssets = 1000;
constexpr std::uint64_t kSeed = 20240611;

// The covariance file, written once into a fresh temporary folder and
// removed when the program ends.
class CovarianceFile {
 public:
  CovarianceFile() : folder_("kelvra-csv-bench") {
    const auto sigma = kelvra::testing::factor_model(kAssets, kSeed).sigma;
    std::string text;
    char number[32];
    for (int i = 0; i < kAssets; ++i) {
      for (int j = 0; j < kAssets; ++j) {
        std::snprintf(number, sizeof number, "%.17g", sigma[i * kAssets + j]);
        text += number;
        text += j + 1 < kAssets ? ',' : '\n';
      }
    }
    path_ = folder_.write("cov.csv", text);
    bytes_ = text.size();
  }

  const std::string& path() const { return path_; }
  std::size_t bytes() const { return bytes_; }

 private:
  kelvra::testing::TemporaryFolder folder_;
  std::string path_;
  std::size_t bytes_ = 0;
};

const CovarianceFile& covariance_file() {
  static const CovarianceFile file;
  return file;
}

// Reads the file line by line, cuts each line at "," and CR, and hands every
// field to convert; stops at the first empty field of a line or empty line.
template <class Convert>
std::vector<double> split_and_convert(const std::string& path,
                                      Convert convert) {
  std::vector<double> values;
  std::ifstream input(path);
  std::string line;
  while (std::getline(input, line) && !line.empty()) {
    const char* first = line.data();
    const char* const end = first + line.size();
    while (first != end) {
      const char* last = first;
      while (last != end && *last != ',' && *last != '\r') ++last;
      if (last == first) break;
      values.push_back(convert(first, last));
      first = last == end ? end : last + 1;
    }
  }
  return values;
}

std::vector<double> reference_reader(const std::string& path) {
  return split_and_convert(path, [](const char* first, const char* last) {
    double value = 0.0;
    std::from_chars(first, last, value);
    return value;
  });
}

std::vector<double> lexical_cast_reader(const std::string& path) {
  return split_and_convert(path, [](const char* first, const char* last) {
    return boost::lexical_cast<double>(first,
                                       static_cast<std::size_t>(last - first));
  });
}

template <class Reader>
void measure(benchmark::State& state, Reader read) {
  const CovarianceFile& file = covariance_file();
  for (auto _ : state) {
    std::vector<double> values = read(file.path());
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.bytes()));
}

void Reference(benchmark::State& state) { measure(state, reference_reader); }
void ReadCsv(benchmark::State& state) { measure(state, kelvra::io::read_csv); }
void LexicalCastAll(benchmark::State& state) {
  measure(state, lexical_cast_reader);
}

BENCHMARK(Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(LexicalCastAll)->Unit(benchmark::kMillisecond);

// Every median throughput as a ratio to the reference's.
void print_ratios(const kelvra::benchmarks::Medians& medians) {
  using kelvra::benchmarks::median;
  const auto reference = median(medians, "Reference");
  if (!reference) return;
  for (const auto& [key, time] : medians) {
    std::printf("%-15s throughput %.3f x Reference\n", key.first.c_str(),
                *reference / time);
  }
  const auto readCsv = median(medians, "ReadCsv");
  const auto lexicalCast = median(medians, "LexicalCastAll");
  if (readCsv && lexicalCast) {
    std::printf("ReadCsv is %.1f x faster than LexicalCastAll\n",
                *lexicalCast / *readCsv);
  }
}

// The three readers must return the same doubles, bit for bit, or the
// comparison means nothing.
bool same_values(const std::string& path) {
  const auto expected = reference_reader(path);
  const auto same = [&](const std::vector<double>& values) {
    return values.size() == expected.size() &&
           std::memcmp(values.data(), expected.data(),
                       values.size() * sizeof(double)) == 0;
  };
  return expected.size() == std::size_t{kAssets} * kAssets &&
         same(kelvra::io::read_csv(path)) && same(lexical_cast_reader(path));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const CovarianceFile& file = covariance_file();
  std::printf("%dx%d covariance, %zu bytes\n", kAssets, kAssets, file.bytes());
  if (!same_values(file.path())) {
    std::fprintf(stderr, "the readers disagree\n");
    return 1;
  }
  // Tabular output carries no colour codes into the logs.
  kelvra::benchmarks::run_with_ratios(benchmark::ConsoleReporter::OO_Tabular,
                                      print_ratios);
}
