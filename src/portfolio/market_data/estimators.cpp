#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/market_data/estimators.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace kelvra::portfolio {
namespace {

void require_returns(const Eigen::MatrixXd& returns, Eigen::Index minRows,
                     const char* function) {
  if (returns.rows() < minRows || returns.cols() < 1) {
    throw std::invalid_argument(
        std::string(function) + ": the returns are " +
        std::to_string(returns.rows()) + "x" + std::to_string(returns.cols()) +
        ", expected at least " + std::to_string(minRows) +
        " rows and one column");
  }
  if (!returns.allFinite()) {
    throw std::invalid_argument(std::string(function) +
                                ": the returns hold a value that is not "
                                "finite (drop missing rows first)");
  }
}

// wₜ ∝ (1 − α)^age, α = 2/(span + 1), age 0 for the last row; sum 1.
Eigen::VectorXd exponential_weights(Eigen::Index periods, double span,
                                    const char* function) {
  if (!(span >= 1.0) || !std::isfinite(span)) {
    throw std::invalid_argument(std::string(function) + ": span " +
                                std::to_string(span) +
                                " must be finite and at least 1");
  }
  const double decay = 1.0 - 2.0 / (span + 1.0);
  Eigen::VectorXd weights(periods);
  double weight = 1.0;
  for (Eigen::Index t = periods - 1; t >= 0; --t) {
    weights(t) = weight;
    weight *= decay;
  }
  return weights / weights.sum();
}

Eigen::MatrixXd centred(const Eigen::MatrixXd& returns) {
  return returns.rowwise() - returns.colwise().mean();
}

// XᵀX through a symmetric rank-k update (half the work of the full product),
// mirrored into the upper triangle.
Eigen::MatrixXd cross_product(const Eigen::MatrixXd& x) {
  Eigen::MatrixXd product = Eigen::MatrixXd::Zero(x.cols(), x.cols());
  product.selfadjointView<Eigen::Lower>().rankUpdate(x.transpose());
  product.triangularView<Eigen::StrictlyUpper>() = product.transpose();
  return product;
}

// (1/T²) Σₜ ‖xₜxₜᵀ − S‖²_F for S = XᵀX/T: because Σₜ xₜᵀSxₜ = T‖S‖²_F the
// sum is Σₜ ‖xₜ‖⁴ − T‖S‖²_F, O(T·n) instead of O(T·n²).
double sum_of_outer_deviations(const Eigen::MatrixXd& x,
                               const Eigen::MatrixXd& s) {
  const double periods = static_cast<double>(x.rows());
  const double fourth = x.rowwise().squaredNorm().squaredNorm();
  return (fourth - periods * s.squaredNorm()) / (periods * periods);
}

}  // namespace

Eigen::VectorXd arithmetic_mean(const Eigen::MatrixXd& returns) {
  require_returns(returns, 1, "arithmetic_mean");
  return returns.colwise().mean().transpose();
}

Eigen::VectorXd geometric_mean(const Eigen::MatrixXd& returns) {
  require_returns(returns, 1, "geometric_mean");
  for (Eigen::Index j = 0; j < returns.cols(); ++j) {
    for (Eigen::Index t = 0; t < returns.rows(); ++t) {
      if (returns(t, j) > -1.0) continue;
      throw std::invalid_argument("geometric_mean: return " +
                                  std::to_string(returns(t, j)) + " at row " +
                                  std::to_string(t) + ", column " +
                                  std::to_string(j) + " is not above -1");
    }
  }
  // Through logarithms, so that long histories neither overflow nor lose
  // the digits of a product near 1.
  const Eigen::VectorXd meanLog =
      returns.array().log1p().colwise().mean().transpose();
  return meanLog.array().expm1().matrix();
}

Eigen::VectorXd ewma_mean(const Eigen::MatrixXd& returns, double span) {
  require_returns(returns, 1, "ewma_mean");
  return returns.transpose() *
         exponential_weights(returns.rows(), span, "ewma_mean");
}

Eigen::MatrixXd sample_covariance(const Eigen::MatrixXd& returns) {
  require_returns(returns, 2, "sample_covariance");
  return cross_product(centred(returns)) /
         static_cast<double>(returns.rows() - 1);
}

Eigen::MatrixXd ewma_covariance(const Eigen::MatrixXd& returns, double span) {
  require_returns(returns, 1, "ewma_covariance");
  const Eigen::VectorXd weights =
      exponential_weights(returns.rows(), span, "ewma_covariance");
  const Eigen::RowVectorXd mean = weights.transpose() * returns;
  // Σₜ wₜ(rₜ − m)(rₜ − m)ᵀ = ZᵀZ with rows zₜ = √wₜ (rₜ − m).
  const Eigen::MatrixXd z =
      weights.array().sqrt().matrix().asDiagonal() * (returns.rowwise() - mean);
  return cross_product(z);
}

