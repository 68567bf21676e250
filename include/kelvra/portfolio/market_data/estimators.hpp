// Estimators of expected returns and covariance from a T×n matrix of returns
// (rows = periods in time order, columns = assets), all per period: nothing
// is annualised here (estimate() in estimates.hpp does that, explicitly).
// Every function throws std::invalid_argument, naming itself and the numbers,
// for a matrix with a value that is not finite, too few rows or no column,
// or a span below 1 or not finite.
//
// Exponential weights: wₜ ∝ (1 − α)^age with α = 2/(span + 1), age 0 for the
// last row, normalised to sum 1.
#ifndef KELVRA_PORTFOLIO_ESTIMATORS_HPP
#define KELVRA_PORTFOLIO_ESTIMATORS_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>

namespace kelvra::portfolio {

// (1/T) Σₜ rₜ; T ≥ 1.
KELVRA_PORTFOLIO_EXPORT Eigen::VectorXd arithmetic_mean(
    const Eigen::MatrixXd& returns);

// (Πₜ (1 + rₜ))^(1/T) − 1 per asset; T ≥ 1 and every return above −1.
KELVRA_PORTFOLIO_EXPORT Eigen::VectorXd geometric_mean(
    const Eigen::MatrixXd& returns);

// Σₜ wₜ rₜ with the exponential weights of `span` periods; T ≥ 1.
KELVRA_PORTFOLIO_EXPORT Eigen::VectorXd ewma_mean(
    const Eigen::MatrixXd& returns, double span);

// (1/(T − 1)) Σₜ (rₜ − r̄)(rₜ − r̄)ᵀ; T ≥ 2.
KELVRA_PORTFOLIO_EXPORT Eigen::MatrixXd sample_covariance(
    const Eigen::MatrixXd& returns);

// Σₜ wₜ (rₜ − m)(rₜ − m)ᵀ around the weighted mean m = ewma_mean; T ≥ 1.
KELVRA_PORTFOLIO_EXPORT Eigen::MatrixXd ewma_covariance(
    const Eigen::MatrixXd& returns, double span);

// A shrunk covariance δF + (1 − δ)S and its intensity δ ∈ [0, 1].
struct Shrinkage {
  Eigen::MatrixXd covariance;
  double intensity;
};

// Both shrinkage estimators follow their papers exactly, so that they agree
// with other implementations of the published estimators: S is the papers'
// sample covariance with divisor T (not T − 1) of the returns less their
// mean, and the result is δF + (1 − δ)S with that S. T ≥ 2.
//
// Ledoit & Wolf (2004), "A well-conditioned estimator for large-dimensional
// covariance matrices": F = m·I with m = tr(S)/n, δ = b²/d² where
// d² = ‖S − mI‖², b² = min(d², (1/T²) Σₜ ‖xₜxₜᵀ − S‖²) and ‖A‖² = tr(AAᵀ)/n.
// δ = 0 when S already equals F.
KELVRA_PORTFOLIO_EXPORT Shrinkage
ledoit_wolf_identity(const Eigen::MatrixXd& returns);

// Ledoit & Wolf (2004), "Honey, I shrunk the sample covariance matrix": F has
// S's variances and the average sample correlation r̄ off the diagonal,
// Fij = r̄·√(Sii·Sjj); δ = max(0, min(1, (π̂ − ρ̂)/(γ̂·T))) with the paper's
// π̂, ρ̂ and γ̂ = ‖F − S‖²_F. δ = 0 when F equals S (n = 1). Throws
// std::invalid_argument too for an asset with zero variance.
KELVRA_PORTFOLIO_EXPORT Shrinkage
ledoit_wolf_constant_correlation(const Eigen::MatrixXd& returns);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_ESTIMATORS_HPP
