// The target-volatility objective for solvers that take linear constraints
// only: a one-dimensional search over the risk aversion of the utility
// problem, whose volatility falls as the risk aversion grows.
#ifndef KELVRA_PORTFOLIO_VOLATILITY_SEARCH_HPP
#define KELVRA_PORTFOLIO_VOLATILITY_SEARCH_HPP

#include <functional>
#include <kelvra/portfolio/problem/problem.hpp>

#include "portfolio/solve/attempt.hpp"

namespace kelvra::portfolio::detail {

// The answer of the utility program (η/2)xᵀΣx − μᵀx + γ‖x‖² at η, solved by
// whichever path the problem's form takes.
using UtilityAt = std::function<BackendResult(double riskAversion)>;

// The search's answer and the risk aversion η it was found at (the cap's
// multiplier, up to the factor 2).
struct RiskAversionFound {
  BackendResult answer;
  double riskAversion;
};

// maximise μᵀx − γ‖x‖² subject to xᵀΣx ≤ σ² and the problem's constraints,
// by solving the utility program for the η ≥ 0 at which √(xᵀΣx) = σ, or at
// η → 0 when the cap does not bind; when the answers leave the bracket
// closed short of σ, at the mix of its two ends' answers that has
// volatility σ. A search that fails says so in the answer's status. σ must
// be at least the minimum-variance volatility.
RiskAversionFound search_risk_aversion(const PortfolioProblem& problem,
                                       double volatility,
                                       const UtilityAt& utilityAt);

// The search on the dense program with the given solver, as an attempt
// whose program and cap are the target-volatility problem's, so that its
// answer is measured against that problem.
Attempt search_volatility(const PortfolioProblem& problem, double volatility,
                          Solver solver);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_VOLATILITY_SEARCH_HPP
