// Minimum CVaR as the Rockafellar–Uryasev linear program over a problem's
// scenarios and its linear constraints.
#ifndef KELVRA_PORTFOLIO_CVAR_PROGRAM_HPP
#define KELVRA_PORTFOLIO_CVAR_PROGRAM_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/problem.hpp>

#include "portfolio/risk_measures/linear_program.hpp"

namespace kelvra::portfolio::detail {

// Over the variables of constrained_program (the weights x, then the
// turnover variables), then ζ and one uₜ ≥ 0 per scenario:
//   minimise ζ + Σₜ uₜ / ((1 − α)T)
//   subject to rₜᵀx + ζ + uₜ ≥ 0 for every scenario rₜ, μᵀx ≥ floor (left
//   out when the floor is −infinity) and every row and bound of
//   constrained_program.
// At an optimum ζ is a VaR_α of the loss and the objective its CVaR_α. The
// problem has scenarios; 0 < α < 1.
LinearProgram cvar_program(const PortfolioProblem& problem, double alpha,
                           double returnFloor);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_CVAR_PROGRAM_HPP
