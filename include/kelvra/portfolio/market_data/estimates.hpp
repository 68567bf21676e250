// μ and Σ from a table of returns, annualised as the caller says, and their
// files: the formats io::read_csv reads too, so that estimates feed the
// core's classes and the examples directly.
#ifndef KELVRA_PORTFOLIO_ESTIMATES_HPP
#define KELVRA_PORTFOLIO_ESTIMATES_HPP

#include <Eigen/Dense>
#include <cstddef>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <limits>
#include <string>
#include <vector>

namespace kelvra::portfolio {

enum class MeanEstimator { arithmetic, geometric, ewma };
// ledoit_wolf shrinks to a scaled identity, constant_correlation to the
// constant-correlation target (see estimators.hpp).
enum class CovarianceEstimator {
  sample,
  ledoit_wolf,
  constant_correlation,
  ewma
};

struct EstimateOptions {
  MeanEstimator mean = MeanEstimator::arithmetic;
  CovarianceEstimator covariance = CovarianceEstimator::sample;
  double span = 60;  // periods, for the ewma estimators
};

// names[i] is the asset of mu[i] and of row and column i of sigma.
struct Estimates {
  std::vector<std::string> names;
  Eigen::VectorXd mu;
  Eigen::MatrixXd sigma;
  // The intensity when a shrinkage estimator made sigma, else NaN.
  double shrinkage = std::numeric_limits<double>::quiet_NaN();
  // Returns rows used, and rows left out for a missing value.
  std::size_t periods = 0;
  std::size_t droppedRows = 0;
  // The complete rows the estimates were made from, per period (periods ×
  // n), the scenarios of a CVaR problem; empty for estimates read from
  // files.
  Eigen::MatrixXd returns;
};

// μ and Σ of a table of returns (rows in time order). Rows with a missing
// value are left out, as complete cases, and counted in droppedRows.
// Annualised by periodsPerYear N (1 = per period): the arithmetic and ewma
// means and every covariance times N, the geometric mean as (1 + g)^N − 1.
// Throws std::invalid_argument for N not finite and positive, a table whose
// parts disagree in size, fewer than two complete rows, or what the
// estimator throws (estimators.hpp).
KELVRA_PORTFOLIO_EXPORT Estimates estimate(const Table& returns,
                                           double periodsPerYear,
                                           const EstimateOptions& options = {});

// μ alone, as estimate() gives it (the same rows, checks and annualisation;
// options.covariance is not used), with sigma left empty and the returns
// kept: for a risk model that is not a dense Σ. Throws as estimate() does.
KELVRA_PORTFOLIO_EXPORT Estimates
estimate_mean(const Table& returns, double periodsPerYear,
              const EstimateOptions& options = {});

// Writes DIR/mu.csv (one value a line), DIR/cov.csv (n lines of n values)
// and DIR/assets.txt (one name a line), numbers with 17 significant digits
// in the C locale so that they read back to the same doubles; creates DIR
// when missing. Throws std::invalid_argument when the sizes disagree or a
// name is empty or holds a line end, std::runtime_error when a file cannot
// be written.
KELVRA_PORTFOLIO_EXPORT void write_estimates(const std::string& directory,
                                             const Estimates& estimates);

// Reads μ and Σ (n·n values, row by row) as write_estimates writes them:
// numbers separated by commas on one line or many, read as table cells are
// (decimal, the C locale whatever the global locale, spaces around them
// ignored), blank lines skipped and a trailing comma ignored; and the names
// one a line from assetsFile (empty lines skipped), or "asset1"… when it is
// "". Throws TableError naming the file, and the line and column when there
// is one, for a file that cannot be read (with the system's reason), a field
// that is not a finite number or a name given twice; std::invalid_argument
// naming the files when μ is empty, Σ does not hold n·n values or the names
// are not n.
KELVRA_PORTFOLIO_EXPORT Estimates
read_estimates(const std::string& muFile, const std::string& covFile,
               const std::string& assetsFile = "");

// μ and the names alone, read as read_estimates reads them, sigma left
// empty: for a risk model kept in other files. Throws as read_estimates does.
KELVRA_PORTFOLIO_EXPORT Estimates read_mean(const std::string& muFile,
                                            const std::string& assetsFile = "");

// Writes DIR/mu.csv and DIR/assets.txt as write_estimates does, creating
// DIR when missing; estimates.sigma is not used. Throws as write_estimates
// does.
KELVRA_PORTFOLIO_EXPORT void write_mean(const std::string& directory,
                                        const Estimates& estimates);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_ESTIMATES_HPP
