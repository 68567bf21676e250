// The one nonlinear row a portfolio problem can have, as the problem layer
// states it for the backends that take it.
#ifndef KELVRA_PORTFOLIO_QUADRATIC_CONSTRAINT_HPP
#define KELVRA_PORTFOLIO_QUADRATIC_CONSTRAINT_HPP

#include <Eigen/Dense>

namespace kelvra::portfolio::detail {

// (x − c)ᵀP(x − c) ≤ limit (a volatility cap, c = 0, or a tracking-error
// cap, c the benchmark). Only the Ipopt backend takes it.
struct QuadraticConstraint {
  Eigen::MatrixXd P;  // n×n, symmetric positive semi-definite
  double limit;
  Eigen::VectorXd center = {};  // c, n values; empty for 0

  // x − c.
  Eigen::VectorXd offset(const Eigen::VectorXd& x) const {
    return center.size() > 0 ? Eigen::VectorXd(x - center) : x;
  }
};

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_QUADRATIC_CONSTRAINT_HPP
