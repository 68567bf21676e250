#include "qp/pair_newton.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "linalg/cholesky.hpp"
#include "qp/newton.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// The most rows on paired variables alone: each adds a rank-one term of
// O(n²) to the factorisation, and the capacitance grows with their number.
constexpr std::size_t kMostPairedRows = 8;
constexpr Index kNone = -1;

bool zero_row_and_column(const Eigen::MatrixXd& Q, Index j) {
  // The lower triangle only (presolve.hpp): row j left of the diagonal and
  // column j from it down.
  return (Q.row(j).head(j + 1).array() == 0.0).all() &&
         (Q.col(j).tail(Q.rows() - j).array() == 0.0).all();
}

}  // namespace

PairNewtonSystem::PairNewtonSystem(const ReducedProgram& program)
    : program_(program) {
  const Eigen::MatrixXd& A = program.A;
  const Index n = program.c.size(), m = A.rows();
  const Index equalities = program.equalityCount;
  std::vector<char> candidate(static_cast<std::size_t>(n));
  for (Index j = 0; j < n; ++j) {
    candidate[static_cast<std::size_t>(j)] =
        zero_row_and_column(program.Q, j) ? 1 : 0;
  }
  for (Index i = 0; i < equalities; ++i) {
    for (Index j = 0; j < n; ++j) {
      if (A(i, j) != 0.0) candidate[static_cast<std::size_t>(j)] = 0;
    }
  }
  // Most programs have none: nothing more to read.
  if (std::find(candidate.begin(), candidate.end(), 1) == candidate.end()) {
    return;
  }
  for (Index i = equalities; i < m; ++i) {
    SparseRow r{i, {}, {}};
    for (Index j = 0; j < n; ++j) {
      if (A(i, j) == 0.0) continue;
      r.columns.push_back(j);
      r.values.push_back(A(i, j));
    }
    inequalities_.push_back(std::move(r));
  }
  // Each row that mixes paired variables with others, but for one of each,
  // unpairs its paired ones, and so may unpair those of other rows: until
  // no row does.
  std::vector<Index> partnerOf;
  for (bool changed = true; changed;) {
    changed = false;
    partnerOf.assign(static_cast<std::size_t>(n), kNone);
    for (const SparseRow& r : inequalities_) {
      std::vector<Index> paired, other;
      for (Index j : r.columns) {
        (candidate[static_cast<std::size_t>(j)] ? paired : other).push_back(j);
      }
      if (paired.empty() || other.empty()) continue;
      if (paired.size() == 1 && other.size() == 1) {
        Index& partner = partnerOf[static_cast<std::size_t>(paired[0])];
        if (partner == kNone || partner == other[0]) {
          partner = other[0];
          continue;
        }
      }
      for (Index j : paired) candidate[static_cast<std::size_t>(j)] = 0;
      changed = true;
    }
  }
  local_.assign(static_cast<std::size_t>(n), kNone);
  std::vector<Index> pairedPlace(static_cast<std::size_t>(n), kNone);
  for (Index j = 0; j < n; ++j) {
    if (candidate[static_cast<std::size_t>(j)]) {
      pairedPlace[static_cast<std::size_t>(j)] =
          static_cast<Index>(paired_.size());
      paired_.push_back(j);
    } else {
      local_[static_cast<std::size_t>(j)] = static_cast<Index>(kept_.size());
      kept_.push_back(j);
    }
  }
  pairRows_.resize(paired_.size());
  for (const SparseRow& r : inequalities_) {
    SparseRow keptRow{r.row, {}, {}}, pairedRow{r.row, {}, {}};
    for (std::size_t a = 0; a < r.columns.size(); ++a) {
      const auto j = static_cast<std::size_t>(r.columns[a]);
      if (candidate[j]) {
        pairedRow.columns.push_back(pairedPlace[j]);
        pairedRow.values.push_back(r.values[a]);
      } else {
        keptRow.columns.push_back(local_[j]);
        keptRow.values.push_back(r.values[a]);
      }
    }
    if (pairedRow.columns.empty()) {
      keptRows_.push_back(std::move(keptRow));
    } else if (r.columns.size() == 1) {
      // A bound stated as a row (its other variable fixed): a term of the
      // diagonal Δ like a pair's rather than one of the low-rank rows.
      pairRows_[static_cast<std::size_t>(pairedRow.columns[0])].push_back(
          {r.row, 0.0, r.values[0]});
    } else if (keptRow.columns.empty()) {
      pairedRows_.push_back(std::move(pairedRow));
    } else {
      const bool partnerFirst =
          local_[static_cast<std::size_t>(r.columns[0])] != kNone;
      pairRows_[static_cast<std::size_t>(pairedRow.columns[0])].push_back(
          {r.row, r.values[partnerFirst ? 0 : 1],
           r.values[partnerFirst ? 1 : 0]});
    }
  }
  if (pairedRows_.size() > kMostPairedRows) paired_.clear();
  for (Index j : paired_) {
    const Index partner = partnerOf[static_cast<std::size_t>(j)];
    partner_.push_back(
        partner == kNone ? kNone : local_[static_cast<std::size_t>(partner)]);
  }
  for (Index i = 0; i < equalities; ++i) equalities_.push_back(i);
}

