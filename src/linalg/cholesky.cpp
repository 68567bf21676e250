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

bool cholesky_in_place(Eigen::MatrixXd& m) {
  if (m.rows() >= kLapackFrom) return lapack_cholesky_in_place(m);
  // Eigen reads and writes the lower triangle only; unlike dpotrf it takes
  // a NaN pivot for a positive one, hence the test of L's diagonal.
  Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(m);
  return llt.info() == Eigen::Success && m.diagonal().allFinite();
}

}  // namespace kelvra::linalg
