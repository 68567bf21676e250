#include "qp/factor_newton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra::qp::detail {
namespace {

// M is shifted by this fraction of K's largest diagonal entry, so that a
// variable with neither curvature of its own nor a bound nearby (d = 0, far
// inside) keeps M invertible; the refinement against the unshifted K
// removes the shift's error.
constexpr double kShift = 1e-13;
// Refinement steps against K applied exactly: one or two settle, a shift
// that carries a singular M takes a few more.
constexpr int kRefinements = 8;
// A residual this small against the right-hand side is settled.
constexpr double kSettled = 1e-15;

}  // namespace

// VᵀM⁻¹V = VᵀY. With pairs, V's rows of the lifted variables are zero but
// in the few columns of rows over them (Σt ≤ τ), so their share of VᵀY is
// in those columns' rows only: the O(N K²) product runs over n rows.
Eigen::MatrixXd FactorNewtonSystem::capacitance_product(
    const Eigen::MatrixXd& V, Eigen::Index n) const {
  const Eigen::Index lifted = V.rows() - n;
  if (lifted == 0) return V.transpose() * y_;
  Eigen::MatrixXd product = V.topRows(n).transpose() * y_.topRows(n);
  for (Eigen::Index j = 0; j < V.cols(); ++j) {
    if (V.col(j).tail(lifted).cwiseAbs().maxCoeff() == 0) continue;
    product.row(j) += V.col(j).tail(lifted).transpose() * y_.bottomRows(lifted);
  }
  // Symmetric in exact arithmetic; the factorisation reads one triangle.
  return 0.5 * (product + product.transpose());
}

bool FactorNewtonSystem::factor(const BlockDiagonal& M,
                                const Eigen::MatrixXd& V,
                                const Eigen::VectorXd& w,
                                const Eigen::MatrixXd& equalities) {
  m_ = &M;
  v_ = &V;
  equalities_ = &equalities;
  w_ = w;
  const Eigen::Index N = M.diagonal.size();
  const Eigen::Index pairs = M.offDiagonal.size();
  const double largest = N == 0 ? 0.0 : M.diagonal.cwiseAbs().maxCoeff();
  const double shift = std::max(kShift * largest, 1e-300);
  inverseDiagonal_.resize(N);
  inverseOff_.resize(pairs);
  inverseSecond_.resize(pairs);
  const Eigen::Index n = N - pairs;
  for (Eigen::Index i = 0; i < pairs; ++i) {
    const double a = M.diagonal[i] + shift;
    const double s = M.diagonal[n + i] + shift;
    const double q = M.offDiagonal[i];
    // The shift added to both diagonal entries adds shift·(a + s − shift).
    const double det =
        M.determinant[i] + shift * (M.diagonal[i] + M.diagonal[n + i] + shift);
    if (!(a > 0 && det > 0)) return false;
    inverseDiagonal_[i] = s / det;
    inverseDiagonal_[n + i] = a / det;
    inverseOff_[i] = -q / det;
  }
  for (Eigen::Index i = pairs; i < n; ++i) {
    const double a = M.diagonal[i] + shift;
    if (!(a > 0)) return false;
    inverseDiagonal_[i] = 1.0 / a;
  }
  y_ = apply_m_inverse(V);
  if (V.cols() > 0) {
    Eigen::MatrixXd capacitance = capacitance_product(V, n);
    capacitance.diagonal() += w_.cwiseInverse();
    capacitance_.compute(capacitance);
    if (capacitance_.info() != Eigen::Success) return false;
  }
  if (equalities.rows() == 0) {
    z_.resize(N, 0);
    return true;
  }
  z_.resize(N, equalities.rows());
  for (Eigen::Index j = 0; j < equalities.rows(); ++j)
    z_.col(j) = apply_k_inverse(equalities.row(j).transpose());
  // Rows that the held variables leave dependent (a budget equal to the sum
  // of two binding groups) make the complement singular; a shift of its
  // diagonal lets it be factored, and the refinement finds the consistent
  // solution.
  Eigen::MatrixXd schur = equalities * z_;
  schur = 0.5 * (schur + schur.transpose());
  schur.diagonal().array() += kShift * schur.diagonal().cwiseAbs().maxCoeff();
  schur_.compute(schur);
  return schur_.info() == Eigen::Success;
}

