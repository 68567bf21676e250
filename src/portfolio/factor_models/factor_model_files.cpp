/*
 * Stores a factor model, alone or with expected returns, as separate number files in one
 * directory, and rebuilds it from them. Reading takes the sizes from the files themselves: the
 * columns of factor_cov.csv give the number of factors and the lines of specific_var.csv the
 * number of assets, and loadings.csv is read against both. The functions for estimates build on
 * those for the plain model and require one expected return per asset. Size mismatches found here
 * raise std::invalid_argument.
 */
#include <filesystem>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/number_file.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace kelvra::portfolio {
namespace {

namespace fs = std::filesystem;

std::string file_in(const std::string& directory, const char* name) {
  return (fs::path(directory) / name).string();
}

// The library's reason without the class that gave it.
std::string reason_of(const std::invalid_argument& e) {
  const std::string what = e.what();
  const std::string prefix = "FactorModel: ";
  // Searching backwards from position 0 can match only at the start, so "FactorModel: x" becomes
  // "x" and a message with the prefix further in stays whole.
  return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
}

}  // namespace

void write_factor_model(const std::string& directory,
                        const FactorModel& model) {
  std::error_code error;
  // A directory that already exists sets no error, so writing into it again is allowed.
  fs::create_directories(directory, error);
  if (error)
    throw std::runtime_error(directory +
                             ": cannot be created: " + error.message());
  write_number_rows(file_in(directory, "loadings.csv"), model.loadings());
  write_number_rows(file_in(directory, "factor_cov.csv"),
                    model.factorCovariance());
  write_number_rows(file_in(directory, "specific_var.csv"),
                    model.specificVariance());
}

void write_factor_estimates(const std::string& directory,
                            const FactorEstimates& estimates) {
  // Checked before either write, so a mismatch leaves the directory untouched.
  if (estimates.means.mu.size() != estimates.model.assets())
    throw std::invalid_argument(
        "write_factor_estimates: " + std::to_string(estimates.means.mu.size()) +
        " expected returns for a model of " +
        std::to_string(estimates.model.assets()) + " assets");
  write_mean(directory, estimates.means);
  write_factor_model(directory, estimates.model);
}

FactorModel read_factor_model(const std::string& directory) {
  const std::string covFile = file_in(directory, "factor_cov.csv");
  const std::string loadingsFile = file_in(directory, "loadings.csv");
  const std::string specificFile = file_in(directory, "specific_var.csv");
  // Read first because its column count k is needed to read the loadings.
  Eigen::MatrixXd f = read_number_rows(covFile);
  const Eigen::Index k = f.cols();
  if (f.rows() != k)
    throw std::invalid_argument(covFile + " holds " + std::to_string(f.rows()) +
                                (f.rows() == 1 ? " line of " : " lines of ") +
                                std::to_string(k) + " numbers, expected " +
                                std::to_string(k) + " (a square matrix)");
  const Eigen::MatrixXd d = read_number_rows(specificFile, 1);
  if (d.rows() == 0)
    throw std::invalid_argument(specificFile + ": holds no numbers");
  // With no factor, loadings.csv holds nothing; else a line per asset.
  Eigen::MatrixXd b = read_number_rows(loadingsFile, k);
  // An empty file yields no rows, which would fail the line check below: with 5 specific variances
  // and k = 0, b becomes 5 by 0. With k = 2 an empty file is still rejected.
  if (k == 0 && b.rows() == 0) b.resize(d.rows(), 0);
  if (b.rows() != d.rows())
    throw std::invalid_argument(
        loadingsFile + " holds " + std::to_string(b.rows()) +
        " lines, expected " + std::to_string(d.rows()) + " (as " +
        specificFile + " holds " + std::to_string(d.rows()) + ")");
  try {
    return FactorModel(std::move(b), std::move(f), d.col(0));
  } catch (const std::invalid_argument& e) {
    // Rethrown with the directory in front, since the constructor sees only matrices and cannot
    // say where they came from.
    throw std::invalid_argument(directory + ": " + reason_of(e));
  }
}

FactorEstimates read_factor_estimates(const std::string& directory) {
  FactorModel model = read_factor_model(directory);
  const std::string assets = file_in(directory, "assets.txt");
  // The path of assets.txt is passed on only if that file exists, so a directory without it can
  // still be read.
  Estimates means =
      read_mean(file_in(directory, "mu.csv"), fs::exists(assets) ? assets : "");
  if (means.mu.size() != model.assets())
    throw std::invalid_argument(
        file_in(directory, "mu.csv") + " holds " +
        std::to_string(means.mu.size()) + " numbers, expected " +
        std::to_string(model.assets()) + " (as " +
        file_in(directory, "specific_var.csv") + " holds " +
        std::to_string(model.assets()) + ")");
  return {std::move(means), std::move(model)};
}

}  // namespace kelvra::portfolio
