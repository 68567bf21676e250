// The maximum Sharpe ratio on a factor-model problem, whose homogenised
// program would need a per-asset row for every bound: a search over the
// risk aversion λ of the utility program instead. At the best ratio the
// conditions of the two problems coincide when λ = excessᵀx / xᵀ(Σ + γI)x
// (the risk-free rate going into the budget's multiplier).
#ifndef KELVRA_PORTFOLIO_SHARPE_SEARCH_HPP
#define KELVRA_PORTFOLIO_SHARPE_SEARCH_HPP

#include <kelvra/portfolio/solve/result.hpp>

#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// Solves the context's max_sharpe objective on its factor-model problem,
// each step one solve of the engine's factor path, and measures the answer
// against the utility program at the λ found. The problem must have a
// factor model and a positive excess return within reach.
Result search_sharpe_on_factor_form(const SolveContext& context);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SHARPE_SEARCH_HPP
