// A statistical factor model for users with returns and no vendor model:
// the leading principal components of the sample covariance, found without
// forming n×n when there are fewer periods than assets.
#ifndef KELVRA_PORTFOLIO_ESTIMATE_FACTOR_MODEL_HPP
#define KELVRA_PORTFOLIO_ESTIMATE_FACTOR_MODEL_HPP

#include <Eigen/Dense>
#include <cstddef>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// Each specific variance is at least this fraction of the smallest positive
// asset variance, so that BFBᵀ + D stays positive definite however much of
// an asset's variance the factors explain (with k = T − 1 they explain all).
inline constexpr double kSpecificVarianceFloor = 1e-4;

// The k leading principal components of the sample covariance S of
// `returns` (T periods as rows, n assets as columns, complete): B = the
// eigenvectors times the square roots of their eigenvalues, largest first,
// each column's entry of largest magnitude positive; F = I; D = diag(S −
// BBᵀ) floored at kSpecificVarianceFloor × the smallest positive diagonal of
// S. Works on the T×T Gram matrix of the centred returns when T ≤ n, so that
// memory is O(nT + T²), never n×n. Throws std::invalid_argument for fewer
// than 2 periods, no asset, a value that is not finite, or k outside
// [0, min(n − 1, T − 1)] (S has rank T − 1 at most, and k ≥ n factors are no
// cheaper than Σ itself).
KELVRA_PORTFOLIO_EXPORT FactorModel
estimate_factor_model(const Eigen::MatrixXd& returns, Eigen::Index k);

// μ and a factor model of a table of returns, as estimate() gives μ and Σ.
struct FactorEstimates {
  Estimates means;    // names, μ, periods and dropped rows; sigma empty
  FactorModel model;  // per period times periodsPerYear
};

// μ as estimate_mean() gives it and the k-factor model of the complete rows,
// annualised by periodsPerYear N (B times √N, D times N). Throws
// std::invalid_argument for options.covariance other than sample (the
// components are those of the sample covariance), or as estimate_mean()
// and the model above throw.
KELVRA_PORTFOLIO_EXPORT FactorEstimates estimate_factor_model(
    const Table& returns, Eigen::Index k, double periodsPerYear,
    const EstimateOptions& options = {});

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_ESTIMATE_FACTOR_MODEL_HPP
