/*
 * Turns a table of periodic returns into yearly expected returns and covariance, and moves such
 * estimates to and from a directory of plain text files. estimate and estimate_mean share
 * rows_to_estimate, which checks the input and picks the complete rows, then hand those rows to
 * the estimators chosen in the options. The writers check shapes and names before touching the
 * disk. The readers take the asset count from the file of means and hold the covariance and the
 * names to it, since position alone ties a name to its numbers.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/estimators.hpp>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "portfolio/market_data/line_source.hpp"
#include "portfolio/market_data/number_lines.hpp"
#include "portfolio/market_data/square_rows.hpp"
#include "portfolio/market_data/table_shape.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

using detail::append_number;
using detail::read_numbers;
using detail::write_file;

// Scales a per-period mean to a year. The geometric mean compounds while the others scale
// linearly: 0.01 a month is 1.01^12 − 1 ≈ 0.1268 geometrically, and 0.12 otherwise.
Eigen::VectorXd mean_of(const Eigen::MatrixXd& r, const EstimateOptions& o,
                        double periodsPerYear) {
  switch (o.mean) {
    case MeanEstimator::geometric:
      // (1 + g)^N − 1 through logarithms, exact for small g.
      return (periodsPerYear * geometric_mean(r).array().log1p())
          .expm1()
          .matrix();
    case MeanEstimator::ewma:
      return periodsPerYear * ewma_mean(r, o.span);
    case MeanEstimator::arithmetic:
      // Leaves the switch for the return below it, which also gives the function a result for a
      // value outside the enumerators.
      break;
  }
  return periodsPerYear * arithmetic_mean(r);
}

// Σ per period, and the shrinkage intensity where there is one.
Shrinkage covariance_of(const Eigen::MatrixXd& r, const EstimateOptions& o) {
  // NaN marks an estimator that shrinks nothing, as distinct from an intensity of 0, which a
  // shrinkage estimator can itself arrive at.
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  switch (o.covariance) {
    case CovarianceEstimator::ledoit_wolf:
      return ledoit_wolf_identity(r);
    case CovarianceEstimator::constant_correlation:
      return ledoit_wolf_constant_correlation(r);
    case CovarianceEstimator::ewma:
      return {ewma_covariance(r, o.span), kNone};
    case CovarianceEstimator::sample:
      break;
  }
  return {sample_covariance(r), kNone};
}

// A geometric mean compounds 1 + r: a return of −1 or less (all lost) has no
// logarithm. Named here by row and ticker, which the estimator cannot know.
void refuse_total_losses(const Table& returns,
                         const std::vector<Eigen::Index>& rows) {
  // Scans only the rows that enter the estimate, so a total loss in a row left out as incomplete
  // does not refuse the table.
  for (const Eigen::Index t : rows)
    for (Eigen::Index j = 0; j < returns.values.cols(); ++j)
      if (!(returns.values(t, j) > -1.0))
        throw std::invalid_argument(
            detail::row_name(returns, t) + ": column " +
            returns.columns[static_cast<std::size_t>(j)] + ": return " +
            text::number_text(returns.values(t, j)) +
            " is not above -1, which a geometric mean needs");
}

Estimates estimate_from(const Eigen::MatrixXd& r, double periodsPerYear,
                        const EstimateOptions& options) {
  Estimates estimates;
  estimates.mu = mean_of(r, options, periodsPerYear);
  Shrinkage covariance = covariance_of(r, options);
  // Σ grows linearly with the number of periods, so a daily variance of 0.0001 over 252 days
  // becomes 0.0252. The intensity is a ratio and needs no scaling, and the returns are kept per
  // period.
  estimates.sigma = periodsPerYear * covariance.covariance;
  estimates.shrinkage = covariance.intensity;
  estimates.periods = static_cast<std::size_t>(r.rows());
  estimates.returns = r;
  return estimates;
}

// write_estimates indexes the names, μ and both sides of Σ with one n, so all of them must agree
// before its loops run.
void require_shapes(const Estimates& e) {
  const auto n = static_cast<Eigen::Index>(e.names.size());
  if (n > 0 && e.mu.size() == n && e.sigma.rows() == n && e.sigma.cols() == n) {
    return;
  }
  throw std::invalid_argument(
      "write_estimates: " + std::to_string(n) + " names, " +
      std::to_string(e.mu.size()) + " expected returns and a " +
      std::to_string(e.sigma.rows()) + "x" + std::to_string(e.sigma.cols()) +
      " covariance, expected n, n and nxn with n >= 1");
}

// The names file holds one name a line and read_names skips empty lines: an empty name would
// vanish and one with a line end would become two, shifting later names against their numbers.
void require_names(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!name.empty() && name.find_first_of("\r\n") == std::string::npos) {
      continue;
    }
    throw std::invalid_argument("write_estimates: the name \"" + name +
                                "\" is empty or holds a line end");
  }
}

// One name a line, empty lines skipped; throws TableError for a file that
// cannot be read or a name given twice.
std::vector<std::string> read_names(const std::string& path) {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> lineOf;
  detail::LineSource source(path);
  for (std::string_view line; source.next(line);) {
    if (line.empty()) continue;
    // The map keeps the line of the first use, so that the error can point at both places. Names
    // are compared byte for byte, so a trailing space makes a different name.
    const auto [seen, added] = lineOf.emplace(line, source.lineNumber());
    if (!added) {
      throw TableError(
          path, source.lineNumber(), 1,
          "name repeated (first on line " + std::to_string(seen->second) + ")",
          std::string(line));
    }
    // Copied because the view points into the source's buffer, whose bytes may move on the next
    // read.
    names.emplace_back(line);
  }
  return names;
}

// The names of assetsFile, or "asset1"… when it is "", n of them as muFile
// holds n numbers; throws naming both files for another count.
std::vector<std::string> names_for(const std::string& assetsFile, std::size_t n,
                                   const std::string& muFile) {
  std::vector<std::string> names;
  if (assetsFile.empty()) {
    for (std::size_t i = 1; i <= n; ++i)
      names.push_back("asset" + std::to_string(i));
  } else {
    names = read_names(assetsFile);
  }
  // Generated names match by construction, so only a names file can fail here.
  if (names.size() != n) {
    throw std::invalid_argument(
        assetsFile + " holds " + std::to_string(names.size()) +
        " names, expected " + std::to_string(n) + " (as " + muFile + " holds " +
        std::to_string(n) + " numbers)");
  }
  return names;
}

// The complete rows of the table, after the checks every estimate makes;
// throws std::invalid_argument naming `caller`.
std::vector<Eigen::Index> rows_to_estimate(const Table& returns,
                                           double periodsPerYear,
                                           const EstimateOptions& options,
                                           const std::string& caller) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(periodsPerYear > 0.0) || !std::isfinite(periodsPerYear)) {
    throw std::invalid_argument(caller + ": periodsPerYear " +
                                std::to_string(periodsPerYear) +
                                " must be finite and positive");
  }
  detail::require_consistent(returns, caller.c_str());
  std::vector<Eigen::Index> rows = detail::complete_rows(returns.values);
  // The sample covariance divides by rows − 1, so one row would not do. estimate_mean meets the
  // same floor, although the means alone accept a single row.
  if (rows.size() < 2) {
    throw std::invalid_argument(caller + ": " + std::to_string(rows.size()) +
                                " of " + std::to_string(returns.values.rows()) +
                                " rows are complete, at least 2 are needed");
  }
  if (options.mean == MeanEstimator::geometric)
    refuse_total_losses(returns, rows);
  return rows;
}

}  // namespace

Estimates estimate(const Table& returns, double periodsPerYear,
                   const EstimateOptions& options) {
  const std::vector<Eigen::Index> rows =
      rows_to_estimate(returns, periodsPerYear, options, "estimate");
  const auto dropped =
      static_cast<std::size_t>(returns.values.rows()) - rows.size();
  // Copies the rows only when some are left out.
  Estimates estimates =
      dropped == 0 ? estimate_from(returns.values, periodsPerYear, options)
                   : estimate_from(returns.values(rows, Eigen::all),
                                   periodsPerYear, options);
  // Only rows are ever left out, so the table's columns still match the estimates one for one.
  estimates.names = returns.columns;
  estimates.droppedRows = dropped;
  return estimates;
}

// Does the work of estimate without a covariance: sigma and shrinkage keep their defaults, so the
// result suits write_mean, while write_estimates would refuse its shape.
Estimates estimate_mean(const Table& returns, double periodsPerYear,
                        const EstimateOptions& options) {
  const std::vector<Eigen::Index> rows =
      rows_to_estimate(returns, periodsPerYear, options, "estimate_mean");
  const auto dropped =
      static_cast<std::size_t>(returns.values.rows()) - rows.size();
  Estimates estimates;
  // The explicit MatrixXd gives both branches one type; the row selection is otherwise an Eigen
  // expression, not a matrix.
  estimates.returns = dropped == 0
                          ? returns.values
                          : Eigen::MatrixXd(returns.values(rows, Eigen::all));
  estimates.mu = mean_of(estimates.returns, options, periodsPerYear);
  estimates.names = returns.columns;
  estimates.periods = rows.size();
  estimates.droppedRows = dropped;
  return estimates;
}

void write_estimates(const std::string& directory, const Estimates& estimates) {
  require_shapes(estimates);
  require_names(estimates.names);
  std::error_code error;
  // A directory that already exists is no error, and missing parents are created too.
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw std::runtime_error(directory +
                             ": cannot be created: " + error.message());
  }
  const std::filesystem::path dir(directory);
  // The three texts are built in full before the first file is written, with asset i on line i + 1
  // of each: its mean, its row of Σ and its name.
  std::string mu, cov, names;
  const Eigen::Index n = estimates.mu.size();
  for (Eigen::Index i = 0; i < n; ++i) {
    append_number(mu, estimates.mu(i));
    mu += '\n';
    for (Eigen::Index j = 0; j < n; ++j) {
      if (j > 0) cov += ',';
      append_number(cov, estimates.sigma(i, j));
    }
    cov += '\n';
    names += estimates.names[static_cast<std::size_t>(i)] + '\n';
  }
  write_file(dir / "mu.csv", mu);
  write_file(dir / "cov.csv", cov);
  write_file(dir / "assets.txt", names);
}

Estimates read_estimates(const std::string& muFile, const std::string& covFile,
                         const std::string& assetsFile) {
  Estimates estimates;
  const std::vector<double> mu = read_numbers(muFile);
  const std::size_t n = mu.size();
  if (n == 0) throw std::invalid_argument(muFile + ": holds no numbers");
  const auto size = static_cast<Eigen::Index>(n);
  // The map only views the vector's memory; the assignment copies the numbers, so they outlive the
  // local list.
  estimates.mu = Eigen::Map<const Eigen::VectorXd>(mu.data(), size);
  // Σ's numbers go straight to their places in the matrix, with no list of
  // them all held beside it: row blocks on threads for a file in the usual
  // form, line by line (and the fault said where it is) for any other.
  std::error_code sizeError;
  // Without a size the block reader is not tried: the && below stops at sizeError, before
  // covBytes, then meaningless, could choose a thread count.
  const std::uintmax_t covBytes =
      std::filesystem::file_size(covFile, sizeError);
  if (!sizeError &&
      detail::read_square_rows(covFile, size, estimates.sigma,
                               detail::square_rows_threads(covBytes))) {
    estimates.names = names_for(assetsFile, n, muFile);
    return estimates;
  }
  // Starts over whatever the block reader left in sigma. The resize sets no values, but a count of
  // exactly n·n below means each cell was written.
  estimates.sigma.resize(size, size);
  std::size_t count = 0;
  detail::read_number_lines(
      covFile, [&](const std::vector<double>& numbers, std::size_t) {
        for (const double value : numbers) {
          // Places go by running count, not by line: with n = 3 the fifth number has count 4 and
          // lands in row 1, column 1. Surplus numbers are counted but not stored, which keeps the
          // write in bounds and lets the error give the true total.
          if (count < n * n)
            estimates.sigma(static_cast<Eigen::Index>(count / n),
                            static_cast<Eigen::Index>(count % n)) = value;
          ++count;
        }
      });
  if (count != n * n) {
    throw std::invalid_argument(covFile + " holds " + std::to_string(count) +
                                " values, expected " + std::to_string(n * n) +
                                " (" + std::to_string(n) + "x" +
                                std::to_string(n) + ", as " + muFile +
                                " holds " + std::to_string(n) + ")");
  }
  estimates.names = names_for(assetsFile, n, muFile);
  return estimates;
}

// Reads what write_mean writes, leaving sigma at its default; the names are still held to the
// count of means.
Estimates read_mean(const std::string& muFile, const std::string& assetsFile) {
  Estimates estimates;
  const std::vector<double> mu = read_numbers(muFile);
  if (mu.empty()) throw std::invalid_argument(muFile + ": holds no numbers");
  estimates.mu = Eigen::Map<const Eigen::VectorXd>(
      mu.data(), static_cast<Eigen::Index>(mu.size()));
  estimates.names = names_for(assetsFile, mu.size(), muFile);
  return estimates;
}

// Writes no covariance, and a cov.csv already in the directory stays as it was, beside the new
// means and names.
void write_mean(const std::string& directory, const Estimates& estimates) {
  const auto n = static_cast<Eigen::Index>(estimates.names.size());
  if (n == 0 || estimates.mu.size() != n)
    throw std::invalid_argument(
        "write_mean: " + std::to_string(n) + " names and " +
        std::to_string(estimates.mu.size()) +
        " expected returns, expected n and n with n >= 1");
  require_names(estimates.names);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw std::runtime_error(directory +
                             ": cannot be created: " + error.message());
  }
  std::string mu, names;
  for (Eigen::Index i = 0; i < n; ++i) {
    append_number(mu, estimates.mu(i));
    mu += '\n';
    names += estimates.names[static_cast<std::size_t>(i)] + '\n';
  }
  const std::filesystem::path dir(directory);
  write_file(dir / "mu.csv", mu);
  write_file(dir / "assets.txt", names);
}

}  // namespace kelvra::portfolio