Shrinkage ledoit_wolf_identity(const Eigen::MatrixXd& returns) {
  require_returns(returns, 2, "ledoit_wolf_identity");
  const double n = static_cast<double>(returns.cols());
  const Eigen::MatrixXd x = centred(returns);
  Eigen::MatrixXd s = cross_product(x) / static_cast<double>(x.rows());
  const double m = s.trace() / n;
  const Eigen::MatrixXd target =
      m * Eigen::MatrixXd::Identity(s.rows(), s.cols());
  // The paper's norm ‖A‖² = tr(AAᵀ)/n.
  const double d2 = (s - target).squaredNorm() / n;
  const double b2 = std::min(d2, sum_of_outer_deviations(x, s) / n);
  const double intensity = d2 > 0.0 ? b2 / d2 : 0.0;
  s = intensity * target + (1.0 - intensity) * s;
  return {std::move(s), intensity};
}

Shrinkage ledoit_wolf_constant_correlation(const Eigen::MatrixXd& returns) {
  require_returns(returns, 2, "ledoit_wolf_constant_correlation");
  const Eigen::Index n = returns.cols();
  const double periods = static_cast<double>(returns.rows());
  const Eigen::MatrixXd x = centred(returns);
  Eigen::MatrixXd s = cross_product(x) / periods;
  const Eigen::VectorXd variance = s.diagonal();
  for (Eigen::Index i = 0; i < n; ++i) {
    if (variance(i) > 0.0) continue;
    throw std::invalid_argument("ledoit_wolf_constant_correlation: asset " +
                                std::to_string(i) +
                                " has zero variance, so no correlation");
  }
  if (n == 1) return {std::move(s), 0.0};
  const Eigen::VectorXd sd = variance.array().sqrt().matrix();

  // r̄: the mean of the off-diagonal correlations.
  const Eigen::MatrixXd correlation =
      sd.cwiseInverse().asDiagonal() * s * sd.cwiseInverse().asDiagonal();
  const double nn = static_cast<double>(n);
  const double rbar = (correlation.sum() - nn) / (nn * (nn - 1.0));
  Eigen::MatrixXd target = rbar * sd * sd.transpose();
  target.diagonal() = variance;

  // π̂ = Σij (1/T) Σₜ (xₜᵢxₜⱼ − sᵢⱼ)².
  const double pi = periods * sum_of_outer_deviations(x, s);
  // ρ̂ = Σᵢ π̂ᵢᵢ + (r̄/2) Σ_{i≠j} (√(sⱼⱼ/sᵢᵢ) θ̂ᵢᵢ,ᵢⱼ + √(sᵢᵢ/sⱼⱼ) θ̂ⱼⱼ,ᵢⱼ)
  //    = Σᵢ π̂ᵢᵢ + r̄ Σᵢ (1/√sᵢᵢ) Σ_{j≠i} √sⱼⱼ θ̂ᵢᵢ,ᵢⱼ, the two halves being
  // equal, with θ̂ᵢᵢ,ᵢⱼ = (1/T) Σₜ (xₜᵢ² − sᵢᵢ)(xₜᵢxₜⱼ − sᵢⱼ). The inner sum
  // over j goes through uₜ = Σⱼ √sⱼⱼ xₜⱼ and cᵢ = Σⱼ √sⱼⱼ sᵢⱼ: O(T·n).
  const Eigen::VectorXd u = x * sd;
  const Eigen::VectorXd c = s * sd;
  double piDiagonal = 0.0;
  double rhoOff = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::ArrayXd xi = x.col(i).array();
    const Eigen::ArrayXd deviation = xi.square() - variance(i);
    piDiagonal += deviation.square().sum() / periods;
    const Eigen::ArrayXd others =
        xi * (u.array() - sd(i) * xi) - (c(i) - sd(i) * variance(i));
    rhoOff += (deviation * others).sum() / periods / sd(i);
  }
  const double rho = piDiagonal + rbar * rhoOff;
  const double gamma = (target - s).squaredNorm();
  const double intensity =
      gamma > 0.0 ? std::clamp((pi - rho) / gamma / periods, 0.0, 1.0) : 0.0;
  s = intensity * target + (1.0 - intensity) * s;
  return {std::move(s), intensity};
}

}  // namespace kelvra::portfolio
