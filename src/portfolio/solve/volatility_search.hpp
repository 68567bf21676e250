// The target-volatility objective for solvers that take linear constraints
// only: a one-dimensional search over the risk aversion of the utility
// problem, whose volatility falls as the risk aversion grows.
#ifndef KELVRA_PORTFOLIO_VOLATILITY_SEARCH_HPP
#define KELVRA_PORTFOLIO_VOLATILITY_SEARCH_HPP

#include <kelvra/portfolio/problem/problem.hpp>

#include "portfolio/solve/attempt.hpp"

namespace kelvra::portfolio::detail {

// maximise μᵀx − γ‖x‖² subject to xᵀΣx ≤ σ² and the problem's constraints,
// by solving (η/2)xᵀΣx − μᵀx + γ‖x‖² for the η ≥ 0 at which √(xᵀΣx) = σ (the
// multiplier of the cap), or at η → 0 when the cap does not bind; when the
// solver's answers leave the bracket closed short of σ, at the mix of its
// two ends' answers that has volatility σ. The attempt's program and cap are
// the target-volatility problem's, so that its answer is measured against
// that problem. σ must be at least the minimum-variance volatility.
Attempt search_volatility(const PortfolioProblem& problem, double volatility,
                          Solver solver);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_VOLATILITY_SEARCH_HPP
