// Costs C·‖x − x⁰‖₁ or a gross leverage limit Σ|x| ≤ L on the factor path,
// which states no per-asset rows: for a sign vector σ the absolute values
// are linear (the linear term c + C·σ, or the row σᵀx ≤ L) with each bound
// tightened to σ's side of the centre (x⁰, or 0), and a search flips the
// signs its answers' multipliers reject, as the dense sign search does
// (sign_states.hpp).
#ifndef KELVRA_PORTFOLIO_FACTOR_SIGN_SEARCH_HPP
#define KELVRA_PORTFOLIO_FACTOR_SIGN_SEARCH_HPP

#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/factor_qp.hpp>

#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// The context's objective, whose factor program (without the costs or the
// leverage limit) is given, with the problem's costs or its leverage limit
// added; measured against the signed program it settled on, whose
// conditions are the whole problem's as every asset held at the centre has
// a multiplier within ± the price of its absolute value there (C, or the
// leverage row's multiplier; the engine's, which the settling reads). The
// problem must have a factor model and costs or a leverage limit (not
// both), no turnover limit.
Result solve_factor_by_signs(const SolveContext& context,
                             const qp::FactorQuadraticProgram& program);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FACTOR_SIGN_SEARCH_HPP
