// The solvers behind the portfolio layer, each taking the same quadratic
// program and answering in the same form. Internal: the layer picks one,
// then measures the answer itself before it calls anything optimal.
#ifndef KELVRA_PORTFOLIO_BACKEND_HPP
#define KELVRA_PORTFOLIO_BACKEND_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/solve/status.hpp>
#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/factor_qp.hpp>
#include <kelvra/qp/program.hpp>
#include <string>

#include "portfolio/problem/quadratic_constraint.hpp"

namespace kelvra::portfolio::detail {

// A solver's answer before the layer checks it. x holds n values whatever
// the status (the solver's last point); the layer decides what to show.
struct BackendResult {
  Status status = Status::numerical_failure;
  std::string solverStatus;  // the solver's own words, e.g. "Solve_Succeeded"
  Eigen::VectorXd x;
  int iterations = 0;
  // The solver's multipliers of the program's rows at x (its sign
  // convention: ≥ 0 where a row's lower side binds, ≤ 0 where its upper side
  // does), or empty: a candidate the measure checks before it fits its own.
  Eigen::VectorXd rowMultipliers;
  // The constraints the engine's answer holds active (active_set_of), to
  // start the next solve of a sequence from; empty for the other solvers.
  qp::ActiveSet activeSet;
};

// Equal shares of a unit budget, moved into the program's box: the start both
// backends give their solver, feasible for the usual budget row.
inline Eigen::VectorXd equal_shares_in_box(
    const qp::QuadraticProgram& program) {
  const Eigen::Index n = program.variableCount();
  const double share = n == 0 ? 0.0 : 1.0 / static_cast<double>(n);
  return Eigen::VectorXd::Constant(n, share)
      .cwiseMax(program.lower)
      .cwiseMin(program.upper);
}

// Ipopt with the accurate options of <kelvra/ipopt_settings.hpp>, under the
// process-wide Ipopt lock (portfolio/backends/ipopt_lock.hpp): concurrent
// calls queue. One problem object (quadratic_tnlp.hpp) states every program;
// volatilityCap may be null. Only Solve_Succeeded is optimal
// (Solved_To_Acceptable_Level stopped short of the tolerance); crossed bounds
// or rows end as infeasible without a solve; solverStatus is Ipopt's status
// name. Throws std::invalid_argument when the program's or the cap's shapes do
// not match (check_shapes), and std::runtime_error when Ipopt refuses its
// options.
BackendResult solve_with_ipopt(const qp::QuadraticProgram& program,
                               const QuadraticConstraint* volatilityCap);

// ALGLIB's minqp with the rows as two-sided linear constraints, by BLEIC
// (Solver::alglib_bleic) or the dense IPM (Solver::alglib_ipm); no lock, so
// calls run in parallel. solverStatus is "completion code N", or "ALGLIB
// error: …" when ALGLIB refuses the data (a NaN, for one), which is a
// numerical failure. Throws std::invalid_argument for misshapen programs and
// for any other Solver.
BackendResult solve_with_alglib(const qp::QuadraticProgram& program,
                                Solver algorithm);

// solve_with_ipopt and solve_with_alglib as the layer calls them: run by
// the modules libkelvra_ipopt.so and libkelvra_alglib.so, opened on first
// use (platform/module.hpp). They throw what those throw, and
// std::runtime_error when the module cannot be opened.
BackendResult solve_in_ipopt_module(const qp::QuadraticProgram& program,
                                    const QuadraticConstraint* volatilityCap);
BackendResult solve_in_alglib_module(const qp::QuadraticProgram& program,
                                     Solver algorithm);

// kelvra's own dense QP engine (solve_dense_qp with its default settings);
// no lock, so calls run in parallel; its active-set path first up to 20
// variables, and up to 500 for a program without a linear term (the
// interior point when that path cannot answer, as for a singular Q).
// solverStatus is the engine's status name, " (active-set path)" when that
// path answered, then its message. A non-finite entry or an asymmetric Q,
// which the engine refuses, is a numerical failure, as for ALGLIB. Throws
// std::invalid_argument for misshapen programs (check_shapes).
// A warmStart (null for none) that fits the program's bounds and rows starts
// the active-set path from it, where Q may be positive definite, up to 70
// variables and up to 500 without a linear term; the interior point when
// that path does not answer optimal, the cold choice above beyond.
BackendResult solve_with_dense_qp(const qp::QuadraticProgram& program,
                                  const qp::ActiveSet* warmStart = nullptr);
// The same, with the interior point working on program.Q's own storage
// (solve_dense_qp_in_place) instead of a copy: Q is as given again when it
// returns or throws. For a program the caller owns and no thread shares.
BackendResult solve_with_dense_qp_in_place(
    qp::QuadraticProgram& program, const qp::ActiveSet* warmStart = nullptr);

// The engine's factor path (solve_factor_qp with its default settings), for
// a problem whose covariance is a factor model; no lock. solverStatus as
// for solve_with_dense_qp; data the engine refuses is a numerical failure.
BackendResult solve_with_factor_qp(const qp::FactorQuadraticProgram& program);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_BACKEND_HPP
