// OpenBLAS's thread count, chosen per solve from the problem's size: threads
// change the rounding of a factorisation, so below the size where they pay
// a solve runs on one and gives the same bits on every machine.
#ifndef KELVRA_PORTFOLIO_BLAS_THREADS_HPP
#define KELVRA_PORTFOLIO_BLAS_THREADS_HPP

#include <Eigen/Dense>

namespace kelvra::portfolio::detail {

// Sets OpenBLAS's thread count for factorisations of `rows` rows: one below
// 1,000 rows, where threads do not pay, else one per 500 rows, up to the
// count it started with (OPENBLAS_NUM_THREADS, else the core count). Does
// nothing when the process has no OpenBLAS. Process-wide: concurrent solves
// of different sizes share the last setting. At the first call it also
// takes the workspace OpenBLAS keeps from its first call on (about 135 MB,
// which it would retry forever to get), and throws NotEnoughMemory, naming
// the room left, when the process cannot take that much. Below
// linalg::kLapackFrom rows it does nothing: those factorisations need no
// LAPACK, which it opens otherwise (std::runtime_error when it cannot).
void use_blas_threads_for(Eigen::Index rows);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_BLAS_THREADS_HPP
