/*
 * Fits a k-factor model to a matrix of returns by principal components of its sample covariance S.
 * The k leading eigenpairs give the loadings B, scaled so that the factor covariance is the
 * identity, and what BBᵀ leaves of S's diagonal becomes the specific variance. The eigenpairs come
 * from whichever of the T×T and n×n matrices is smaller. The overload taking a table first drops
 * incomplete rows, then fits per period and annualises the result.
 */
#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "linalg/gram.hpp"
#include "linalg/leading_eigenpairs.hpp"

namespace kelvra::portfolio {
namespace {

// Assets centred at a time: a T×256 block, never a centred copy of all.
constexpr Eigen::Index kBlock = 256;

[[noreturn]] void fail(const std::string& what) {
  throw std::invalid_argument("estimate_factor_model: " + what);
}

// Runs before anything is computed: the later code divides by T − 1 and takes a maximum over the
// assets, so it relies on two periods and one asset at least.
void check(const Eigen::MatrixXd& r, Eigen::Index k) {
  if (r.rows() < 2)
    fail(std::to_string(r.rows()) + " periods, at least 2 are needed");
  if (r.cols() < 1) fail("no assets");
  if (!r.allFinite()) fail("a return is not finite");
  // Centring takes one dimension from the T rows, so S has rank T − 1 at most, and k stays below
  // n. For 5 assets and 4 periods the limit is min(4, 3) = 3; k = 0 is allowed and leaves specific
  // variance only.
  const Eigen::Index most = std::min(r.cols() - 1, r.rows() - 1);
  if (k < 0 || k > most)
    fail(std::to_string(k) + " factors, expected 0 to " + std::to_string(most) +
         " for " + std::to_string(r.cols()) + " assets and " +
         std::to_string(r.rows()) + " periods");
}

// Returns an evaluated T×count copy, so the memory in use follows the block's width and not the
// number of assets.
Eigen::MatrixXd centred(const Eigen::MatrixXd& r, const Eigen::VectorXd& mean,
                        Eigen::Index first, Eigen::Index count) {
  return r.middleCols(first, count).rowwise() -
         mean.segment(first, count).transpose();
}

template <typename Each>
void for_blocks(Eigen::Index n, Each each) {
  // The last block takes what is left: n = 600 gives widths 256, 256 and 88.
  for (Eigen::Index j = 0; j < n; j += kBlock) each(j, std::min(kBlock, n - j));
}

linalg::Eigenpairs leading(Eigen::MatrixXd& m, Eigen::Index k) {
  linalg::Eigenpairs pairs;
  if (!linalg::leading_eigenpairs(m, k, pairs))
    throw std::runtime_error(
        "estimate_factor_model: the eigen-decomposition failed");
  // Rounding leaves the null space's eigenvalues a little either side of 0.
  pairs.values = pairs.values.cwiseMax(0.0);
  // The clamp lets callers take square roots without NaN, and turns slightly negative values into
  // the exact 0 that loadings_by_gram tests for.
  return pairs;
}

// With G = XcXcᵀ/(T−1) (T×T), an eigenpair (λ, u) of G is one of S with the
// unit vector v = Xcᵀu/√((T−1)λ), so B's column v√λ is Xcᵀu/√(T−1).
Eigen::MatrixXd loadings_by_gram(const Eigen::MatrixXd& r,
                                 const Eigen::VectorXd& mean, Eigen::Index k) {
  const Eigen::Index t = r.rows();
  const double perPeriod = 1.0 / static_cast<double>(t - 1);
  Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(t, t);
  // G is a sum over assets, so each block adds its own share and can then be discarded.
  for_blocks(r.cols(), [&](Eigen::Index j, Eigen::Index b) {
    linalg::add_gram(gram, centred(r, mean, j, b), perPeriod);
  });
  const linalg::Eigenpairs pairs = leading(gram, k);
  Eigen::MatrixXd loadings(r.cols(), k);
  const double scale = std::sqrt(perPeriod);
  // Centres the blocks a second time rather than keeping them from the first pass. Each block
  // fills just its own assets' rows of B.
  for_blocks(r.cols(), [&](Eigen::Index j, Eigen::Index b) {
    loadings.middleRows(j, b).noalias() =
        scale * centred(r, mean, j, b).transpose() * pairs.vectors;
  });
  // A null direction of G has no direction of S behind it.
  for (Eigen::Index c = 0; c < k; ++c)
    if (pairs.values(c) == 0.0) loadings.col(c).setZero();
  return loadings;
}

// With fewer assets than periods, S itself (n×n) is the smaller matrix.
Eigen::MatrixXd loadings_by_covariance(const Eigen::MatrixXd& r,
                                       const Eigen::VectorXd& mean,
                                       Eigen::Index k) {
  // Transposed to n×T, because add_gram multiplies its argument by that argument's transpose and
  // the n×n product is wanted here. This holds a full centred copy, which the block route avoids.
  const Eigen::MatrixXd deviations =
      (r.rowwise() - mean.transpose()).transpose();
  Eigen::MatrixXd s = Eigen::MatrixXd::Zero(r.cols(), r.cols());
  linalg::add_gram(s, deviations, 1.0 / static_cast<double>(r.rows() - 1));
  const linalg::Eigenpairs pairs = leading(s, k);
  return pairs.vectors * pairs.values.cwiseSqrt().asDiagonal();
}

// Each column's entry of largest magnitude positive, so that the same
// returns always give the same signs.
void fix_signs(Eigen::MatrixXd& loadings) {
  // An eigenvector's sign is arbitrary, and flipping a whole column leaves BBᵀ unchanged. A column
  // (0.2, −0.5) becomes (−0.2, 0.5).
  for (Eigen::Index c = 0; c < loadings.cols(); ++c) {
    Eigen::Index at = 0;
    loadings.col(c).cwiseAbs().maxCoeff(&at);
    if (loadings(at, c) < 0) loadings.col(c) *= -1.0;
  }
}

}  // namespace

FactorModel estimate_factor_model(const Eigen::MatrixXd& returns,
                                  Eigen::Index k) {
  check(returns, k);
  const Eigen::Index n = returns.cols();
  const Eigen::VectorXd mean = returns.colwise().mean().transpose();
  Eigen::VectorXd variance(n);
  const double perPeriod = 1.0 / static_cast<double>(returns.rows() - 1);
  for_blocks(n, [&](Eigen::Index j, Eigen::Index b) {
    variance.segment(j, b) =
        perPeriod *
        centred(returns, mean, j, b).colwise().squaredNorm().transpose();
  });
  // Both routes give the same BBᵀ up to rounding; the choice is one of cost. With T = n the Gram
  // route is taken.
  Eigen::MatrixXd loadings = returns.rows() <= n
                                 ? loadings_by_gram(returns, mean, k)
                                 : loadings_by_covariance(returns, mean, k);
  fix_signs(loadings);
  // The smallest variance above zero. Constant assets are replaced by HUGE_VAL so that they cannot
  // win the minimum: variances 0, 0.04 and 0.01 give 0.01. When all are constant the result is 0,
  // and so is the floor below.
  const double smallest = (variance.array() > 0.0).any()
                              ? (variance.array() > 0.0)
                                    .select(variance.array(), HUGE_VAL)
                                    .minCoeff()
                              : 0.0;
  // Where the floor does not bind, the model reproduces the asset's sample variance exactly up to
  // rounding. The floor catches assets that the factors explain wholly, where the difference can
  // round to zero or below.
  Eigen::VectorXd specific = (variance - loadings.rowwise().squaredNorm())
                                 .cwiseMax(kSpecificVarianceFloor * smallest);
  return FactorModel(std::move(loadings), Eigen::MatrixXd::Identity(k, k),
                     std::move(specific));
}

FactorEstimates estimate_factor_model(const Table& returns, Eigen::Index k,
                                      double periodsPerYear,
                                      const EstimateOptions& options) {
  if (options.covariance != CovarianceEstimator::sample)
    fail(
        "the principal components are those of the sample covariance; "
        "another covariance estimator does not apply");
  // Supplies μ and also the count of dropped rows, which decides below whether the factors need a
  // filtered matrix.
  Estimates means = estimate_mean(returns, periodsPerYear, options);
  std::vector<Eigen::Index> rows;
  if (means.droppedRows > 0)
    for (Eigen::Index t = 0; t < returns.values.rows(); ++t)
      if (returns.values.row(t).allFinite()) rows.push_back(t);
  // Complete data is passed on without a copy. Otherwise the rows with a non-finite value are left
  // out, and the limits on periods and factors are checked against the rows that remain.
  const FactorModel perPeriod =
      means.droppedRows == 0
          ? estimate_factor_model(returns.values, k)
          : estimate_factor_model(returns.values(rows, Eigen::all), k);
  // Covariance grows linearly with time, so the loadings take the square root of the factor and
  // the specific variances the factor itself: at 4 periods a year B doubles, and BBᵀ and the
  // specific variances both quadruple.
  FactorModel annual(std::sqrt(periodsPerYear) * perPeriod.loadings(),
                     perPeriod.factorCovariance(),
                     periodsPerYear * perPeriod.specificVariance());
  return {std::move(means), std::move(annual)};
}

}  // namespace kelvra::portfolio
