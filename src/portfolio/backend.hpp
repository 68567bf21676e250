// The solvers behind the portfolio layer, each taking the same quadratic
// program and answering in the same form. Internal: the layer picks one,
// then measures the answer itself before it calls anything optimal.
#ifndef KELVRA_PORTFOLIO_BACKEND_HPP
#define KELVRA_PORTFOLIO_BACKEND_HPP

#include <kelvra/portfolio/quadratic_program.hpp>
#include <kelvra/portfolio/status.hpp>

#include <Eigen/Dense>
#include <string>

namespace kelvra::portfolio::detail {

// xᵀPx ≤ limit, the one nonlinear row a portfolio problem has (a volatility
// cap). Only the Ipopt backend takes it.
struct QuadraticConstraint {
  Eigen::MatrixXd P;  // n×n, symmetric positive semi-definite
  double limit;
};

// A solver's answer before the layer checks it. x holds n values whatever
// the status (the solver's last point); the layer decides what to show.
struct BackendResult {
  Status status = Status::numerical_failure;
  std::string solverStatus;  // the solver's own words, e.g. "Solve_Succeeded"
  Eigen::VectorXd x;
  int iterations = 0;
};

// Ipopt with the accurate options, under the process-wide Ipopt lock.
BackendResult solve_with_ipopt(const QuadraticProgram& program,
                               const QuadraticConstraint* volatilityCap);

// ALGLIB's minqp with the rows as linear constraints: BLEIC or dense IPM.
BackendResult solve_with_alglib(const QuadraticProgram& program,
                                Solver algorithm);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_BACKEND_HPP
