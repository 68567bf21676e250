/*
 * Checks the sizes, then leaves the update to dsyrk, so a false return means g is untouched.
 */
#include "linalg/gram.hpp"

#include <limits>

#include "linalg/lapack.hpp"

namespace kelvra::linalg {

bool add_gram(Eigen::MatrixXd& g, const Eigen::MatrixXd& x, double scale) {
  constexpr Eigen::Index kMost = std::numeric_limits<int>::max();
  if (g.rows() != g.cols() || x.rows() != g.rows()) return false;
  if (g.rows() > kMost || x.cols() > kMost) return false;
  if (g.rows() == 0 || x.cols() == 0) return true;
  const int n = static_cast<int>(g.rows());
  const int k = static_cast<int>(x.cols());
  const char lower = 'L', plain = 'N';
  // Passed as beta, 1 keeps what g already holds, so successive calls add up.
  const double one = 1.0;
  lapack().dsyrk(&lower, &plain, &n, &k, &scale, x.data(), &n, &one, g.data(),
                 &n);
  return true;
}

}  // namespace kelvra::linalg
