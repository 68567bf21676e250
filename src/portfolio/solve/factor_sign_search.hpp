// Costs C·‖x − x⁰‖₁ and a gross leverage limit Σ|x| ≤ L on the factor path,
// which states no per-asset rows: for a trade sign τ (the side of x⁰) and a
// weight sign ω (the side of 0) the absolute values are linear (the costs'
// C·τ in the linear term, or in a return floor's row; a turnover limit's
// row τᵀ(x − x⁰) ≤ T; the row ωᵀx ≤ L) with each bound tightened to both
// signs' sides, and a search flips the signs its answers' multipliers
// reject, as the dense sign search does (sign_states.hpp).
#ifndef KELVRA_PORTFOLIO_FACTOR_SIGN_SEARCH_HPP
#define KELVRA_PORTFOLIO_FACTOR_SIGN_SEARCH_HPP

#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/factor_qp.hpp>

#include "portfolio/backends/backend.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// Where the problem's costs go in a factor program: the linear term, or the
// program's last row, a return floor μᵀx ≥ r that becomes net of costs.
enum class CostPlace { objective, floor_row };

// A settled answer and the signed program it settled on (the given program
// when the search failed before any sign was stated).
struct FactorSignAnswer {
  BackendResult answer;
  qp::FactorQuadraticProgram program;
};

// The program (an objective's factor program without the costs or the
// leverage limit, with the turnover limit as the engine's ‖x − x⁰‖₁ ≤ T if
// any) with the problem's costs (at `place`) and leverage limit added,
// solved by the sign search. The answer is optimal only when the signs
// settled: every asset held at a kink (x⁰, or 0) then has a multiplier
// within ± the price of the absolute values there, so that the signed
// program's conditions are the whole problem's. The problem must have a
// factor model and costs or a leverage limit.
FactorSignAnswer settle_factor_signs(const PortfolioProblem& problem,
                                     const qp::FactorQuadraticProgram& program,
                                     CostPlace place);

// The context's objective, whose factor program (without the costs or the
// leverage limit) is given, by settle_factor_signs (the costs in the floor
// for target_return) and measured against the signed program it settled on.
Result solve_factor_by_signs(const SolveContext& context,
                             const qp::FactorQuadraticProgram& program);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FACTOR_SIGN_SEARCH_HPP