Eigen::VectorXd FactorNewtonSystem::apply_m_inverse(
    const Eigen::VectorXd& r) const {
  Eigen::VectorXd out = inverseDiagonal_.cwiseProduct(r);
  const Eigen::Index pairs = inverseOff_.size();
  const Eigen::Index n = r.size() - pairs;
  out.head(pairs) += inverseOff_.cwiseProduct(r.segment(n, pairs));
  out.segment(n, pairs) += inverseOff_.cwiseProduct(r.head(pairs));
  return out;
}

Eigen::MatrixXd FactorNewtonSystem::apply_m_inverse(
    const Eigen::MatrixXd& r) const {
  Eigen::MatrixXd out = inverseDiagonal_.asDiagonal() * r;
  const Eigen::Index pairs = inverseOff_.size();
  const Eigen::Index n = r.rows() - pairs;
  out.topRows(pairs) += inverseOff_.asDiagonal() * r.middleRows(n, pairs);
  out.middleRows(n, pairs) += inverseOff_.asDiagonal() * r.topRows(pairs);
  return out;
}

// (M + VWVᵀ)⁻¹r = M⁻¹r − M⁻¹V (W⁻¹ + VᵀM⁻¹V)⁻¹ VᵀM⁻¹r, with VᵀM⁻¹ = (M⁻¹V)ᵀ.
Eigen::VectorXd FactorNewtonSystem::apply_k_inverse(
    const Eigen::VectorXd& r) const {
  Eigen::VectorXd out = apply_m_inverse(r);
  if (y_.cols() > 0) out -= y_ * capacitance_.solve(y_.transpose() * r);
  return out;
}

Eigen::VectorXd FactorNewtonSystem::apply_k(const Eigen::VectorXd& v) const {
  Eigen::VectorXd out = m_->diagonal.cwiseProduct(v);
  const Eigen::Index pairs = m_->offDiagonal.size();
  const Eigen::Index n = v.size() - pairs;
  out.head(pairs) += m_->offDiagonal.cwiseProduct(v.segment(n, pairs));
  out.segment(n, pairs) += m_->offDiagonal.cwiseProduct(v.head(pairs));
  if (v_->cols() > 0) out += *v_ * w_.cwiseProduct(v_->transpose() * v);
  return out;
}

void FactorNewtonSystem::solve_once(const Eigen::VectorXd& r,
                                    const Eigen::VectorXd& rE,
                                    Eigen::VectorXd& dv,
                                    Eigen::VectorXd& dy) const {
  const Eigen::VectorXd base = apply_k_inverse(r);
  if (equalities_->rows() == 0) {
    dv = base;
    dy.resize(0);
    return;
  }
  // A_E(K⁻¹(r + A_Eᵀdy)) = rE.
  dy = schur_.solve(rE - *equalities_ * base);
  dv = base + z_ * dy;
}

void FactorNewtonSystem::solve(const Eigen::VectorXd& r,
                               const Eigen::VectorXd& rE, Eigen::VectorXd& dv,
                               Eigen::VectorXd& dy) const {
  solve_once(r, rE, dv, dy);
  const double scale =
      std::max(r.lpNorm<Eigen::Infinity>(),
               rE.size() > 0 ? rE.lpNorm<Eigen::Infinity>() : 0.0);
  double last = std::numeric_limits<double>::infinity();
  for (int step = 0; step < kRefinements; ++step) {
    Eigen::VectorXd left = r - apply_k(dv);
    Eigen::VectorXd right = rE;
    if (equalities_->rows() > 0) {
      left += equalities_->transpose() * dy;
      right -= *equalities_ * dv;
    }
    // Stop once the residual is at the rounding of the right-hand side, or
    // no longer falls by half a step: each step reads V and M⁻¹V twice,
    // which is most of an iteration's time at 10⁵ variables.
    const double size =
        std::max(left.lpNorm<Eigen::Infinity>(),
                 right.size() > 0 ? right.lpNorm<Eigen::Infinity>() : 0.0);
    if (!(size < 0.5 * last) || size <= kSettled * scale) break;
    last = size;
    Eigen::VectorXd ddv, ddy;
    solve_once(left, right, ddv, ddy);
    dv += ddv;
    if (dy.size() > 0) dy += ddy;
  }
}

}  // namespace kelvra::qp::detail
