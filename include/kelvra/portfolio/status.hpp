// What a portfolio solve ended as, and which solver ran it: the two names
// that every result, message and command-line flag of the layer shares.
#ifndef KELVRA_PORTFOLIO_STATUS_HPP
#define KELVRA_PORTFOLIO_STATUS_HPP

#include <kelvra/portfolio/export.hpp>

namespace kelvra::portfolio {

// The outcome of a solve in the library's own terms; every solver's codes map
// onto these. Only `optimal` comes with weights.
enum class Status {
  optimal,            // the answer meets the stated tolerances
  infeasible,         // no portfolio satisfies the constraints (or target)
  unbounded,          // the objective has no finite optimum
  iteration_limit,    // the solver stopped at its iteration or time limit
  numerical_failure,  // the solver failed, or its answer failed the checks
};

// The solvers behind the layer. `automatic` picks by problem size and form.
enum class Solver {
  automatic,
  ipopt,         // Ipopt's interior point (solves are serialised in a process)
  alglib_bleic,  // ALGLIB's active-set QP (BLEIC)
  alglib_ipm,    // ALGLIB's dense interior-point QP
  dense_qp,      // kelvra's own interior point for a dense Q (dense_qp.hpp)
};

// "optimal", "infeasible", "unbounded", "iteration limit", "numerical failure".
KELVRA_PORTFOLIO_EXPORT const char* status_name(Status status);

// The command-line spelling: "auto", "ipopt", "alglib", "alglib-ipm",
// "dense-qp".
KELVRA_PORTFOLIO_EXPORT const char* solver_name(Solver solver);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_STATUS_HPP
