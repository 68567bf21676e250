/*
 * Blends the expected returns implied by the market weights with the caller's views, solving one
 * k×k system for k views rather than inverting the n×n Σ. black_litterman refuses bad options and
 * shapes first, then runs check_view on each view before copying its weights into P and its return
 * into q, so a row of the wrong length never reaches the matrix. Bad input ends in
 * std::invalid_argument, and the variances used come back beside the posterior.
 */
#include <cmath>
#include <kelvra/portfolio/market_data/black_litterman.hpp>
#include <stdexcept>

#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

[[noreturn]] void refuse(const std::string& reason) {
  throw std::invalid_argument("black_litterman: " + reason);
}

void check_view(const View& view, Eigen::Index n) {
  const std::string name = "view " + view.name;
  if (view.portfolio.size() != n)
    refuse(name + " has " + std::to_string(view.portfolio.size()) +
           " weights for " + std::to_string(n) + " assets");
  if (!view.portfolio.allFinite())
    refuse(name + " has a weight that is not finite");
  if ((view.portfolio.array() == 0).all())
    refuse(name + " holds no asset: its weights are all 0");
  if (!std::isfinite(view.expectedReturn))
    refuse(name + "'s return is not finite");
  // NaN stands for a variance not given, which black_litterman fills in later; zero, negative and
  // infinite ones are refused here.
  if (!std::isnan(view.variance) &&
      !(view.variance > 0 && std::isfinite(view.variance)))
    refuse(name + "'s variance must be finite and above 0, not " +
           text::number_text(view.variance));
}

}  // namespace

BlackLitterman black_litterman(const Eigen::MatrixXd& sigma,
                               const Eigen::VectorXd& marketWeights,
                               const std::vector<View>& views,
                               const BlackLittermanOptions& options) {
  const Eigen::Index n = sigma.rows();
  if (!(options.tau > 0 && std::isfinite(options.tau)))
    refuse("tau must be finite and above 0, not " +
           text::number_text(options.tau));
  if (!(options.riskAversion > 0 && std::isfinite(options.riskAversion)))
    refuse("the market's risk aversion must be finite and above 0, not " +
           text::number_text(options.riskAversion));
  if (sigma.cols() != n || marketWeights.size() != n)
    refuse("the market weights hold " + std::to_string(marketWeights.size()) +
           " values for " + std::to_string(n) + " assets");
  if (!marketWeights.allFinite()) refuse("a market weight is not finite");
  const auto k = static_cast<Eigen::Index>(views.size());
  Eigen::MatrixXd p(k, n);
  Eigen::VectorXd q(k);
  BlackLitterman answer;
  answer.viewVariances.resize(k);
  for (Eigen::Index v = 0; v < k; ++v) {
    const View& view = views[static_cast<std::size_t>(v)];
    check_view(view, n);
    p.row(v) = view.portfolio.transpose();
    q(v) = view.expectedReturn;
  }
  answer.prior = options.riskAversion * (sigma * marketWeights);
  // τΣPᵀ, n×k, serves the views' system and the update alike.
  const Eigen::MatrixXd tauSigmaPt = options.tau * (sigma * p.transpose());
  Eigen::MatrixXd system = p * tauSigmaPt;
  for (Eigen::Index v = 0; v < k; ++v) {
    const double given = views[static_cast<std::size_t>(v)].variance;
    // A view without a variance takes its portfolio's own under the prior, read before Ω is added
    // to that diagonal entry. With τ·pᵀΣp = 0.002 the entry becomes 0.004, and a lone view then
    // moves its portfolio's return halfway to q.
    const double omega = std::isnan(given) ? system(v, v) : given;
    if (!(omega > 0))
      refuse("view " + views[static_cast<std::size_t>(v)].name +
             " has no variance and its portfolio none under the prior "
             "(τ·pᵀΣp = " +
             text::number_text(omega) + "): give its variance");
    answer.viewVariances(v) = omega;
    system(v, v) += omega;
  }
  answer.posterior = answer.prior;
  // With no views the posterior is the prior, and there is no system to factor.
  if (k == 0) return answer;
  const Eigen::LLT<Eigen::MatrixXd> factor(system);
  if (factor.info() != Eigen::Success)
    refuse("the views' system τPΣPᵀ + Ω is not positive definite");
  // The solve weighs the gaps between the views' returns and those the prior gives their
  // portfolios; when all gaps are 0 the prior stands.
  answer.posterior += tauSigmaPt * factor.solve(q - p * answer.prior);
  return answer;
}

}  // namespace kelvra::portfolio
