// A diagonal D that a positive definite Q keeps above (Q − D positive
// definite), as large as a few cheap rounds find: the separable part of the
// objective that the search's relaxations strengthen asset by asset.
#ifndef KELVRA_PORTFOLIO_SEPARABLE_DIAGONAL_HPP
#define KELVRA_PORTFOLIO_SEPARABLE_DIAGONAL_HPP

#include <Eigen/Dense>

namespace kelvra::portfolio::detail {

// The diagonal of D for the symmetric `Q`: each entry in turn raised by a
// fraction of the most it may take with the others fixed (1/(Q − D)⁻¹ᵢᵢ),
// over a few sweeps, then shrunk a little so that Q − D keeps a margin of
// positive definiteness. Zeros when Q is not positive definite; the last
// diagonal checked by a Cholesky when rounding makes a sweep overreach.
Eigen::VectorXd separable_diagonal(const Eigen::MatrixXd& Q);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SEPARABLE_DIAGONAL_HPP
