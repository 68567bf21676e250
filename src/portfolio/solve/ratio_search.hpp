// The greatest ratio aᵀx / √(xᵀ(Σ + γI)x) on a factor-model problem (the
// Sharpe ratio, a = μ − r_f; the diversification ratio, a = √diag Σ), whose
// homogenised program would need a per-asset row for every bound: a search
// over the risk aversion λ of the utility program ½λxᵀ(Σ + γI)x − aᵀx
// instead. At the best ratio the two problems' conditions coincide when
// λ = aᵀx / xᵀ(Σ + γI)x (a shift of a along the budget going into the
// budget's multiplier). With costs the numerator is aᵀx − C‖x − x⁰‖₁ and λ
// its share of xᵀ(Σ + γI)x: still concave, so the utility program's
// conditions at that λ are those of maximising numerator − ratio·√risk,
// whose maximum 0 proves the ratio the greatest.
#ifndef KELVRA_PORTFOLIO_RATIO_SEARCH_HPP
#define KELVRA_PORTFOLIO_RATIO_SEARCH_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/solve/result.hpp>

#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// Solves the context's ratio objective for the numerator a on its
// factor-model problem, each step one solve of the engine's factor path,
// and measures the answer against the utility program at the λ found. The
// problem must have a factor model and a positive aᵀx within reach.
Result search_ratio_on_factor_form(const SolveContext& context,
                                   const Eigen::VectorXd& numerator);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_RATIO_SEARCH_HPP
