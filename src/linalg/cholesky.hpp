// The one dense factorisation of the dense QP solver: LAPACK's Cholesky.
#ifndef KELVRA_LINALG_CHOLESKY_HPP
#define KELVRA_LINALG_CHOLESKY_HPP

#include <Eigen/Dense>

namespace kelvra::linalg {

// Overwrites the lower triangle of the square matrix m with L, m = LLᵀ
// (dpotrf; the strict upper triangle is left as it was). False when m is not
// positive definite, or too large for LAPACK's int sizes.
bool cholesky_in_place(Eigen::MatrixXd& m);

}  // namespace kelvra::linalg

#endif  // KELVRA_LINALG_CHOLESKY_HPP
