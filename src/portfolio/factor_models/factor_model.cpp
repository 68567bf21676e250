/*
 * Represents a covariance matrix as Σ = BFBᵀ + D, with n×k loadings B, a k×k factor covariance F
 * and a diagonal D of specific variances. The constructor takes the three parts over and throws
 * std::invalid_argument unless they fit together, are finite and give a positive semi-definite Σ
 * within tolerance. The products and variances then work on the parts, at a cost linear in n for
 * fixed k; only dense() forms the n×n matrix.
 */
#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/market_data/covariance_check.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "linalg/cholesky.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::invalid_argument("FactorModel: " + what);
}

std::string shape(const Eigen::MatrixXd& m) {
  return std::to_string(m.rows()) + "x" + std::to_string(m.cols());
}

// Zero factors are accepted as long as F is 0×0 and the loadings still have a row per asset; Σ is
// then D alone.
void check_sizes(const Eigen::MatrixXd& loadings,
                 const Eigen::MatrixXd& factorCovariance,
                 const Eigen::VectorXd& specificVariance) {
  const Eigen::Index n = loadings.rows();
  const Eigen::Index k = loadings.cols();
  if (n == 0) fail("no assets: the loadings are " + shape(loadings));
  if (factorCovariance.rows() != k || factorCovariance.cols() != k)
    fail("the factor covariance is " + shape(factorCovariance) + ", expected " +
         std::to_string(k) + "x" + std::to_string(k) + " for " +
         std::to_string(k) + " factors");
  if (specificVariance.size() != n)
    fail(std::to_string(specificVariance.size()) + " specific variances for " +
         std::to_string(n) + " assets");
}

void check_finite(const char* what, const Eigen::MatrixXd& m) {
  if (m.allFinite()) return;
  // Reached only when some entry is bad; the scan finds the first one in column order so that the
  // message can name it.
  for (Eigen::Index j = 0; j < m.cols(); ++j)
    for (Eigen::Index i = 0; i < m.rows(); ++i)
      if (!std::isfinite(m(i, j)))
        fail(std::string(what) + "(" + std::to_string(i) + ", " +
             std::to_string(j) + ") is " + text::number_text(m(i, j)));
}

void check_specific(const Eigen::VectorXd& d) {
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    if (!std::isfinite(d[i]))
      fail("specific variance " + std::to_string(i) + " is " +
           text::number_text(d[i]));
    // Zero is allowed, so an asset may be explained wholly by the factors.
    if (d[i] < 0)
      fail("specific variance " + std::to_string(i) + " is " +
           text::number_text(d[i]) + ", expected a value >= 0");
  }
}

void check_symmetric(const Eigen::MatrixXd& f) {
  // An empty F has no largest coefficient to take.
  if (f.size() == 0) return;
  const double largest = f.cwiseAbs().maxCoeff();
  double asymmetry = 0;
  for (Eigen::Index j = 0; j < f.cols(); ++j)
    for (Eigen::Index i = 0; i < j; ++i)
      asymmetry = std::max(asymmetry, std::abs(f(i, j) - f(j, i)));
  // Relative to F's largest entry, so the units do not matter. An all-zero F passes here as 0 <=
  // 0, which keeps the division in the message from meeting a zero.
  if (asymmetry <= kSymmetryTolerance * largest) return;
  fail("the factor covariance is not symmetric: max |F(i,j) - F(j,i)| is " +
       text::number_text(asymmetry) + ", " +
       text::number_text(asymmetry / largest) +
       " of its largest value (tolerance " +
       text::number_text(kSymmetryTolerance) + ")");
}

// As PortfolioProblem checks Σ: a Cholesky factorisation of F + δI with
// δ = kPsdTolerance · max Fii exists exactly when no eigenvalue is below −δ.
void check_psd(const Eigen::MatrixXd& f) {
  if (f.size() == 0) return;
  const double scale = f.diagonal().cwiseAbs().maxCoeff();
  const double shift = kPsdTolerance * scale;
  // A copy, since the factorisation overwrites its argument and F itself is needed again below.
  Eigen::MatrixXd shifted = f;
  shifted.diagonal().array() += shift;
  // The cheap test settles the usual case. A zero diagonal gives no shift to help the
  // factorisation, so it goes to the eigenvalues: F = 0 passes with a smallest eigenvalue of 0,
  // while [0 1; 1 0] has −1 and fails.
  if (scale > 0 && linalg::cholesky_in_place(shifted)) return;
  const CovarianceReport report = check_covariance(f);
  // Has the last word, as a factorisation can also break down by rounding right at the limit.
  if (report.minEigenvalue >= -shift) return;
  fail(
      "the factor covariance is not positive semi-definite: smallest "
      "eigenvalue " +
      text::number_text(report.minEigenvalue) + " below -" +
      text::number_text(kPsdTolerance) +
      " * max F(i,i) = " + text::number_text(-shift));
}

}  // namespace

FactorModel::FactorModel(Eigen::MatrixXd loadings,
                         Eigen::MatrixXd factorCovariance,
                         Eigen::VectorXd specificVariance)
    : loadings_(std::move(loadings)),
      factorCovariance_(std::move(factorCovariance)),
      specificVariance_(std::move(specificVariance)) {
  // The checks read the members, because the parameters have been moved from. Their order matters:
  // finiteness comes before symmetry, since std::max there would pass over a NaN difference and
  // let it through.
  check_sizes(loadings_, factorCovariance_, specificVariance_);
  check_finite("loadings", loadings_);
  check_finite("factor covariance", factorCovariance_);
  check_specific(specificVariance_);
  check_symmetric(factorCovariance_);
  check_psd(factorCovariance_);
}

Eigen::VectorXd FactorModel::times(const Eigen::VectorXd& x) const {
  // Multiplying from the right keeps each intermediate a vector: k factor exposures first, then
  // back to n assets, about 2nk + k² products instead of n².
  const Eigen::VectorXd exposure = loadings_.transpose() * x;
  Eigen::VectorXd result = loadings_ * (factorCovariance_ * exposure);
  result.array() += specificVariance_.array() * x.array();
  return result;
}

// xᵀΣx as a quadratic form in the k exposures plus the specific part Σ dᵢxᵢ², without the n-vector
// Σx.
double FactorModel::variance(const Eigen::VectorXd& x) const {
  const Eigen::VectorXd exposure = loadings_.transpose() * x;
  return exposure.dot(factorCovariance_ * exposure) +
         (specificVariance_.array() * x.array().square()).sum();
}

Eigen::VectorXd FactorModel::variances() const {
  // Row i of BF times row i of B is the i-th diagonal entry of BFBᵀ, so the off-diagonal ones are
  // never computed. With F = I, a loadings row (1, 2) and specific variance 0.5 give 1 + 4 + 0.5 =
  // 5.5.
  return (loadings_ * factorCovariance_)
             .cwiseProduct(loadings_)
             .rowwise()
             .sum() +
         specificVariance_;
}

Eigen::MatrixXd FactorModel::dense() const {
  Eigen::MatrixXd sigma = loadings_ * factorCovariance_ * loadings_.transpose();
  // The mirroring below copies the strict lower triangle up and leaves this diagonal as it is.
  sigma.diagonal() += specificVariance_;
  // The product is symmetric only up to rounding; the problem checks Σ.
  sigma.triangularView<Eigen::StrictlyUpper>() = sigma.transpose();
  return sigma;
}

}  // namespace kelvra::portfolio
