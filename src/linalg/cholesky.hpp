// The one dense factorisation of the dense QP solver: Cholesky, by Eigen for
// small matrices and by the system's LAPACK (opened on first use) above.
#ifndef KELVRA_LINALG_CHOLESKY_HPP
#define KELVRA_LINALG_CHOLESKY_HPP

#include <Eigen/Dense>

namespace kelvra::linalg {

// From this many rows a factorisation goes to LAPACK; below, Eigen's runs
// without loading LAPACK (and OpenBLAS with its threads) into the process.
// Measured with one thread: Eigen's equals dpotrf at 30 rows and takes
// 1.5 times as long at 60, 2.4 times at 100.
constexpr Eigen::Index kLapackFrom = 40;

// Overwrites the lower triangle of the square matrix m with L, m = LLᵀ
// (the strict upper triangle is left as it was). False when m is not
// positive definite (a NaN included), or too large for LAPACK's int sizes.
// Throws std::runtime_error when LAPACK is needed and cannot be opened.
bool cholesky_in_place(Eigen::MatrixXd& m);

// The same, always by LAPACK's dpotrf, whatever the size.
bool lapack_cholesky_in_place(Eigen::MatrixXd& m);

// Q·x for a symmetric Q: BLAS's dsymv from kLapackFrom rows, which reads
// the lower triangle only (half the memory traffic of a general product:
// 0.55 times Eigen's time at 250 rows), Eigen's general product below. Throws
// std::runtime_error when BLAS is needed and cannot be opened.
Eigen::VectorXd symmetric_times(const Eigen::MatrixXd& Q,
                                const Eigen::VectorXd& x);

// Opens the system's LAPACK into the process (once: lapack.hpp). Throws
// std::runtime_error, with the loader's words, when it cannot be opened.
void load_lapack();

}  // namespace kelvra::linalg

#endif  // KELVRA_LINALG_CHOLESKY_HPP
