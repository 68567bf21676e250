#include "portfolio/dense_qp_newton.hpp"

#include "portfolio/dense_qp_cholesky.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr double kFirstShift = 1e-12;
constexpr double kLastShift = 1e-4;
constexpr double kShiftGrowth = 100.0;

}  // namespace

bool NewtonSystem::factor(const Eigen::MatrixXd& Q, const Eigen::VectorXd& d,
                          const Eigen::MatrixXd& A, const Eigen::VectorXd& e) {
  const double diagonal =
      1.0 + (d.size() > 0 ? (Q.diagonal() + d).cwiseAbs().maxCoeff() : 0.0);
  // From the last shift that worked: the matrices of successive iterations
  // differ little, and each refused factorisation costs a whole one.
  double shift = shift_;
  for (;;) {
    // dpotrf reads the lower triangle only.
    factor_.resize(Q.rows(), Q.cols());
    factor_.triangularView<Eigen::Lower>() = Q;
    factor_.diagonal() += d + Eigen::VectorXd::Constant(d.size(), shift);
    if (cholesky_in_place(factor_)) break;
    shift = shift == 0.0 ? kFirstShift * diagonal : shift * kShiftGrowth;
    if (shift > kLastShift * diagonal) return false;
  }
  shift_ = shift;
  // Column by column: Eigen's vector solve, 2 to 3 times faster here than
  // its blocked matrix solve for the few columns there are.
  w_ = A.transpose();
  for (Eigen::Index j = 0; j < w_.cols(); ++j) {
    factor_.triangularView<Eigen::Lower>().solveInPlace(w_.col(j));
  }
  Eigen::MatrixXd schur = w_.transpose() * w_;
  schur.diagonal() += e;
  schur_.compute(schur);
  return schur_.info() == Eigen::Success;
}

// dx = K⁻¹(rx + Aᵀdy), with (A·K⁻¹·Aᵀ + E)·dy = ry − A·K⁻¹·rx.
void NewtonSystem::solve(const Eigen::VectorXd& rx, const Eigen::VectorXd& ry,
                         Eigen::VectorXd& dx, Eigen::VectorXd& dy) const {
  const auto lower = factor_.triangularView<Eigen::Lower>();
  Eigen::VectorXd p = lower.solve(rx);
  dy = ry.size() > 0 ? Eigen::VectorXd(schur_.solve(ry - w_.transpose() * p))
                     : Eigen::VectorXd();
  if (dy.size() > 0) p.noalias() += w_ * dy;
  dx = lower.transpose().solve(p);
}

}  // namespace kelvra::portfolio::detail
