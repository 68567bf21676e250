// The one nonlinear row a portfolio problem can have, as the problem layer
// states it for the backends that take it.
#ifndef KELVRA_PORTFOLIO_QUADRATIC_CONSTRAINT_HPP
#define KELVRA_PORTFOLIO_QUADRATIC_CONSTRAINT_HPP

#include <Eigen/Dense>

namespace kelvra::portfolio::detail {

// xᵀPx ≤ limit (a volatility cap). Only the Ipopt backend takes it.
struct QuadraticConstraint {
  Eigen::MatrixXd P;  // n×n, symmetric positive semi-definite
  double limit;
};

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_QUADRATIC_CONSTRAINT_HPP
