// OpenBLAS's thread count, chosen per solve from the problem's size: threads
// change the rounding of a factorisation, so below the size where they pay
// a solve runs on one and gives the same bits on every machine.
#ifndef KELVRA_PORTFOLIO_BLAS_THREADS_HPP
#define KELVRA_PORTFOLIO_BLAS_THREADS_HPP

#include <Eigen/Dense>

namespace kelvra::portfolio::detail {

// Below this many rows a dense factorisation runs on one BLAS thread: at
// 500 rows more threads measured no faster, at 1,000 two were 20% faster.
inline constexpr Eigen::Index kThreadedFrom = 1000;
// Above kThreadedFrom, one thread per this many rows.
inline constexpr Eigen::Index kRowsPerThread = 500;

// The thread count for factorisations of `rows` rows: 1 below
// kThreadedFrom, else rows / kRowsPerThread, at most `available`.
int blas_threads_for(Eigen::Index rows, int available);

// Sets OpenBLAS's thread count for factorisations of `rows` rows, up to the
// count it started with (OPENBLAS_NUM_THREADS, else the core count). Does
// nothing when the process has no OpenBLAS. Process-wide: concurrent solves
// of different sizes share the last setting. At the first call it also
// takes the workspace OpenBLAS keeps from its first call on (about 135 MB,
// which it would retry forever to get), and throws NotEnoughMemory, naming
// the room left, when the process cannot take that much.
void use_blas_threads_for(Eigen::Index rows);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_BLAS_THREADS_HPP
