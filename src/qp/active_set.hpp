// The dual active-set method of Goldfarb and Idnani on the engine's program,
// in the terms of the caller's constraints. Internal to the engine: the
// public entry (solve_active_set) checks the input and measures the answer.
#ifndef KELVRA_QP_ACTIVE_SET_INTERNAL_HPP
#define KELVRA_QP_ACTIVE_SET_INTERNAL_HPP

#include <Eigen/Dense>
#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/program.hpp>
#include <kelvra/qp/status.hpp>
#include <string>

namespace kelvra::qp::detail {

// What the method ended with. x, the multipliers and `active` describe the
// last point whatever the status; the multipliers carry DenseQpResult's signs
// and are zero off the active set.
struct DualAnswer {
  Status status = Status::numerical_failure;
  Eigen::VectorXd x;
  Eigen::VectorXd rowMultipliers;
  Eigen::VectorXd boundMultipliers;
  ActiveSet active;  // the sides held at the end, n and m entries
  int iterations = 0;
  std::string message;
};

// Solves the program (checked by the caller; Q is factored here) from the
// warm set, or from the unconstrained minimum when it is empty. A point
// counts as meeting a side when it misses it by at most
// `feasibility`·(1 + |side|). At most `maxIterations` changes of the active
// set.
DualAnswer dual_active_set(const QuadraticProgram& program,
                           const ActiveSet& warm, double feasibility,
                           int maxIterations);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_ACTIVE_SET_INTERNAL_HPP