void PairNewtonSystem::release() {
  factor_ = Eigen::MatrixXd();
  w_ = Eigen::MatrixXd();
}

bool PairNewtonSystem::factor(const Eigen::MatrixXd& Q,
                              const Eigen::VectorXd& d,
                              const Eigen::VectorXd& e) {
  const Eigen::MatrixXd& A = program_.A;
  weight_ = VectorXd::Zero(A.rows());
  for (const SparseRow& r : inequalities_) weight_[r.row] = 1.0 / e[r.row];
  // As NewtonSystem's: the shift's scale is Q + diag(d)'s.
  const double diagonal =
      1.0 + (d.size() > 0 ? (Q.diagonal() + d).cwiseAbs().maxCoeff() : 0.0);
  if (!std::isfinite(diagonal)) return false;
  double shift = shift_;
  for (;;) {
    fill_kept_block(Q, d, e, shift);
    if (eliminate_pairs(d, e, shift) && linalg::cholesky_in_place(factor_)) {
      break;
    }
    shift = shift == 0.0 ? kFirstShift * diagonal : shift * kShiftGrowth;
    if (!(shift <= kLastShift * diagonal)) return false;
  }
  shift_ = shift;
  const auto k = static_cast<Index>(equalities_.size());
  w_.resize(static_cast<Index>(kept_.size()), k);
  for (Index j = 0; j < k; ++j) {
    w_.col(j) =
        A.row(equalities_[static_cast<std::size_t>(j)])(kept_).transpose();
    solve_lower(factor_, w_.col(j), false);
  }
  schur_.compute(Eigen::MatrixXd(w_.transpose() * w_));
  return schur_.info() == Eigen::Success;
}

void PairNewtonSystem::fill_kept_block(const Eigen::MatrixXd& Q,
                                       const Eigen::VectorXd& d,
                                       const Eigen::VectorXd& e, double shift) {
  const auto size = static_cast<Index>(kept_.size());
  factor_.resize(size, size);
  // kept_ ascends, so the lower triangle of Q(kept_, kept_) is Q's.
  factor_.triangularView<Eigen::Lower>() = Q(kept_, kept_);
  factor_.diagonal() += d(kept_);
  factor_.diagonal().array() += shift;
  for (const SparseRow& r : keptRows_) {
    const double weight = 1.0 / e[r.row];
    for (std::size_t a = 0; a < r.columns.size(); ++a) {
      const double wa = weight * r.values[a];
      for (std::size_t b = 0; b <= a; ++b) {
        factor_(r.columns[a], r.columns[b]) += wa * r.values[b];
      }
    }
  }
}

