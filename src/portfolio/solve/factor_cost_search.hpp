// Transaction costs C·‖x − x⁰‖₁ on the factor path, which states no
// per-asset rows: for a sign vector σ the costs are linear, the program's
// linear term c + C·σ with each bound tightened to σ's side of x⁰, and a
// search flips the signs its answers' multipliers reject, as the dense
// sign search does (sign_states.hpp).
#ifndef KELVRA_PORTFOLIO_FACTOR_COST_SEARCH_HPP
#define KELVRA_PORTFOLIO_FACTOR_COST_SEARCH_HPP

#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/factor_qp.hpp>

#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// The context's objective, whose factor program (without the costs) is
// given, with the problem's costs added; measured against the signed
// program it settled on, whose conditions are the costed problem's as every
// asset held at x⁰ has a cost-free multiplier within ±C there (the
// engine's, which the settling reads). The problem must have a factor
// model, costs and no turnover limit.
Result solve_factor_with_costs(const SolveContext& context,
                               const qp::FactorQuadraticProgram& program);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FACTOR_COST_SEARCH_HPP
