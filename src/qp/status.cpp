/*
 * Maps each listed solver status to a fixed string literal, so the caller has nothing to free; a
 * value outside the switch reaches the final return.
 */
#include <kelvra/qp/status.hpp>

namespace kelvra::qp {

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
    case Status::time_limit:
      return "time_limit";
    case Status::node_limit:
      return "node_limit";
  }
  return "unknown status";
}

}  // namespace kelvra::qp
