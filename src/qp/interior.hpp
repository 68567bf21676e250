// Mehrotra's predictor–corrector on the reduced program (Nocedal & Wright,
// Numerical Optimization, 2nd ed., §16.6; Wright, Primal-Dual Interior-Point
// Methods, ch. 10). The inequality rows get a variable of their own,
// r = A_I·x, bounded by the rows' sides, so that with v = (x, r) the problem
// is  minimise ½xᵀQx + cᵀx  s.t.  B·v = b,  lo ≤ v ≤ hi,  whose iterates
// keep v strictly inside its bounds. Internal to the dense QP solver.
#ifndef KELVRA_QP_INTERIOR_HPP
#define KELVRA_QP_INTERIOR_HPP

#include <Eigen/Dense>
#include <kelvra/qp/dense_qp.hpp>
#include <string>

#include "qp/presolve.hpp"

namespace kelvra::qp::detail {

// The last iterate: optimal when the scaled residuals met the settings.
// The multipliers are those of the reduced program: y for B·v = b, and
// zLower, zUpper ≥ 0 for v ≥ lo and v ≤ hi (0 where a bound is infinite).
struct InteriorPoint {
  Status status = Status::numerical_failure;
  Eigen::VectorXd v;  // (x, r)
  Eigen::VectorXd y;
  Eigen::VectorXd zLower;
  Eigen::VectorXd zUpper;
  int iterations = 0;
  std::string message;
};

// Runs the iterations until the scaled residuals meet the settings, or until
// `accept` takes an iterate: it is offered each one whose complementarity
// gap has fallen another tenfold below kFirstOfferGap (and the last), and
// returns true when the answer it makes of it meets the settings.
InteriorPoint interior_point(
    const ReducedProgram& program, const DenseQpSettings& settings,
    const std::function<bool(const InteriorPoint&)>& accept);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_INTERIOR_HPP
