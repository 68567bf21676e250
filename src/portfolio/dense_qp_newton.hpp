// The Newton system of one interior-point iteration, factored once and then
// solved for both the predictor and the corrector:
//   [ K   −Aᵀ ] [dx]   [rx]
//   [ A    E  ] [dy] = [ry],    K = Q + diag(d) positive definite,
// E diagonal and non-negative (0 on equality rows). K is factored by LAPACK's
// dpotrf; the rows go through their own m×m Schur complement A·K⁻¹·Aᵀ + E.
// Internal to the dense QP solver.
#ifndef KELVRA_PORTFOLIO_DENSE_QP_NEWTON_HPP
#define KELVRA_PORTFOLIO_DENSE_QP_NEWTON_HPP

#include <Eigen/Dense>

namespace kelvra::portfolio::detail {

class NewtonSystem {
 public:
  // Factors K = Q + diag(d) and the Schur complement. Where K is not
  // positive definite (Q singular on unbounded variables) it adds the
  // smallest multiple of the identity, from 1e-12 of K's diagonal up (or
  // from the shift of the last call), that lets the factorisation pass;
  // false when none up to 1e-4 does.
  bool factor(const Eigen::MatrixXd& Q, const Eigen::VectorXd& d,
              const Eigen::MatrixXd& A, const Eigen::VectorXd& e);
  // The solution (dx, dy) for the right-hand side (rx, ry).
  void solve(const Eigen::VectorXd& rx, const Eigen::VectorXd& ry,
             Eigen::VectorXd& dx, Eigen::VectorXd& dy) const;

 private:
  Eigen::MatrixXd factor_;  // lower triangle: L with K = LLᵀ
  Eigen::MatrixXd w_;       // L⁻¹Aᵀ
  Eigen::LDLT<Eigen::MatrixXd> schur_;
  double shift_ = 0.0;  // the last shift that let K be factored
};

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_DENSE_QP_NEWTON_HPP
