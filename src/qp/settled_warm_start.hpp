// The shortcut of a warm start that is already right: the optimum with the
// warm set held, solved on the free variables alone, without the dual
// method's n×n factorisation. Internal to the engine's active-set path.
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
// side: then it is the optimum. Nothing when it is not, or when the warm
// set leaves it undetermined (more rows held than variables free, or rows
// dependent on the free variables).
std::optional<DualAnswer> settled_warm_start(const QuadraticProgram& program,
                                             const ActiveSet& warm,
                                             double feasibility);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_SETTLED_WARM_START_HPP
