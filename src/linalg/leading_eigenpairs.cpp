/*
 * Asks dsyevr for the top k eigenvalues by index, in two calls, one for the work sizes and one for
 * the solve, then reverses their order into out.
 */
#include "linalg/leading_eigenpairs.hpp"

#include <limits>
#include <vector>

#include "linalg/lapack.hpp"

namespace kelvra::linalg {

bool leading_eigenpairs(Eigen::MatrixXd& m, Eigen::Index k, Eigenpairs& out) {
  if (m.rows() != m.cols() || k < 0 || k > m.rows()) return false;
  // Half of int's range, so that 2·k, the length of support, fits too.
  if (m.rows() > std::numeric_limits<int>::max() / 2) return false;
  out.values.resize(k);
  out.vectors.resize(m.rows(), k);
  if (k == 0) return true;
  const int n = static_cast<int>(m.rows());
  // With n = 5 and k = 2 first is 4, so dsyevr computes the 4th and 5th, the two largest.
  const int first = n - static_cast<int>(k) + 1;  // 1-based, ascending order
  const char vectors = 'V', byIndex = 'I', lower = 'L';
  const double unused = 0.0, abstol = 0.0;
  int found = 0, info = 0;
  // dsyevr wants room for n values here even when only k are found.
  Eigen::VectorXd w(n);
  Eigen::MatrixXd z(n, k);
  std::vector<int> support(2 * static_cast<std::size_t>(k));
  // A workspace query first, then the solve.
  double workSize = 0.0;
  int iworkSize = 0;
  // A size of -1 makes dsyevr report the work sizes and solve nothing.
  const int query = -1;
  lapack().dsyevr(&vectors, &byIndex, &lower, &n, m.data(), &n, &unused,
                  &unused, &first, &n, &abstol, &found, w.data(), z.data(), &n,
                  support.data(), &workSize, &query, &iworkSize, &query, &info);
  if (info != 0) return false;
  const int lwork = static_cast<int>(workSize);
  const int liwork = iworkSize;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  lapack().dsyevr(&vectors, &byIndex, &lower, &n, m.data(), &n, &unused,
                  &unused, &first, &n, &abstol, &found, w.data(), z.data(), &n,
                  support.data(), work.data(), &lwork, iwork.data(), &liwork,
                  &info);
  if (info != 0 || found != static_cast<int>(k)) return false;
  // LAPACK gives them smallest first.
  for (Eigen::Index j = 0; j < k; ++j) {
    // With k = 3, j = 0 takes w(2), the largest.
    out.values(j) = w(k - 1 - j);
    out.vectors.col(j) = z.col(k - 1 - j);
  }
  return true;
}

}  // namespace kelvra::linalg
