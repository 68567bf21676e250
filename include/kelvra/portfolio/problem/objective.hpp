// What a portfolio solve optimises: one of the objectives below over the
// problem's constraints, each with its one parameter (and min_cvar's floor).
#ifndef KELVRA_PORTFOLIO_OBJECTIVE_HPP
#define KELVRA_PORTFOLIO_OBJECTIVE_HPP

#include <Eigen/Dense>
#include <limits>
#include <utility>

namespace kelvra::portfolio {

// The objectives, with f the stated function (γ‖x‖² is the problem's
// L2 penalty, 0 unless set):
//   utility(λ):            minimise (λ/2)·xᵀΣx − μᵀx + γ‖x‖²
//   min_variance():        minimise xᵀΣx + γ‖x‖²
//   target_return(r):      minimise xᵀΣx + γ‖x‖²  subject to μᵀx ≥ r
//   target_volatility(σ):  maximise μᵀx − γ‖x‖²  subject to xᵀΣx ≤ σ²
//   max_sharpe(r_f):       maximise (μ − r_f)ᵀx / √(xᵀ(Σ + γI)x)
//   min_tracking_error():  minimise (x − b)ᵀΣ(x − b) + γ‖x‖²  (b the
//                          problem's benchmark, which it needs)
//   min_cvar(α, R):        minimise CVaR_α of the loss −rₜᵀx over the
//                          problem's scenarios rₜ subject to μᵀx ≥ R
//   max_diversification(): maximise σᵀx / √(xᵀ(Σ + γI)x), σᵢ = √Σᵢᵢ
//   risk_parity(b):        the long-only x summing to 1 whose risk
//                          contributions xᵢ(Σx)ᵢ / xᵀΣx equal the budgets b
//                          (to kRiskBudgetTolerance); f = xᵀΣx
//   hrp():                 hierarchical risk parity's allocation; f = xᵀΣx;
//                          optimal means computed and checked (finite,
//                          ≥ 0, summing to 1)
// risk_parity and hrp take no constraint but lower bounds 0, upper bounds of
// 1 or more and budget 1 (others break risk parity's convex form, and HRP's
// allocation has no room for them): solve() throws std::invalid_argument
// for any other, for an asset of zero variance, and for risk budgets of
// another size than n, ≤ 0 or not finite.
// With transaction costs κ(x) = C·Σ|xᵢ − x⁰ᵢ| (setTransactionCost), μᵀx
// becomes μᵀx − κ(x) in utility, target_return's floor, target_volatility
// and max_sharpe, and minimum variance and tracking error add κ(x).
// target_return's r is a floor, as target_volatility's σ is a ceiling: below
// the minimum-variance return it gives the minimum-variance portfolio.
// Result::objective holds f at the weights. The factories do not check the
// value; solve() throws std::invalid_argument for a non-finite one, a
// negative λ or σ, or max_sharpe with a budget that is not positive.
// min_cvar's CVaR is the mean loss of the worst (1 − α) of the scenarios
// (per period, a loss positive); its floor R is on μ, in μ's units, and
// −infinity sets none. solve() throws std::invalid_argument for α outside
// (0, 1), a NaN floor, a problem without scenarios or with an L2 penalty
// (that is no longer a linear program), and max_diversification with a
// budget that is not positive. min_cvar is a linear program that Clp solves
// whatever SolveOptions::solver names (its Result::solver is Solver::clp).
struct Objective {
  enum class Kind {
    utility,
    min_variance,
    target_return,
    target_volatility,
    max_sharpe,
    min_tracking_error,
    risk_parity,
    hrp,
    min_cvar,
    max_diversification
  };
  Kind kind;
  double value;  // λ, unused, r, σ, r_f, unused, unused, unused, α, unused
  // risk_parity's budgets, n values > 0 in the problem's asset order (scaled
  // to sum 1 by the solve); empty for equal budgets.
  Eigen::VectorXd riskBudgets{};
  // min_cvar's floor on μᵀx; the other kinds ignore it.
  double returnFloor = -std::numeric_limits<double>::infinity();

  static Objective utility(double riskAversion) {
    return {Kind::utility, riskAversion};
  }
  static Objective min_variance() { return {Kind::min_variance, 0.0}; }
  static Objective target_return(double r) { return {Kind::target_return, r}; }
  static Objective target_volatility(double sigma) {
    return {Kind::target_volatility, sigma};
  }
  static Objective max_sharpe(double riskFree) {
    return {Kind::max_sharpe, riskFree};
  }
  static Objective min_tracking_error() {
    return {Kind::min_tracking_error, 0.0};
  }
  static Objective risk_parity(Eigen::VectorXd budgets = {}) {
    return {Kind::risk_parity, 0.0, std::move(budgets)};
  }
  static Objective hrp() { return {Kind::hrp, 0.0}; }
  static Objective min_cvar(
      double alpha = 0.95,
      double returnFloor = -std::numeric_limits<double>::infinity()) {
    return {Kind::min_cvar, alpha, {}, returnFloor};
  }
  static Objective max_diversification() {
    return {Kind::max_diversification, 0.0};
  }
};

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_OBJECTIVE_HPP
