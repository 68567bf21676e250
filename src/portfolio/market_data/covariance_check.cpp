/*
 * Diagnoses a covariance matrix and repairs one that is not positive semidefinite, both from the
 * eigenvalues of its symmetric part. check_covariance reports faults in the values instead of
 * throwing, and describe turns that report into one line of text; nearest_psd does throw on values
 * that are not finite. Both refuse an empty or non-square matrix.
 */
#include <cmath>
#include <kelvra/portfolio/market_data/covariance_check.hpp>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <utility>

#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

void require_square(const Eigen::MatrixXd& sigma, const char* function) {
  if (sigma.rows() == sigma.cols() && sigma.rows() > 0) return;
  throw std::invalid_argument(std::string(function) + ": the matrix is " +
                              std::to_string(sigma.rows()) + "x" +
                              std::to_string(sigma.cols()) +
                              ", expected a non-empty square matrix");
}

double max_asymmetry(const Eigen::MatrixXd& sigma) {
  const double largest = sigma.cwiseAbs().maxCoeff();
  // An all-zero matrix is symmetric; dividing by its largest entry would give NaN.
  if (largest == 0.0) return 0.0;
  return (sigma - sigma.transpose()).cwiseAbs().maxCoeff() / largest;
}

// The eigensolver reads one triangle only; averaging first makes the
// eigenvalues those of the symmetric part whatever the asymmetry.
Eigen::MatrixXd symmetric_part(const Eigen::MatrixXd& sigma) {
  return 0.5 * (sigma + sigma.transpose());
}

// Shortest form that still tells the values apart, for describe().
}  // namespace

CovarianceReport check_covariance(const Eigen::MatrixXd& sigma) {
  require_square(sigma, "check_covariance");
  CovarianceReport report;
  report.size = sigma.rows();
  report.finite = sigma.allFinite();
  // The remaining fields keep their defaults: eigenvalues of a matrix with NaN or infinity mean
  // nothing, and describe stops at the same flag.
  if (!report.finite) return report;

  report.maxAsymmetry = max_asymmetry(sigma);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(
      symmetric_part(sigma), Eigen::EigenvaluesOnly);
  const Eigen::VectorXd& eigenvalues = solver.eigenvalues();  // ascending
  report.minEigenvalue = eigenvalues(0);
  report.maxEigenvalue = eigenvalues(eigenvalues.size() - 1);
  report.conditionNumber = report.minEigenvalue > 0.0
                               ? report.maxEigenvalue / report.minEigenvalue
                               : std::numeric_limits<double>::infinity();
  // Rounding level for an eigenvalue, relative to the matrix's scale: a 2x2 with largest
  // eigenvalue 1 gives about 4.4e-16. A zero matrix gives 0, which the <= below still counts as
  // singular.
  const double zero = static_cast<double>(report.size) *
                      std::numeric_limits<double>::epsilon() *
                      eigenvalues.cwiseAbs().maxCoeff();
  report.singular = std::abs(report.minEigenvalue) <= zero;
  return report;
}

std::string CovarianceReport::describe() const {
  std::string text = std::to_string(size) + "x" + std::to_string(size);
  if (!finite) return text + ", not finite";
  text += ", finite, asymmetry " + text::number_text(maxAsymmetry) +
          ", eigenvalues [" + text::number_text(minEigenvalue) + ", " +
          text::number_text(maxEigenvalue) + "], condition " +
          text::number_text(conditionNumber);
  // Tested before the sign, so that a smallest eigenvalue a rounding error below 0 reads as
  // singular, not indefinite.
  if (singular) return text + ", singular";
  if (minEigenvalue < 0.0) return text + ", indefinite";
  return text;
}

CovarianceRepair nearest_psd(const Eigen::MatrixXd& sigma) {
  require_square(sigma, "nearest_psd");
  if (!sigma.allFinite()) {
    throw std::invalid_argument(
        "nearest_psd: the matrix has a value that is "
        "not finite");
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(
      symmetric_part(sigma));
  const Eigen::MatrixXd& vectors = solver.eigenvectors();
  // Negative eigenvalues become 0 and the others stay: −0.1 and 2 turn into 0 and 2, at a distance
  // of 0.1 when the input is symmetric.
  const Eigen::VectorXd clipped = solver.eigenvalues().cwiseMax(0.0);
  Eigen::MatrixXd repaired =
      vectors * clipped.asDiagonal() * vectors.transpose();
  // The product is symmetric only up to rounding; callers check symmetry.
  repaired.triangularView<Eigen::StrictlyUpper>() = repaired.transpose();
  // Measured in the Frobenius norm against the matrix as given, so any asymmetry averaged away
  // counts too; taken before repaired is moved from.
  const double distance = (repaired - sigma).norm();
  return {std::move(repaired), distance};
}

}  // namespace kelvra::portfolio
