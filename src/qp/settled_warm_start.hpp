// The shortcut of a warm start that is right or nearly so: the optimum with
// the warm set held (or corrected), solved on the free variables alone,
// without the dual method's n×n factorisation. Internal to the engine.
#ifndef KELVRA_QP_SETTLED_WARM_START_HPP
#define KELVRA_QP_SETTLED_WARM_START_HPP

#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>

#include "qp/active_set.hpp"

namespace kelvra::qp::detail {

// The point where the warm set's bounds, its rows and the equalities hold as
// equalities, with its multipliers, when that point meets every other side
// to `feasibility`·(1 + |side|) and every multiplier has the sign of its
// side: then it is the optimum. A set a few constraints off is corrected in
// a few rounds, each adding the sides its point violates and letting go of
// those held with the wrong sign (a frontier's next target moves a handful),
// and once that comes back to a set already tried, one change a round.
// Nothing when no round settles, when one change a round comes back to a
// set too, when the rounds past the fourth have cost an eighth of one n×n
// factorisation, or when a set leaves the point undetermined (more rows
// held than variables free, or rows dependent on the free variables).
std::optional<DualAnswer> settled_warm_start(const QuadraticProgram& program,
                                             const ActiveSet& warm,
                                             double feasibility);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_SETTLED_WARM_START_HPP
