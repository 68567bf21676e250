// A lower bound on a convex quadratic program's optimum from any answer of
// the engine, by weak duality: no point of the program does better.
#ifndef KELVRA_PORTFOLIO_DUAL_BOUND_HPP
#define KELVRA_PORTFOLIO_DUAL_BOUND_HPP

#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/program.hpp>

namespace kelvra::portfolio::detail {

// The Lagrangian dual value at the answer's row multipliers (those of the
// wrong sign for a row's sides set to 0) and bound multipliers that absorb
// the stationarity residual, so that the answer's x minimises the
// Lagrangian. A residual on a side that is infinite, beyond the engine's
// dual tolerance, leaves no bound: −infinity.
double dual_bound(const qp::QuadraticProgram& program,
                  const qp::DenseQpResult& answer);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_DUAL_BOUND_HPP
