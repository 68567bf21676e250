// The problem form of kelvra's QP engine (and of every solver the portfolio
// layer drives): a convex quadratic program with a dense Q and a few dense
// linear rows. Eigen's dense types are the interface because Q is dense by
// nature (a covariance, say) and the rows are few.
#ifndef KELVRA_QP_PROGRAM_HPP
#define KELVRA_QP_PROGRAM_HPP

#include <Eigen/Dense>
#include <kelvra/qp/export.hpp>

namespace kelvra::qp {

// minimise ½xᵀQx + cᵀx  subject to  rowLower ≤ A·x ≤ rowUpper,  lower ≤ x ≤
// upper.
//
// Q is n×n, symmetric and positive semi-definite; A is m×n (m may be 0). A row
// with rowLower = rowUpper is an equality; either side of a row or of a bound
// may be ±infinity. With n = 2 the budget x₀ + x₁ = 1 is
//   A = [1 1], rowLower = rowUpper = (1).
struct QuadraticProgram {
  Eigen::MatrixXd Q;
  Eigen::VectorXd c;
  Eigen::MatrixXd A;
  Eigen::VectorXd rowLower;
  Eigen::VectorXd rowUpper;
  Eigen::VectorXd lower;
  Eigen::VectorXd upper;

  // n, the number of variables (the length of c).
  Eigen::Index variableCount() const { return c.size(); }
  // m, the number of linear rows.
  Eigen::Index rowCount() const { return A.rows(); }
};

// Throws std::invalid_argument, naming the member and both sizes, unless Q is
// n×n, A is m×n, the row bounds hold m values and the bounds n (n = c.size()).
KELVRA_QP_EXPORT void check_shapes(const QuadraticProgram& program);

}  // namespace kelvra::qp

#endif  // KELVRA_QP_PROGRAM_HPP
