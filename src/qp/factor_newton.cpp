#include "qp/factor_newton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "linalg/tall_products.hpp"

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
// A residual this small against the right-hand side is settled: the
// interior point needs its directions to a few digits, not to rounding, and
// each refinement step reads V and M⁻¹V twice (at 1e-15 the solves took 3.2
// passes each where they now take 1.4–1.6, the iterations unchanged).
constexpr double kSettled = 1e-8;
// A variable whose own curvature M_ii is below this fraction of the
// low-rank part's, (VWVᵀ)_ii, is eliminated apart: through the shift alone
// M⁻¹V grows as 1/shift and the refinement cannot recover the digits the
// capacitance loses (a zero specific variance at the clean-up).
constexpr double kNegligibleCurvature = 1e-8;
// Up to this many such variables: their dense Schur complement costs its
// square in memory and its cube in time.
constexpr Eigen::Index kMaxEliminatedApart = 1000;

}  // namespace

// VᵀM⁻¹V over the blocks [p q; q s]: with the lifted rows all ℓ,
//   Vxᵀ·diag(p)·Vx + aℓᵀ + ℓaᵀ + (Σs)·ℓℓᵀ,  a = Vxᵀq,
// the first term as a symmetric rank update of √p∘Vx (p > 0), which costs
// half a general product and reads one triangle.
Eigen::MatrixXd FactorNewtonSystem::capacitance_product() {
  const Eigen::MatrixXd& V = *v_;
  const Eigen::Index n = V.rows(), K = V.cols();
  const Eigen::Index pairs = inverseOff_.size();
  scaled_ = inverseDiagonal_.head(n).cwiseSqrt().asDiagonal() * V;
  Eigen::MatrixXd product = Eigen::MatrixXd::Zero(K, K);
  // Only the lower triangle is filled: the factorisation reads no other.
  product.selfadjointView<Eigen::Lower>().rankUpdate(scaled_.transpose());
  if (pairs > 0) {
    const Eigen::VectorXd a = V.topRows(pairs).transpose() * inverseOff_;
    const double second = inverseDiagonal_.tail(pairs).sum();
    product += a * lifted_.transpose() + lifted_ * a.transpose() +
               second * lifted_ * lifted_.transpose();
  }
  return product;
}

