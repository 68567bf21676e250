// A dense linear program solved through the core's LpOptimizer (Clp), and
// how far Clp's answer is from optimal, measured from its own duals.
#ifndef KELVRA_PORTFOLIO_LINEAR_PROGRAM_HPP
#define KELVRA_PORTFOLIO_LINEAR_PROGRAM_HPP

#include <Eigen/Dense>
#include <kelvra/qp/status.hpp>
#include <string>

namespace kelvra::portfolio::detail {

// minimise cᵀv subject to rowLower ≤ Av ≤ rowUpper, lower ≤ v ≤ upper;
// ±infinity leaves a side open.
struct LinearProgram {
  Eigen::MatrixXd A;
  Eigen::VectorXd rowLower;
  Eigen::VectorXd rowUpper;
  Eigen::VectorXd lower;
  Eigen::VectorXd upper;
  Eigen::VectorXd c;
};

// Clp's answer: its outcome (optimal as Clp proved it, not yet measured),
// its point v and row duals y, empty when it stopped with none.
struct LpAnswer {
  qp::Status status = qp::Status::numerical_failure;
  std::string solverStatus;
  Eigen::VectorXd v;
  Eigen::VectorXd rowDuals;
  int iterations = 0;
};

// Solves the program through its dual with Clp's defaults: a program of many
// more rows than columns (a CVaR program's scenarios) has a dual that Clp
// solves 10 to 30 times faster (BENCHMARKS.md), and either gives the
// other's solution as its multipliers. Throws what LpOptimizer throws for a
// value Clp cannot take (a coefficient or finite bound from 1e20 up).
LpAnswer solve_lp(const LinearProgram& program);

// The optimality conditions of an LP at a point and row duals y, with the
// reduced costs d = c − Aᵀy: a multiplier (yᵢ or dⱼ) positive must have a
// finite lower side, a negative one a finite upper side.
struct LpMeasure {
  // The largest amount by which v misses a row or a bound, absolute.
  double primal;
  // The largest multiplier of a sign its side does not allow, over
  // max(‖c‖∞, 1e-300).
  double dual;
  // |cᵀv − the dual objective Σ multiplier·side| over the larger of their
  // magnitudes (at least 1e-12): how far cᵀv may be above the optimum.
  double gap;
};
LpMeasure lp_measure(const LinearProgram& program, const Eigen::VectorXd& v,
                     const Eigen::VectorXd& rowDuals);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_LINEAR_PROGRAM_HPP
