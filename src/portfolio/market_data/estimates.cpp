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
#include "portfolio/market_data/table_shape.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

// Enough for every double to read back as the same double.
constexpr int kSignificantDigits = 17;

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
      break;
  }
  return periodsPerYear * arithmetic_mean(r);
}

// Σ per period, and the shrinkage intensity where there is one.
Shrinkage covariance_of(const Eigen::MatrixXd& r, const EstimateOptions& o) {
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
  estimates.sigma = periodsPerYear * covariance.covariance;
  estimates.shrinkage = covariance.intensity;
  estimates.periods = static_cast<std::size_t>(r.rows());
  return estimates;
}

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

void require_names(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!name.empty() && name.find_first_of("\r\n") == std::string::npos) {
      continue;
    }
    throw std::invalid_argument("write_estimates: the name \"" + name +
                                "\" is empty or holds a line end");
  }
}

// The shortest text with kSignificantDigits digits, in the C locale.
void append_number(std::string& text, double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::general, kSignificantDigits)
                       .ptr;
  text.append(buffer, end);
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    throw std::runtime_error(path.string() + ": cannot be written");
  }
}

// A field as a table cell holds a number (an optional sign, decimal, the C
// locale); throws TableError at (line, the 1-based field) unless it is
// finite.
double finite_number(std::string_view text, const std::string& path,
                     std::size_t line, std::size_t column) {
  // Spelt out only for a refusal: a Σ file holds millions of fields.
  const auto at = [column] { return "field " + std::to_string(column) + ": "; };
  const char* first = text.data();
  const char* const last = first + text.size();
  if (text.size() > 1 && *first == '+' && first[1] != '-') ++first;
  double value = 0.0;
  const auto [stop, error] = std::from_chars(first, last, value);
  if (stop != last ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    throw TableError(path, line, column, at() + "not a number",
                     std::string(text));
  }
  if (error != std::errc()) {
    throw TableError(path, line, column, at() + "number out of range",
                     std::string(text));
  }
  if (!std::isfinite(value)) {
    throw TableError(path, line, column, at() + "not a finite number",
                     std::string(text));
  }
  return value;
}

// Every number of a μ or Σ file in order, each handed to take(value):
// comma-separated, one line or many, blank lines skipped, a trailing comma
// ignored. Throws TableError for a file that cannot be read or a field that
// is not a finite number.
template <typename Take>
void read_numbers(const std::string& path, Take&& take) {
  constexpr std::string_view kSpace = " \t";
  detail::LineSource source(path);
  for (std::string_view line; source.next(line);) {
    if (line.find_first_not_of(kSpace) == std::string_view::npos) continue;
    std::size_t number = 0;
    for (std::size_t begin = 0;;) {
      ++number;
      const std::size_t comma = std::min(line.find(',', begin), line.size());
      std::string_view field = line.substr(begin, comma - begin);
      field.remove_prefix(
          std::min(field.find_first_not_of(kSpace), field.size()));
      field = field.substr(0, field.find_last_not_of(kSpace) + 1);
      const bool lastField = comma == line.size();
      // An empty field after the last comma is a trailing comma.
      if (!field.empty() || !lastField)
        take(finite_number(field, path, source.lineNumber(), number));
      if (lastField) break;
      begin = comma + 1;
    }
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
    const auto [seen, added] = lineOf.emplace(line, source.lineNumber());
    if (!added) {
      throw TableError(
          path, source.lineNumber(), 1,
          "name repeated (first on line " + std::to_string(seen->second) + ")",
          std::string(line));
    }
    names.emplace_back(line);
  }
  return names;
}

}  // namespace

Estimates estimate(const Table& returns, double periodsPerYear,
                   const EstimateOptions& options) {
  if (!(periodsPerYear > 0.0) || !std::isfinite(periodsPerYear)) {
    throw std::invalid_argument("estimate: periodsPerYear " +
                                std::to_string(periodsPerYear) +
                                " must be finite and positive");
  }
  detail::require_consistent(returns, "estimate");
  const std::vector<Eigen::Index> rows = detail::complete_rows(returns.values);
  if (rows.size() < 2) {
    throw std::invalid_argument("estimate: " + std::to_string(rows.size()) +
                                " of " + std::to_string(returns.values.rows()) +
                                " rows are complete, at least 2 are needed");
  }
  if (options.mean == MeanEstimator::geometric)
    refuse_total_losses(returns, rows);
  const auto dropped =
      static_cast<std::size_t>(returns.values.rows()) - rows.size();
  // Copies the rows only when some are left out.
  Estimates estimates =
      dropped == 0 ? estimate_from(returns.values, periodsPerYear, options)
                   : estimate_from(returns.values(rows, Eigen::all),
                                   periodsPerYear, options);
  estimates.names = returns.columns;
  estimates.droppedRows = dropped;
  return estimates;
}

void write_estimates(const std::string& directory, const Estimates& estimates) {
  require_shapes(estimates);
  require_names(estimates.names);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw std::runtime_error(directory +
                             ": cannot be created: " + error.message());
  }
  const std::filesystem::path dir(directory);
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
  std::vector<double> mu;
  read_numbers(muFile, [&mu](double value) { mu.push_back(value); });
  const std::size_t n = mu.size();
  if (n == 0) throw std::invalid_argument(muFile + ": holds no numbers");
  const auto size = static_cast<Eigen::Index>(n);
  estimates.mu = Eigen::Map<const Eigen::VectorXd>(mu.data(), size);
  // Σ's numbers go straight to their places in the matrix (row by row into
  // its columns), with no list of them held beside it.
  estimates.sigma.resize(size, size);
  std::size_t count = 0;
  Eigen::Index row = 0, column = 0;
  read_numbers(covFile, [&](double value) {
    ++count;
    if (row == size) return;
    estimates.sigma(row, column) = value;
    if (++column == size) {
      column = 0;
      ++row;
    }
  });
  if (count != n * n) {
    throw std::invalid_argument(covFile + " holds " + std::to_string(count) +
                                " values, expected " + std::to_string(n * n) +
                                " (" + std::to_string(n) + "x" +
                                std::to_string(n) + ", as " + muFile +
                                " holds " + std::to_string(n) + ")");
  }
  if (assetsFile.empty()) {
    for (std::size_t i = 1; i <= n; ++i)
      estimates.names.push_back("asset" + std::to_string(i));
  } else {
    estimates.names = read_names(assetsFile);
  }
  if (estimates.names.size() != n) {
    throw std::invalid_argument(
        assetsFile + " holds " + std::to_string(estimates.names.size()) +
        " names, expected " + std::to_string(n) + " (as " + muFile + " holds " +
        std::to_string(n) + " numbers)");
  }
  return estimates;
}

}  // namespace kelvra::portfolio
