// The residuals DenseQpResult reports, measured on the caller's program.
// Internal to the dense QP solver.
#ifndef KELVRA_QP_MEASURE_HPP
#define KELVRA_QP_MEASURE_HPP

#include <Eigen/Dense>
#include <kelvra/qp/program.hpp>

namespace kelvra::qp::detail {

struct Measures {
  double objective = 0.0;
  double primal = 0.0;
  double dual = 0.0;
  double gap = 0.0;
};

// The objective and the relative primal residual, dual residual and gap of
// x with row multipliers y and bound multipliers z, as dense_qp.hpp defines
// them; all NaN when anything is NaN or the objective is not finite.
// Aᵀy as n values, also for a program without rows whose A is 0×0.
Eigen::VectorXd rows_transpose_times(const QuadraticProgram& program,
                                     const Eigen::VectorXd& y);

Measures measure_answer(const QuadraticProgram& program,
                        const Eigen::VectorXd& x, const Eigen::VectorXd& y,
                        const Eigen::VectorXd& z);

// The program's Q as scale·matrix: the program's own (scale 1), or the
// presolve's exactly scaled Q standing in for a Q it has borrowed. Q·x reads
// the lower triangle only from linalg::kLapackFrom rows on (symmetric_times).
struct QuadraticTerm {
  const Eigen::MatrixXd& matrix;
  double scale = 1.0;

  // Q·x; with a power-of-two scale it rounds as the unscaled Q's product.
  Eigen::VectorXd times(const Eigen::VectorXd& x) const;
  // The largest |Qij|, read from the lower triangle (the presolve may have
  // lent the upper one).
  double largest() const;
};

// measure_answer with Q read from `quadratic`, whatever program.Q holds.
Measures measure_answer(const QuadraticProgram& program,
                        const QuadraticTerm& quadratic,
                        const Eigen::VectorXd& x, const Eigen::VectorXd& y,
                        const Eigen::VectorXd& z);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_MEASURE_HPP
