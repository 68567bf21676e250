// The residuals DenseQpResult reports, measured on the caller's program.
// Internal to the dense QP solver.
#ifndef KELVRA_PORTFOLIO_DENSE_QP_MEASURE_HPP
#define KELVRA_PORTFOLIO_DENSE_QP_MEASURE_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/quadratic_program.hpp>

namespace kelvra::portfolio::detail {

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

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_DENSE_QP_MEASURE_HPP
