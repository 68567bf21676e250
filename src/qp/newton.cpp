#include "qp/newton.hpp"

#include <cmath>
#include <utility>

#include "linalg/cholesky.hpp"
#include "linalg/lapack.hpp"

namespace kelvra::qp::detail {
namespace {

// Up to this many rows in the Schur complement, each is solved for alone.
constexpr Eigen::Index kVectorSolvesUpTo = 8;

}  // namespace

// v := L⁻¹v, or L⁻ᵀv when transposed, L the lower triangle of factor: BLAS's
// dtrsv from kLapackFrom rows (n = 4,000: 1.7 times faster than Eigen's
// vector solve, which reads the factor in small blocks), Eigen's below.
void solve_lower(const Eigen::MatrixXd& factor, Eigen::Ref<Eigen::VectorXd> v,
                 bool transposed) {
  const Eigen::Index n = factor.rows();
  if (n < linalg::kLapackFrom) {
    const auto lower = factor.triangularView<Eigen::Lower>();
    if (transposed) {
      lower.transpose().solveInPlace(v);
    } else {
      lower.solveInPlace(v);
    }
    return;
  }
  const int size = static_cast<int>(n), step = 1;
  const char lower = 'L', plain = 'N', transpose = 'T';
  linalg::lapack().dtrsv(&lower, transposed ? &transpose : &plain, &plain,
                         &size, factor.data(), &size, v.data(), &step);
}

bool NewtonSystem::factor(const Eigen::MatrixXd& Q, const Eigen::VectorXd& d,
                          const Eigen::MatrixXd& A, const Eigen::VectorXd& e) {
  return factor_any(Q, d, A, e);
}

bool NewtonSystem::factor_block(const Eigen::MatrixXd& Q,
                                const std::vector<Eigen::Index>& variables,
                                const Eigen::MatrixXd& A) {
  const auto size = static_cast<Eigen::Index>(variables.size());
  return factor_any(Q(variables, variables), Eigen::VectorXd::Zero(size), A,
                    Eigen::VectorXd::Zero(A.rows()));
}

void NewtonSystem::release() {
  factor_ = Eigen::MatrixXd();
  w_ = Eigen::MatrixXd();
}

template <typename Block>
bool NewtonSystem::factor_any(const Block& Q, const Eigen::VectorXd& d,
                              const Eigen::MatrixXd& A,
                              const Eigen::VectorXd& e) {
  rows_ = A.rows();
  sparse_.clear();
  kept_.clear();
  for (Eigen::Index i = 0; i < A.rows(); ++i) {
    if (e[i] == 0.0) {
      kept_.push_back(i);
      continue;
    }
    SparseRow r{i, 1.0 / e[i], {}, {}};
    for (Eigen::Index j = 0; j < A.cols(); ++j) {
      if (A(i, j) == 0.0) continue;
      r.columns.push_back(j);
      r.values.push_back(A(i, j));
    }
    sparse_.push_back(std::move(r));
  }
  // The shift's scale is Q + diag(d)'s: the eliminated rows' terms grow
  // without bound near the solution on the rows that become active.
  const double diagonal =
      1.0 + (d.size() > 0 ? (Q.diagonal() + d).cwiseAbs().maxCoeff() : 0.0);
  // A scale that is not finite (an overflowing barrier term) has no shift
  // that helps, and would never end the search below.
  if (!std::isfinite(diagonal)) return false;
  fill_primal_block(Q, d);
  // From the last shift that worked: the matrices of successive iterations
  // differ little, and each refused factorisation costs a whole one.
  double shift = shift_;
  for (;;) {
    factor_.diagonal().array() += shift;
    if (linalg::cholesky_in_place(factor_)) break;
    shift = shift == 0.0 ? kFirstShift * diagonal : shift * kShiftGrowth;
    if (!(shift <= kLastShift * diagonal)) return false;
    fill_primal_block(Q, d);
  }
  shift_ = shift;
  return factor_rows(A);
}

bool NewtonSystem::replace_rows(const Eigen::MatrixXd& A) {
  rows_ = A.rows();
  kept_.resize(static_cast<std::size_t>(rows_));
  for (Eigen::Index i = 0; i < rows_; ++i)
    kept_[static_cast<std::size_t>(i)] = i;
  return factor_rows(A);
}

bool NewtonSystem::factor_rows(const Eigen::MatrixXd& A) {
  const Eigen::Index n = factor_.rows();
  const auto k = static_cast<Eigen::Index>(kept_.size());
  w_.resize(n, k);
  for (Eigen::Index j = 0; j < k; ++j)
    w_.col(j) = A.row(kept_[static_cast<std::size_t>(j)]).transpose();
  if (n >= linalg::kLapackFrom && k > kVectorSolvesUpTo) {
    // Many columns (the clean-up's pinned variables): one blocked solve,
    // which reads the factor once rather than once a column.
    const int size = static_cast<int>(n), columns = static_cast<int>(k);
    const char left = 'L', lower = 'L', plain = 'N';
    const double one = 1.0;
    linalg::lapack().dtrsm(&left, &lower, &plain, &plain, &size, &columns, &one,
                           factor_.data(), &size, w_.data(), &size);
  } else {
    // Column by column: a vector solve, 2 to 3 times faster here than a
    // blocked matrix solve for the few columns there are.
    for (Eigen::Index j = 0; j < k; ++j) solve_lower(factor_, w_.col(j), false);
  }
  Eigen::MatrixXd schur;
  if (n >= linalg::kLapackFrom && k > kVectorSolvesUpTo) {
    schur.setZero(k, k);
    // Its lower triangle by BLAS's dsyrk, all LDLT reads: half the work of
    // the whole product (the clean-up's rows may be as many as its
    // variables).
    const int size = static_cast<int>(n), columns = static_cast<int>(k);
    const char lower = 'L', transpose = 'T';
    const double one = 1.0, zero = 0.0;
    linalg::lapack().dsyrk(&lower, &transpose, &columns, &size, &one, w_.data(),
                           &size, &zero, schur.data(), &columns);
  } else {
    schur = w_.transpose() * w_;
  }
  schur_.compute(schur);
  return schur_.info() == Eigen::Success;
}

template <typename Block>
void NewtonSystem::fill_primal_block(const Block& Q, const Eigen::VectorXd& d) {
  // Lower triangle only: dpotrf reads no more.
  factor_.resize(Q.rows(), Q.cols());
  factor_.triangularView<Eigen::Lower>() = Q;
  factor_.diagonal() += d;
  for (const SparseRow& r : sparse_) {
    for (std::size_t a = 0; a < r.columns.size(); ++a) {
      const double wa = r.weight * r.values[a];
      // Columns ascend, so (columns[a], columns[b ≤ a]) is in the lower
      // triangle.
      for (std::size_t b = 0; b <= a; ++b) {
        factor_(r.columns[a], r.columns[b]) += wa * r.values[b];
      }
    }
  }
}

// With the eliminated rows' dy_I = (ry_I − A_I·dx)/e_I:
// dx = K⁻¹(rx' + A_Eᵀdy_E), (A_E·K⁻¹·A_Eᵀ)·dy_E = ry_E − A_E·K⁻¹·rx',
// rx' = rx + A_Iᵀ·(ry_I/e_I), K including the eliminated rows.
void NewtonSystem::solve(const Eigen::VectorXd& rx, const Eigen::VectorXd& ry,
                         Eigen::VectorXd& dx, Eigen::VectorXd& dy) const {
  Eigen::VectorXd p = rx;  // rx', then L⁻¹rx'
  for (const SparseRow& r : sparse_) {
    const double scaled = r.weight * ry[r.row];
    for (std::size_t a = 0; a < r.columns.size(); ++a) {
      p[r.columns[a]] += scaled * r.values[a];
    }
  }
  solve_lower(factor_, p, false);
  dy.resize(rows_);
  if (!kept_.empty()) {
    Eigen::VectorXd target(w_.cols());
    for (std::size_t j = 0; j < kept_.size(); ++j) {
      target[static_cast<Eigen::Index>(j)] = ry[kept_[j]];
    }
    const Eigen::VectorXd kept = schur_.solve(target - w_.transpose() * p);
    p.noalias() += w_ * kept;
    for (std::size_t j = 0; j < kept_.size(); ++j) {
      dy[kept_[j]] = kept[static_cast<Eigen::Index>(j)];
    }
  }
  dx = std::move(p);
  solve_lower(factor_, dx, true);
  for (const SparseRow& r : sparse_) {
    double ax = 0.0;
    for (std::size_t a = 0; a < r.columns.size(); ++a) {
      ax += r.values[a] * dx[r.columns[a]];
    }
    dy[r.row] = r.weight * (ry[r.row] - ax);
  }
}

}  // namespace kelvra::qp::detail
