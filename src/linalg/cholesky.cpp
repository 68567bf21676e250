#include "linalg/cholesky.hpp"

#include <limits>

extern "C" void dpotrf_(const char* uplo, const int* n, double* a,
                        const int* lda, int* info);

namespace kelvra::linalg {

bool cholesky_in_place(Eigen::MatrixXd& m) {
  if (m.rows() == 0) return true;
  if (m.rows() > std::numeric_limits<int>::max()) return false;
  const int n = static_cast<int>(m.rows());
  const char lower = 'L';
  int info = 0;
  dpotrf_(&lower, &n, m.data(), &n, &info);
  return info == 0;
}

}  // namespace kelvra::linalg
