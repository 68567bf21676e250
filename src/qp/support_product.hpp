// Q·x for an x that is zero on most variables (the bounds a warm set holds
// at 0): the columns of x's support alone, O(n·nnz) instead of O(n²).
// Internal to the engine.
#ifndef KELVRA_QP_SUPPORT_PRODUCT_HPP
#define KELVRA_QP_SUPPORT_PRODUCT_HPP

#include <Eigen/Dense>

namespace kelvra::qp::detail {

// Q·x read from Q's columns where x is not zero (Q square, x of its size).
inline Eigen::VectorXd support_product(const Eigen::MatrixXd& Q,
                                       const Eigen::VectorXd& x) {
  Eigen::VectorXd out = Eigen::VectorXd::Zero(Q.rows());
  for (Eigen::Index j = 0; j < x.size(); ++j)
    if (x[j] != 0.0) out.noalias() += x[j] * Q.col(j);
  return out;
}

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_SUPPORT_PRODUCT_HPP
