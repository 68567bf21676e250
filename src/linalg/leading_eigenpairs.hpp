// The few largest eigenpairs of a symmetric matrix (LAPACK's dsyevr on an
// index range), for principal components: only the k wanted are computed.
#ifndef KELVRA_LINALG_LEADING_EIGENPAIRS_HPP
#define KELVRA_LINALG_LEADING_EIGENPAIRS_HPP

#include <Eigen/Dense>

namespace kelvra::linalg {

struct Eigenpairs {
  Eigen::VectorXd values;   // k eigenvalues, largest first
  Eigen::MatrixXd vectors;  // their unit eigenvectors, as columns
};

// The k largest eigenpairs of the symmetric m, read from its lower triangle
// (m is overwritten); 0 <= k <= m.rows(). False when LAPACK fails or the
// sizes pass its int sizes.
bool leading_eigenpairs(Eigen::MatrixXd& m, Eigen::Index k, Eigenpairs& out);

}  // namespace kelvra::linalg

#endif  // KELVRA_LINALG_LEADING_EIGENPAIRS_HPP
