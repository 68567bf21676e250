// The symmetric products of a principal-component estimate: BLAS's rank-k
// update, which a Gram matrix of 10^5 columns needs at full speed.
#ifndef KELVRA_LINALG_GRAM_HPP
#define KELVRA_LINALG_GRAM_HPP

#include <Eigen/Dense>

namespace kelvra::linalg {

// The lower triangle of the square g gets scale · x xᵀ added (dsyrk; the
// strict upper triangle is left as it was); x has g's rows. False when the
// sizes disagree or pass BLAS's int sizes.
bool add_gram(Eigen::MatrixXd& g, const Eigen::MatrixXd& x, double scale);

}  // namespace kelvra::linalg

#endif  // KELVRA_LINALG_GRAM_HPP
