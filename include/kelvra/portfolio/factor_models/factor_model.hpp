// A covariance in factor form, Σ = B F Bᵀ + diag(D), as risk vendors deliver
// it for universes too large for a dense n×n matrix: it is kept and applied
// in O(n k) memory and time, never formed unless asked for.
#ifndef KELVRA_PORTFOLIO_FACTOR_MODEL_HPP
#define KELVRA_PORTFOLIO_FACTOR_MODEL_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>

namespace kelvra::portfolio {

// Σ = B F Bᵀ + diag(D): n assets, k factors. With B = (1, 1)ᵀ, F = (0.04)
// and D = (0.01, 0.02), Σ = [[0.05, 0.04], [0.04, 0.06]].
class KELVRA_PORTFOLIO_EXPORT FactorModel {
 public:
  // B n×k (n ≥ 1, k may be 0), F k×k symmetric positive semi-definite, D n
  // values ≥ 0, all finite. Throws std::invalid_argument naming the check
  // that failed and by how much: sizes, a value that is not finite, F's
  // asymmetry above kSymmetryTolerance, an eigenvalue of F below
  // −kPsdTolerance · max Fii, a negative specific variance.
  FactorModel(Eigen::MatrixXd loadings, Eigen::MatrixXd factorCovariance,
              Eigen::VectorXd specificVariance);

  Eigen::Index assets() const { return loadings_.rows(); }
  Eigen::Index factors() const { return loadings_.cols(); }
  const Eigen::MatrixXd& loadings() const { return loadings_; }
  const Eigen::MatrixXd& factorCovariance() const { return factorCovariance_; }
  const Eigen::VectorXd& specificVariance() const { return specificVariance_; }

  // Σx = B(F(Bᵀx)) + Dx for x of n values, in O(n k).
  Eigen::VectorXd times(const Eigen::VectorXd& x) const;
  // xᵀΣx for x of n values, in O(n k).
  double variance(const Eigen::VectorXd& x) const;
  // The diagonal of Σ, the assets' variances, in O(n k²).
  Eigen::VectorXd variances() const;
  // Σ as a dense n×n matrix: 8n² bytes, for small n only.
  Eigen::MatrixXd dense() const;

 private:
  Eigen::MatrixXd loadings_;
  Eigen::MatrixXd factorCovariance_;
  Eigen::VectorXd specificVariance_;
};

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_FACTOR_MODEL_HPP
