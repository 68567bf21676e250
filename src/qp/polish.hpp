// The dense QP solver's answers in the reduced program's terms, and the
// clean-up that turns the last interior iterate into a point on its bounds.
// Internal to the dense QP solver.
#ifndef KELVRA_QP_POLISH_HPP
#define KELVRA_QP_POLISH_HPP

#include <Eigen/Dense>
#include <optional>

#include "qp/interior.hpp"
#include "qp/presolve.hpp"

namespace kelvra::qp::detail {

// x, the row multipliers y and the signed bound multipliers z of the
// reduced program (Qx + c − Aᵀy − z = 0 at an optimum).
struct ReducedAnswer {
  Eigen::VectorXd x, y, z;
};

// The interior iterate as it stands: strictly inside every bound.
ReducedAnswer interior_answer(const ReducedProgram& program,
                              const InteriorPoint& point);

// Each variable and inequality row whose multiplier exceeds its slack is
// put on that bound or side; the free variables are then solved for with
// those rows as equalities (one Cholesky of the free part of Q, refined
// against the unshifted system; a free variable without curvature that an
// active row of at most two free entries settles is substituted out first,
// so that rows like xᵢ − tᵢ ≤ b cost no place in the system). What that
// breaks moves, as in an active-set method, for a few rounds: a free value
// past a bound onto it, a bound or row whose multiplier has the wrong sign
// off it. The last point is kept within its bounds; nothing when the free
// part cannot be factored. The caller measures what it returns.
std::optional<ReducedAnswer> polish(const ReducedProgram& program,
                                    const InteriorPoint& point);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_POLISH_HPP
