#include "kelvra/meanvariance.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace kelvra {

namespace {

using Ipopt::Index;
using Ipopt::Number;

// n(n+1)/2, the Hessian's lower triangle, in 64 bits: n(n+1) itself leaves
// Index for n ≥ 46341 while the half still fits.
std::int64_t hessian_entries(std::int64_t n) { return n * (n + 1) / 2; }

// n, checked so that the n(n+1)/2 Hessian entries can be counted in Index.
Index checked_asset_count(std::size_t n) {
  constexpr std::int64_t limit = std::numeric_limits<Index>::max();
  const bool fits = n <= static_cast<std::size_t>(limit) &&
                    hessian_entries(static_cast<std::int64_t>(n)) <= limit;
  if (!fits) {
    throw std::length_error("MeanVariance: " + std::to_string(n) +
                            " assets give more Hessian entries than "
                            "Ipopt::Index can count");
  }
  return static_cast<Index>(n);
}

void require_covariance_size(std::size_t values, Index n) {
  const auto size = static_cast<std::size_t>(n);
  if (values < size * size) {
    throw std::invalid_argument(
        "MeanVariance: covariance has " + std::to_string(values) +
        " values, expected " + std::to_string(size * size) + " (" +
        std::to_string(n) + "x" + std::to_string(n) + ")");
  }
}

// The lower triangle's (row, column) pairs, row by row.
void write_hessian_structure(Index n, Index* iRow, Index* jCol) {
  for (Index i = 0; i < n; ++i) {
    for (Index j = 0; j <= i; ++j, ++iRow, ++jCol) {
      *iRow = i;
      *jCol = j;
    }
  }
}

// s·Σ(i, j) for j ≤ i, row by row. Ipopt asks once per solve under the
// recommended hessian_constant, so the strided reads of Σ cost nothing that
// shows in a solve.
void write_hessian_values(const Eigen::MatrixXd& sigma, Number s,
                          Number* values) {
  for (Eigen::Index i = 0; i < sigma.rows(); ++i) {
    for (Eigen::Index j = 0; j <= i; ++j) *values++ = s * sigma(i, j);
  }
}

// Ipopt reads a NaN bound as no bound at all, so a NaN in either vector
// would drop that side of the box without a word.
bool has_nan(const Eigen::VectorXd& v, Index n) {
  return v.head(n).array().isNaN().any();
}

}  // namespace

MeanVariance::MeanVariance(const std::vector<double>& expectedReturns,
                           const std::vector<double>& covariance, double lambda)
    : assetCount(checked_asset_count(expectedReturns.size())),
      riskAversion(lambda),
      finalObjective(0.0) {
  require_covariance_size(covariance.size(), assetCount);
  mu = Eigen::Map<const Eigen::VectorXd>(expectedReturns.data(), assetCount);
  sigma = Eigen::Map<const Eigen::MatrixXd>(covariance.data(), assetCount,
                                            assetCount);
  lastX = Eigen::VectorXd::Zero(assetCount);
  lastGradient = Eigen::VectorXd::Zero(assetCount);
  finalWeights.assign(static_cast<std::size_t>(assetCount), 0.0);
}

MeanVariance::~MeanVariance() = default;

bool MeanVariance::setBoundedConstraint(const Eigen::VectorXd& lower,
                                        const Eigen::VectorXd& upper) {
  lowerBounds = lower;
  upperBounds = upper;
  return true;
}

const std::vector<double>& MeanVariance::weights() const {
  return finalWeights;
}

double MeanVariance::objectiveValue() const { return finalObjective; }

bool MeanVariance::get_nlp_info(Index& n, Index& m, Index& nnz_jac_g,
                                Index& nnz_h_lag, IndexStyleEnum& index_style) {
  n = assetCount;
  m = 1;
  nnz_jac_g = assetCount;
  // The constructor made sure it fits.
  nnz_h_lag = static_cast<Index>(hessian_entries(assetCount));
  index_style = C_STYLE;
  return true;
}

