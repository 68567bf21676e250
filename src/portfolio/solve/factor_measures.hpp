// The KKT measure of measures.hpp on a program of the factor path, in
// O(n k): the gradient as B(F(Bᵀx)) + Dx, the turnover limit as
// ‖x − x⁰‖₁ ≤ τ with its subgradient, never an n×n matrix.
#ifndef KELVRA_PORTFOLIO_FACTOR_MEASURES_HPP
#define KELVRA_PORTFOLIO_FACTOR_MEASURES_HPP

#include <Eigen/Dense>
#include <kelvra/qp/factor_qp.hpp>

#include "portfolio/solve/measures.hpp"

namespace kelvra::portfolio::detail {

// How far x is from optimal for the program: the active rows' (and the
// turnover limit's) multipliers of the right signs fitted by least squares
// over the variables off their bounds, the bounds taking what is left with
// their signs. An asset at its current weight may take any subgradient in
// [−1, 1] times the turnover multiplier; what exceeds it counts against
// stationarity. Stationarity relative to ‖∇f‖∞, the gap to |xᵀQx| + |cᵀx|,
// as KktMeasure defines them. `start`, when not empty, holds a solver's
// multipliers of the m rows: clipped to the active rows' signs (0 on the
// others), taken over the passes' fit where it leaves less, and the exact
// fit's start (at a corner of thousands of bounds, the search's steps are
// those the start gets wrong). Throws only std::bad_alloc.
KktMeasure factor_kkt_residual(const qp::FactorQuadraticProgram& program,
                               const Eigen::VectorXd& x,
                               const Eigen::VectorXd& start = {});

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FACTOR_MEASURES_HPP
