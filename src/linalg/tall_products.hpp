// Products of a tall column-major matrix (n × k, n ≫ k: a factor model's
// loadings) with a vector, by BLAS's dgemv from kBlasFromRows rows and by
// Eigen below. Measured with one thread at n = 10⁵, k = 50: A·c 9.0 → 4.9 ms
// and Aᵀx 4.7 → 4.0 ms; Eigen's A·c re-reads the n-vector once per few
// columns, which leaves the cache from about 10⁴ rows on.
#ifndef KELVRA_LINALG_TALL_PRODUCTS_HPP
#define KELVRA_LINALG_TALL_PRODUCTS_HPP

#include <Eigen/Dense>

namespace kelvra::linalg {

inline constexpr Eigen::Index kBlasFromRows = 4096;

// A·c (n values) for A of k columns and c of k values.
Eigen::VectorXd tall_times(const Eigen::MatrixXd& A,
                           const Eigen::Ref<const Eigen::VectorXd>& c);
// Aᵀx (k values) for A of n rows and x of n values.
Eigen::VectorXd tall_transpose_times(
    const Eigen::MatrixXd& A, const Eigen::Ref<const Eigen::VectorXd>& x);

}  // namespace kelvra::linalg

#endif  // KELVRA_LINALG_TALL_PRODUCTS_HPP
