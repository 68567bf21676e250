// What a solve ended as: the one status vocabulary of the engine, which the
// portfolio layer's results, messages and flags share.
#ifndef KELVRA_QP_STATUS_HPP
#define KELVRA_QP_STATUS_HPP

#include <kelvra/qp/export.hpp>

namespace kelvra::qp {

// The outcome of a solve; every solver's codes map onto these. Only
// `optimal` comes with an answer, and the portfolio layer's branch and
// bound, stopped by a limit, with its best one.
enum class Status {
  optimal,            // the answer meets the stated tolerances
  infeasible,         // no point satisfies the constraints
  unbounded,          // the objective has no finite optimum
  iteration_limit,    // the solver stopped at its iteration or time limit
  numerical_failure,  // the solver failed, or its answer failed the checks
  time_limit,  // a search stopped at its time limit (its best answer kept)
  node_limit,  // a search stopped at its node limit (its best answer kept)
};

// "optimal", "infeasible", "unbounded", "iteration limit", "numerical failure",
// "time_limit", "node_limit".
KELVRA_QP_EXPORT const char* status_name(Status status);

}  // namespace kelvra::qp

#endif  // KELVRA_QP_STATUS_HPP
