// Risk parity by Newton's method on its convex form: the y > 0 minimising
// ½ yᵀΣy − Σᵢ bᵢ log yᵢ has yᵢ(Σy)ᵢ = bᵢ, so x = y / Σy gives each asset
// the share bᵢ of the variance.
#ifndef KELVRA_PORTFOLIO_RISK_PARITY_NEWTON_HPP
#define KELVRA_PORTFOLIO_RISK_PARITY_NEWTON_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/factor_models/factor_model.hpp>

namespace kelvra::portfolio::detail {

struct RiskParityAnswer {
  // converged: the stopping test held, the equations' residual
  // max |yᵢ(Σy)ᵢ − bᵢ| fell to 1e-13 or the Newton decrement to where f
  // cannot fall in doubles; stalled: the Hessian's factorisation or the line
  // search failed first.
  enum class Outcome { converged, iteration_limit, stalled } outcome;
  Eigen::VectorXd x;  // y / Σy at the last iterate
  int iterations = 0;
};

// Newton's method with a backtracking line search from the diagonal case's
// answer yᵢ = √(bᵢ / Σᵢᵢ), scaled to the best point on its ray. The caller
// supplies Σ (n×n, positive semi-definite, a positive diagonal) and budgets
// b (n values > 0 summing to 1).
RiskParityAnswer risk_parity_newton(const Eigen::MatrixXd& sigma,
                                    const Eigen::VectorXd& budgets);

// The same on Σ = B F Bᵀ + diag(D) in factor form, each Newton step solved
// by the Woodbury identity in O(n k²), never forming n × n.
RiskParityAnswer risk_parity_newton(const FactorModel& model,
                                    const Eigen::VectorXd& budgets);

// xᵢ(Σx)ᵢ / xᵀΣx for every asset, given Σx.
Eigen::VectorXd risk_contributions(const Eigen::VectorXd& x,
                                   const Eigen::VectorXd& sigmaX);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_RISK_PARITY_NEWTON_HPP
