// What the command-line portfolio examples take in: the sample data's paths,
// numbers and bounds from their flags, tickers for the assets, and the exit
// codes and messages of a run whose options or inputs are bad.
#ifndef KELVRA_EXAMPLES_PORTFOLIO_INPUTS_HPP
#define KELVRA_EXAMPLES_PORTFOLIO_INPUTS_HPP

#include <Eigen/Dense>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvra::examples {

// The sample data, the default inputs (KELVRA_DATA_DIR is set by the build).
inline const char* const kSampleMu = KELVRA_DATA_DIR "/DowJones30/mu.csv";
inline const char* const kSampleCov = KELVRA_DATA_DIR "/DowJones30/cov.csv";

// The number spelled by the whole text (NaN and infinities included), or
// nothing when any of it is not part of a number.
inline std::optional<double> whole_number(const std::string& text) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used == 0 || used != text.size()) return std::nullopt;
  return value;
}

// The number spelled by the whole text, NaN excluded; throws
// std::invalid_argument naming the flag otherwise.
inline double parse_number(const std::string& flag, const std::string& text) {
  const std::optional<double> value = whole_number(text);
  if (!value || std::isnan(*value))
    throw std::invalid_argument(flag + " needs a number, not '" + text + "'");
  return *value;
}

// A comma-separated list of numbers, at least one; throws
// std::invalid_argument naming the flag otherwise.
inline std::vector<double> parse_list(const std::string& flag,
                                      const std::string& text) {
  std::vector<double> values;
  std::istringstream fields(text);
  for (std::string field; std::getline(fields, field, ',');)
    values.push_back(parse_number(flag, field));
  if (values.empty()) throw std::invalid_argument(flag + " needs a value");
  return values;
}

// n bounds from one value for every asset or n values, one per asset;
// throws std::invalid_argument naming the flag for any other count.
inline Eigen::VectorXd per_asset(const std::string& flag,
                                 const std::vector<double>& values,
                                 std::size_t n) {
  const auto size = static_cast<Eigen::Index>(n);
  if (values.size() == 1) return Eigen::VectorXd::Constant(size, values[0]);
  if (values.size() != n)
    throw std::invalid_argument(flag + " has " + std::to_string(values.size()) +
                                " values for " + std::to_string(n) + " assets");
  return Eigen::Map<const Eigen::VectorXd>(values.data(), size);
}

// One ticker per asset from assets.txt beside the returns file, or the
// asset numbers 1…n when there is no such file of n lines.
inline std::vector<std::string> tickers(const std::filesystem::path& muFile,
                                        std::size_t n) {
  std::vector<std::string> names;
  std::ifstream in(muFile.parent_path() / "assets.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    names.push_back(line);
  }
  if (names.size() == n) return names;
  names.clear();
  for (std::size_t i = 1; i <= n; ++i) names.push_back(std::to_string(i));
  return names;
}

// Whether any argument is --help or -h.
inline bool help_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// The body of an example's main: with --help or -h prints `usage` and
// returns 0 before reading anything else; otherwise parse(argc, argv), then
// run on the options. Returns 2 after printing the message and `usage` when
// parse throws, 1 after printing "program: message" when run throws, else
// run's code.
template <typename Options>
int run_main(const char* program, const char* usage, int argc, char** argv,
             Options (*parse)(int, char**), int (*run)(const Options&)) {
  if (help_requested(argc, argv)) {
    std::cout << usage;
    return 0;
  }
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n' << usage;
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << '\n';
    return 1;
  }
}

}  // namespace kelvra::examples

#endif  // KELVRA_EXAMPLES_PORTFOLIO_INPUTS_HPP
