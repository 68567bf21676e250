/*
 * Turns status and solver values into string literals, which live for the whole program, so
 * callers never free them.
 */
#include <kelvra/portfolio/status.hpp>

namespace kelvra::portfolio {

const char* status_name(Status status) {
  switch (status) {
    case Status::optimal:
      return "optimal";
    case Status::infeasible:
      return "infeasible";
    case Status::unbounded:
      return "unbounded";
    case Status::iteration_limit:
      return "iteration limit";
    case Status::numerical_failure:
      return "numerical failure";
  }
  // Reached by a value matching no case; without a default label, compilers can warn about an
  // unhandled enumerator.
  return "unknown status";
}

const char* solver_name(Solver solver) {
  switch (solver) {
    case Solver::automatic:
      return "auto";
    case Solver::ipopt:
      return "ipopt";
    case Solver::alglib_bleic:
      // Shorter than the enumerator; only the other ALGLIB solver carries a suffix.
      return "alglib";
    case Solver::alglib_ipm:
      return "alglib-ipm";
    case Solver::dense_qp:
      return "dense-qp";
  }
  return "unknown solver";
}

}  // namespace kelvra::portfolio