bool PairNewtonSystem::eliminate_pairs(const Eigen::VectorXd& d,
                                       const Eigen::VectorXd& e, double shift) {
  const auto count = static_cast<Index>(paired_.size());
  delta_.resize(count);
  coupling_.resize(count);
  for (Index j = 0; j < count; ++j) {
    const auto& rows = pairRows_[static_cast<std::size_t>(j)];
    const double own = d[paired_[static_cast<std::size_t>(j)]] + shift;
    double onSelf = own, cross = 0.0, onPartner = 0.0, minors = 0.0;
    for (std::size_t a = 0; a < rows.size(); ++a) {
      const double w = weight_[rows[a].row];
      onSelf += w * rows[a].onSelf * rows[a].onSelf;
      cross += w * rows[a].onPartner * rows[a].onSelf;
      onPartner += w * rows[a].onPartner * rows[a].onPartner;
      for (std::size_t b = 0; b < a; ++b) {
        const double minor = rows[a].onPartner * rows[b].onSelf -
                             rows[b].onPartner * rows[a].onSelf;
        minors += w * weight_[rows[b].row] * minor * minor;
      }
    }
    if (!(onSelf > 0.0) || !std::isfinite(onSelf)) return false;
    delta_[j] = onSelf;
    coupling_[j] = cross;
    const Index partner = partner_[static_cast<std::size_t>(j)];
    // The partner's entry less cross²/onSelf, by the Cauchy–Binet sum of
    // the 2×2 minors: the difference of the two loses it to cancellation
    // when both rows of a pair are active and their weights large.
    if (partner != kNone) {
      factor_(partner, partner) += (minors + own * onPartner) / onSelf;
    }
  }
  // The rows on paired variables alone, K_TT = Δ + S·W·Sᵀ: by Woodbury,
  // K_XT·K_TT⁻¹·K_TX gives back U·(W⁻¹ + SᵀΔ⁻¹S)⁻¹·Uᵀ, U = K_XT·Δ⁻¹·S.
  const auto sums = static_cast<Index>(pairedRows_.size());
  if (sums == 0) return true;
  sums_ = Eigen::MatrixXd::Zero(count, sums);
  Eigen::MatrixXd capacitance = Eigen::MatrixXd::Zero(sums, sums);
  for (Index q = 0; q < sums; ++q) {
    const SparseRow& r = pairedRows_[static_cast<std::size_t>(q)];
    for (std::size_t a = 0; a < r.columns.size(); ++a) {
      sums_(r.columns[a], q) = r.values[a];
    }
    capacitance(q, q) = e[r.row];
  }
  const Eigen::MatrixXd scaled = delta_.cwiseInverse().asDiagonal() * sums_;
  capacitance.noalias() += sums_.transpose() * scaled;
  capacitance_.compute(capacitance);
  if (capacitance_.info() != Eigen::Success) return false;
  Eigen::MatrixXd u =
      Eigen::MatrixXd::Zero(sums, static_cast<Index>(kept_.size()));
  for (Index j = 0; j < count; ++j) {
    const Index partner = partner_[static_cast<std::size_t>(j)];
    if (partner != kNone) u.col(partner) += coupling_[j] * scaled.row(j);
  }
  if (u.cols() == 0) return true;          // no variable left beside the pairs
  capacitance_.matrixL().solveInPlace(u);  // (U·L⁻ᵀ)ᵀ
  factor_.selfadjointView<Eigen::Lower>().rankUpdate(u.transpose());
  return true;
}

Eigen::VectorXd PairNewtonSystem::paired_inverse(const VectorXd& v) const {
  VectorXd out = v.cwiseQuotient(delta_);
  if (!pairedRows_.empty()) {
    const VectorXd h = capacitance_.solve(sums_.transpose() * out);
    out -= (sums_ * h).cwiseQuotient(delta_);
  }
  return out;
}

// As NewtonSystem::solve(), with K's blocks on the kept (X) and paired (T)
// variables: dx_X = S_X⁻¹(r_X − K_XT·K_TT⁻¹·r_T), S_X the factored Schur
// complement, and dx_T = K_TT⁻¹(r_T − K_TX·dx_X); the equality rows touch
// X only.
void PairNewtonSystem::solve(const Eigen::VectorXd& rx,
                             const Eigen::VectorXd& ry, Eigen::VectorXd& dx,
                             Eigen::VectorXd& dy) const {
  VectorXd full = rx;  // rx' = rx + A_Iᵀ·(ry_I/e_I)
  for (const SparseRow& r : inequalities_) {
    const double scaled = weight_[r.row] * ry[r.row];
    for (std::size_t a = 0; a < r.columns.size(); ++a) {
      full[r.columns[a]] += scaled * r.values[a];
    }
  }
  const VectorXd onPaired = full(paired_);
  const VectorXd throughPairs = paired_inverse(onPaired);
  VectorXd p = full(kept_);
  for (std::size_t j = 0; j < paired_.size(); ++j) {
    if (partner_[j] != kNone) {
      p[partner_[j]] -= coupling_[static_cast<Index>(j)] *
                        throughPairs[static_cast<Index>(j)];
    }
  }
  solve_lower(factor_, p, false);
  dy.resize(program_.A.rows());
  if (!equalities_.empty()) {
    const VectorXd kept = schur_.solve(ry.head(w_.cols()) - w_.transpose() * p);
    p.noalias() += w_ * kept;
    dy.head(w_.cols()) = kept;
  }
  solve_lower(factor_, p, true);
  VectorXd rest = onPaired;
  for (std::size_t j = 0; j < paired_.size(); ++j) {
    if (partner_[j] != kNone) {
      rest[static_cast<Index>(j)] -=
          coupling_[static_cast<Index>(j)] * p[partner_[j]];
    }
  }
  dx.resize(rx.size());
  dx(kept_) = p;
  dx(paired_) = paired_inverse(rest);
  for (const SparseRow& r : inequalities_) {
    double ax = 0.0;
    for (std::size_t a = 0; a < r.columns.size(); ++a) {
      ax += r.values[a] * dx[r.columns[a]];
    }
    dy[r.row] = weight_[r.row] * (ry[r.row] - ax);
  }
}

}  // namespace kelvra::qp::detail