bool MeanVariance::get_bounds_info(Index /*n*/, Number* x_l, Number* x_u,
                                   Index /*m*/, Number* g_l, Number* g_u) {
  // Never set, or too short: the solver stops instead of reading past them;
  // with a NaN it stops instead of solving a different box.
  if (lowerBounds.size() < assetCount || upperBounds.size() < assetCount ||
      has_nan(lowerBounds, assetCount) || has_nan(upperBounds, assetCount)) {
    return false;
  }
  std::copy_n(lowerBounds.data(), assetCount, x_l);
  std::copy_n(upperBounds.data(), assetCount, x_u);
  g_l[0] = 1.0;
  g_u[0] = 1.0;
  return true;
}

bool MeanVariance::get_starting_point(Index /*n*/, bool /*init_x*/, Number* x,
                                      bool init_z, Number* /*z_L*/,
                                      Number* /*z_U*/, Index /*m*/,
                                      bool init_lambda, Number* /*lambda*/) {
  if (init_z || init_lambda) return false;
  if (assetCount > 0) {
    const double equal = 1.0 / static_cast<double>(assetCount);
    std::fill_n(x, assetCount, equal);
  }
  return true;
}

bool MeanVariance::eval_f(Index /*n*/, const Number* x, bool /*new_x*/,
                          Number& obj_value) {
  lastX = Eigen::Map<const Eigen::VectorXd>(x, assetCount);
  // lastGradient holds Σx first, then becomes λΣx − μ: no temporary.
  lastGradient.noalias() = sigma * lastX;
  const double q = lastX.dot(lastGradient);
  obj_value = (riskAversion * 0.5) * q - mu.dot(lastX);
  lastGradient = riskAversion * lastGradient - mu;
  cacheStale = false;
  return true;
}

bool MeanVariance::eval_grad_f(Index /*n*/, const Number* x, bool new_x,
                               Number* grad_f) {
  // new_x false promises the point of the solver's previous callback; the
  // cache holds it only if no other callback has seen a new point since.
  if (new_x || cacheStale) {
    lastX = Eigen::Map<const Eigen::VectorXd>(x, assetCount);
    lastGradient.noalias() = sigma * lastX;
    lastGradient = riskAversion * lastGradient - mu;
    cacheStale = false;
  }
  std::copy_n(lastGradient.data(), assetCount, grad_f);
  return true;
}

bool MeanVariance::eval_g(Index /*n*/, const Number* x, bool new_x, Index /*m*/,
                          Number* g) {
  if (new_x) cacheStale = true;
  g[0] = 0.0;
  for (Index i = 0; i < assetCount; ++i) g[0] += x[i];
  return true;
}

bool MeanVariance::eval_jac_g(Index /*n*/, const Number* /*x*/, bool new_x,
                              Index /*m*/, Index /*nele_jac*/, Index* iRow,
                              Index* jCol, Number* values) {
  if (new_x) cacheStale = true;
  if (values == nullptr) {
    std::fill_n(iRow, assetCount, 0);
    std::iota(jCol, jCol + assetCount, 0);
  } else {
    std::fill_n(values, assetCount, 1.0);
  }
  return true;
}

bool MeanVariance::eval_h(Index /*n*/, const Number* /*x*/, bool new_x,
                          Number obj_factor, Index /*m*/,
                          const Number* /*lambda*/, bool /*new_lambda*/,
                          Index /*nele_hess*/, Index* iRow, Index* jCol,
                          Number* values) {
  if (new_x) cacheStale = true;
  if (values == nullptr) {
    write_hessian_structure(assetCount, iRow, jCol);
  } else {
    write_hessian_values(sigma, obj_factor * riskAversion, values);
  }
  return true;
}

void MeanVariance::finalize_solution(
    Ipopt::SolverReturn /*status*/, Index /*n*/, const Number* x,
    const Number* /*z_L*/, const Number* /*z_U*/, Index /*m*/,
    const Number* /*g*/, const Number* /*lambda*/, Number obj_value,
    const Ipopt::IpoptData* /*ip_data*/,
    Ipopt::IpoptCalculatedQuantities* /*ip_cq*/) {
  std::copy_n(x, assetCount, finalWeights.begin());
  finalObjective = obj_value;
}

}  // namespace kelvra
