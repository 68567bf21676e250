/*
 * Sends each product to BLAS or Eigen by the row count of A, with the same result up to rounding.
 */
#include "linalg/tall_products.hpp"

#include "linalg/lapack.hpp"

namespace kelvra::linalg {
namespace {

// y = Aᵀ·v (transposed) or A·v, A's sizes within int as BLAS counts them.
void dgemv(const Eigen::MatrixXd& A, const double* v, bool transposed,
           double* y) {
  const int rows = static_cast<int>(A.rows());
  const int cols = static_cast<int>(A.cols());
  // A beta of zero makes dgemv overwrite y without reading it, so the callers may pass
  // uninitialised vectors.
  const double one = 1.0, zero = 0.0;
  const int step = 1;
  const char trans = transposed ? 'T' : 'N';
  lapack().dgemv(&trans, &rows, &cols, &one, A.data(), &rows, v, &step, &zero,
                 y, &step);
}

bool by_blas(const Eigen::MatrixXd& A) {
  return A.rows() >= kBlasFromRows && A.cols() > 0;
}

}  // namespace

Eigen::VectorXd tall_times(const Eigen::MatrixXd& A,
                           const Eigen::Ref<const Eigen::VectorXd>& c) {
  if (!by_blas(A)) return A * c;
  Eigen::VectorXd y(A.rows());
  // Only a pointer is passed, so c must hold A.cols() values; a Ref to a VectorXd is contiguous,
  // which the step of 1 needs.
  dgemv(A, c.data(), false, y.data());
  return y;
}

Eigen::VectorXd tall_transpose_times(
    const Eigen::MatrixXd& A, const Eigen::Ref<const Eigen::VectorXd>& x) {
  if (!by_blas(A)) return A.transpose() * x;
  Eigen::VectorXd y(A.cols());
  dgemv(A, x.data(), true, y.data());
  return y;
}

}  // namespace kelvra::linalg
