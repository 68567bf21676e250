// Checks on a covariance matrix before it goes into a problem, and the opt-in
// repair of one that is not positive semi-definite. Eigen's dense matrix is
// the interface because every covariance in the layer is one.
#ifndef KELVRA_PORTFOLIO_COVARIANCE_CHECK_HPP
#define KELVRA_PORTFOLIO_COVARIANCE_CHECK_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>
#include <limits>
#include <string>

namespace kelvra::portfolio {

// Σ is symmetric when max |Σij − Σji| ≤ kSymmetryTolerance · max |Σij|:
// a covariance written out to 17 digits and read back stays well inside.
inline constexpr double kSymmetryTolerance = 1e-10;
// Σ is positive semi-definite when its smallest eigenvalue is at least
// −kPsdTolerance · max Σii: rounding in a sample covariance of fewer periods
// than assets stays inside, an indefinite matrix does not.
inline constexpr double kPsdTolerance = 1e-10;

// What check_covariance found. The eigenvalues are those of the symmetric
// part (Σ + Σᵀ)/2. When some value is not finite only `size` and `finite`
// are set: the figures stay NaN and `singular` false.
struct KELVRA_PORTFOLIO_EXPORT CovarianceReport {
  Eigen::Index size = 0;  // n, of the n×n matrix
  bool finite = false;    // every value finite
  // max |Σij − Σji| / max |Σij| (0 for a zero matrix)
  double maxAsymmetry = std::numeric_limits<double>::quiet_NaN();
  double minEigenvalue = std::numeric_limits<double>::quiet_NaN();
  double maxEigenvalue = std::numeric_limits<double>::quiet_NaN();
  // max/min eigenvalue; infinity unless min > 0
  double conditionNumber = std::numeric_limits<double>::quiet_NaN();
  // The smallest eigenvalue is 0 to working precision, |λmin| ≤ n·ε·|λmax|,
  // as for the sample covariance of fewer periods than assets.
  bool singular = false;

  // One line, e.g. "3x3, finite, asymmetry 0, eigenvalues [0.01, 2],
  // condition 200", ending ", singular" or ", indefinite" when so.
  std::string describe() const;
};

// Checks an n×n matrix (n ≥ 1). Throws std::invalid_argument, naming the
// shape, for an empty or non-square matrix; every other finding is reported.
KELVRA_PORTFOLIO_EXPORT CovarianceReport
check_covariance(const Eigen::MatrixXd& sigma);

// The repaired matrix and how far it moved: ‖repaired − Σ‖ (Frobenius).
struct CovarianceRepair {
  Eigen::MatrixXd covariance;
  double distance;
};

// The positive semi-definite matrix nearest to Σ in the Frobenius norm: the
// symmetric part with its negative eigenvalues set to 0, exactly symmetric
// (its eigenvalues are ≥ 0 up to rounding, about n·ε·|λmax|). Throws
// std::invalid_argument for an empty, non-square or non-finite matrix.
KELVRA_PORTFOLIO_EXPORT CovarianceRepair
nearest_psd(const Eigen::MatrixXd& sigma);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_COVARIANCE_CHECK_HPP
