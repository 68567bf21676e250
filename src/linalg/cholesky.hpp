// The one dense factorisation of the dense QP solver: Cholesky, by Eigen for
// small matrices and by the system's LAPACK (opened on first use) above.
#ifndef KELVRA_LINALG_CHOLESKY_HPP
#define KELVRA_LINALG_CHOLESKY_HPP

#include <Eigen/Dense>

namespace kelvra::linalg {

// From this many rows a factorisation goes to LAPACK; below, Eigen's runs
// without loading LAPACK (and OpenBLAS with its threads) into the process.
constexpr Eigen::Index kLapackFrom = 128;

// Overwrites the lower triangle of the square matrix m with L, m = LLᵀ
// (the strict upper triangle is left as it was). False when m is not
// positive definite (a NaN included), or too large for LAPACK's int sizes.
// Throws std::runtime_error when LAPACK is needed and cannot be opened.
bool cholesky_in_place(Eigen::MatrixXd& m);

// The same, always by LAPACK's dpotrf, whatever the size.
bool lapack_cholesky_in_place(Eigen::MatrixXd& m);

// Q·x for a symmetric Q, reading its lower triangle only (BLAS's dsymv from
// kLapackFrom rows, Eigen's below): half the memory traffic of a general
// product, which is what such a product costs. Throws std::runtime_error
// when BLAS is needed and cannot be opened.
Eigen::VectorXd symmetric_times(const Eigen::MatrixXd& Q,
                                const Eigen::VectorXd& x);

// Opens the system's LAPACK into the process (once: lapack.hpp). Throws
// std::runtime_error, with the loader's words, when it cannot be opened.
void load_lapack();

}  // namespace kelvra::linalg

#endif  // KELVRA_LINALG_CHOLESKY_HPP