bool FactorNewtonSystem::factor(const BlockDiagonal& M,
                                const Eigen::MatrixXd& Vx,
                                const Eigen::VectorXd& lifted,
                                const Eigen::VectorXd& w,
                                const Eigen::MatrixXd& equalities) {
  m_ = &M;
  v_ = &Vx;
  equalities_ = &equalities;
  w_ = w;
  const Eigen::Index N = M.diagonal.size();
  const Eigen::Index pairs = M.offDiagonal.size();
  lifted_ = pairs > 0 ? lifted : Eigen::VectorXd::Zero(Vx.cols());
  const double largest = N == 0 ? 0.0 : M.diagonal.cwiseAbs().maxCoeff();
  const double shift = std::max(kShift * largest, 1e-300);
  inverseDiagonal_.resize(N);
  inverseOff_.resize(pairs);
  const Eigen::Index n = N - pairs;
  for (Eigen::Index i = 0; i < pairs; ++i) {
    const double a = M.diagonal[i] + shift;
    const double q = M.offDiagonal[i];
    // The shift added to both diagonal entries adds shift·(a + s − shift).
    const double det =
        M.determinant[i] + shift * (M.diagonal[i] + M.diagonal[n + i] + shift);
    if (!(a > 0 && det > 0)) return false;
    inverseDiagonal_[i] = (M.diagonal[n + i] + shift) / det;
    inverseDiagonal_[n + i] = a / det;
    inverseOff_[i] = -q / det;
  }
  for (Eigen::Index i = pairs; i < n; ++i) {
    const double a = M.diagonal[i] + shift;
    if (!(a > 0)) return false;
    inverseDiagonal_[i] = 1.0 / a;
  }
  apart_.clear();
  if (pairs == 0 && Vx.cols() > 0) {
    Eigen::VectorXd lowRank = Eigen::VectorXd::Zero(N);  // (VWVᵀ)_ii
    for (Eigen::Index j = 0; j < Vx.cols(); ++j)
      lowRank += w_[j] * Vx.col(j).cwiseAbs2();
    for (Eigen::Index i = 0; i < N; ++i)
      if (M.diagonal[i] <= kNegligibleCurvature * lowRank[i])
        apart_.push_back(i);
    if (static_cast<Eigen::Index>(apart_.size()) > kMaxEliminatedApart)
      apart_.clear();
    for (const Eigen::Index i : apart_) inverseDiagonal_[i] = 0.0;
  }
  if (Vx.cols() > 0) {
    Eigen::MatrixXd capacitance = capacitance_product();
    capacitance.diagonal() += w_.cwiseInverse();
    capacitance_.compute(capacitance);
    if (capacitance_.info() != Eigen::Success) return false;
  }
  if (!apart_.empty() && !factor_apart(M)) return false;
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

// S = M_Z + V_Z·C⁻¹·V_Zᵀ, K's Schur complement on the variables Z set
// apart, C the capacitance of the others: W − W·V_Pᵀ·K_PP⁻¹·V_P·W = C⁻¹.
bool FactorNewtonSystem::factor_apart(const BlockDiagonal& M) {
  const auto count = static_cast<Eigen::Index>(apart_.size());
  apartRows_.resize(count, v_->cols());
  Eigen::VectorXd own(count);
  for (Eigen::Index j = 0; j < count; ++j) {
    apartRows_.row(j) = v_->row(apart_[static_cast<std::size_t>(j)]);
    own[j] = M.diagonal[apart_[static_cast<std::size_t>(j)]];
  }
  const Eigen::MatrixXd root =
      capacitance_.matrixL().solve(apartRows_.transpose());
  Eigen::MatrixXd schur = root.transpose() * root;
  schur.diagonal() += own;
  schur.diagonal().array() += kShift * schur.diagonal().cwiseAbs().maxCoeff();
  apartSchur_.compute(schur);
  return apartSchur_.info() == Eigen::Success;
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

Eigen::VectorXd FactorNewtonSystem::v_transpose_times(
    const Eigen::VectorXd& v) const {
  const Eigen::Index n = v_->rows();
  Eigen::VectorXd out = linalg::tall_transpose_times(*v_, v.head(n));
  if (v.size() > n) out += v.tail(v.size() - n).sum() * lifted_;
  return out;
}

Eigen::VectorXd FactorNewtonSystem::v_times(const Eigen::VectorXd& c) const {
  const Eigen::Index n = v_->rows();
  Eigen::VectorXd out(m_->diagonal.size());
  out.head(n) = linalg::tall_times(*v_, c);
  out.tail(out.size() - n).setConstant(lifted_.dot(c));
  return out;
}

// (M + VWVᵀ)⁻¹r = M⁻¹r − M⁻¹V (W⁻¹ + VᵀM⁻¹V)⁻¹ VᵀM⁻¹r, over the
// variables not set apart (zero on those).
Eigen::VectorXd FactorNewtonSystem::apply_woodbury(
    const Eigen::VectorXd& r) const {
  const Eigen::VectorXd out = apply_m_inverse(r);
  if (v_->cols() == 0) return out;
  return out -
         apply_m_inverse(v_times(capacitance_.solve(v_transpose_times(out))));
}

// With variables Z set apart, by blocks: x_Z = S⁻¹(r_Z − K_ZP·K_PP⁻¹r_P),
// x_P = K_PP⁻¹(r_P − K_PZ·x_Z), where K_ZP = V_Z·W·V_Pᵀ.
Eigen::VectorXd FactorNewtonSystem::apply_k_inverse(
    const Eigen::VectorXd& r) const {
  Eigen::VectorXd out = apply_woodbury(r);
  if (apart_.empty()) return out;
  const auto count = static_cast<Eigen::Index>(apart_.size());
  const Eigen::VectorXd coupled = w_.cwiseProduct(v_transpose_times(out));
  Eigen::VectorXd rest(count);
  for (Eigen::Index j = 0; j < count; ++j)
    rest[j] = r[apart_[static_cast<std::size_t>(j)]];
  const Eigen::VectorXd apart = apartSchur_.solve(rest - apartRows_ * coupled);
  out -=
      apply_woodbury(v_times(w_.cwiseProduct(apartRows_.transpose() * apart)));
  for (Eigen::Index j = 0; j < count; ++j)
    out[apart_[static_cast<std::size_t>(j)]] = apart[j];
  return out;
}

Eigen::VectorXd FactorNewtonSystem::apply_k(const Eigen::VectorXd& v) const {
  Eigen::VectorXd out = m_->diagonal.cwiseProduct(v);
  const Eigen::Index pairs = m_->offDiagonal.size();
  const Eigen::Index n = v.size() - pairs;
  out.head(pairs) += m_->offDiagonal.cwiseProduct(v.segment(n, pairs));
  out.segment(n, pairs) += m_->offDiagonal.cwiseProduct(v.head(pairs));
  if (v_->cols() > 0) out += v_times(w_.cwiseProduct(v_transpose_times(v)));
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
