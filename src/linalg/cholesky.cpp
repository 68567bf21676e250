#include "linalg/cholesky.hpp"

#include <limits>

#include "linalg/lapack.hpp"

namespace kelvra::linalg {

void load_lapack() { lapack(); }

bool lapack_cholesky_in_place(Eigen::MatrixXd& m) {
  if (m.rows() == 0) return true;
  if (m.rows() > std::numeric_limits<int>::max()) return false;
  const int n = static_cast<int>(m.rows());
  const char lower = 'L';
  int info = 0;
  lapack().dpotrf(&lower, &n, m.data(), &n, &info);
  return info == 0;
}

Eigen::VectorXd symmetric_times(const Eigen::MatrixXd& Q,
                                const Eigen::VectorXd& x) {
  const Eigen::Index n = Q.rows();
  if (n < kLapackFrom || n > std::numeric_limits<int>::max()) return Q * x;
  Eigen::VectorXd y(n);
  const int size = static_cast<int>(n), step = 1;
  const char lower = 'L';
  const double one = 1.0, zero = 0.0;
  lapack().dsymv(&lower, &size, &one, Q.data(), &size, x.data(), &step, &zero,
                 y.data(), &step);
  return y;
}

bool cholesky_in_place(Eigen::MatrixXd& m) {
  if (m.rows() >= kLapackFrom) return lapack_cholesky_in_place(m);
  // Eigen reads and writes the lower triangle only; unlike dpotrf it takes
  // a NaN pivot for a positive one, hence the test of L's diagonal.
  Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(m);
  return llt.info() == Eigen::Success && m.diagonal().allFinite();
}

}  // namespace kelvra::linalg
