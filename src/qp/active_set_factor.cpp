#include "qp/active_set_factor.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "linalg/cholesky.hpp"
#include "linalg/lapack.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// The plane rotation taking (a, b) to (h, 0), h = √(a² + b²).
struct Rotation {
  double c = 1.0, s = 0.0;
};

Rotation rotation(double a, double b) {
  const double h = std::hypot(a, b);
  if (h == 0.0) return {};
  return {a / h, b / h};
}

// Columns i and j of m become c·mᵢ + s·mⱼ and −s·mᵢ + c·mⱼ.
void rotate_columns(MatrixXd& m, Index i, Index j, Rotation g) {
  for (Index r = 0; r < m.rows(); ++r) {
    const double a = m(r, i), b = m(r, j);
    m(r, i) = g.c * a + g.s * b;
    m(r, j) = -g.s * a + g.c * b;
  }
}

// Below this size a triangle is inverted by dtrtri itself; above it, by
// halves through dtrsm, which OpenBLAS runs 1.7 times as fast at n = 250.
constexpr int kInversionBlock = 64;

// L⁻¹ in place of the lower n×n triangle at `a` (leading dimension lda):
// with L = [A 0; B C], L⁻¹ = [A⁻¹ 0; −C⁻¹BA⁻¹ C⁻¹].
bool invert_lower(double* a, int n, int lda) {
  if (n <= kInversionBlock) {
    const char lower = 'L', nonUnit = 'N';
    int info = 0;
    linalg::lapack().dtrtri(&lower, &nonUnit, &n, a, &lda, &info);
    return info == 0;
  }
  const int h = n / 2, r = n - h;
  double* top = a;
  double* below = a + h;
  double* corner = a + h + static_cast<std::ptrdiff_t>(h) * lda;
  const char left = 'L', right = 'R', lower = 'L', plain = 'N';
  const double one = 1.0, minusOne = -1.0;
  const linalg::Lapack& blas = linalg::lapack();
  blas.dtrsm(&right, &lower, &plain, &plain, &r, &h, &minusOne, top, &lda,
             below, &lda);
  blas.dtrsm(&left, &lower, &plain, &plain, &r, &h, &one, corner, &lda, below,
             &lda);
  return invert_lower(top, h, lda) && invert_lower(corner, r, lda);
}

}  // namespace

bool ActiveSetFactor::reset(const MatrixXd& Q,
                            const std::vector<Index>& order) {
  const Index n = Q.rows();
  if (n > std::numeric_limits<int>::max()) return false;
  MatrixXd m(n, n);
  for (Index l = 0; l < n; ++l) {
    for (Index k = l; k < n; ++k)
      m(k, l) = Q(order[static_cast<std::size_t>(k)],
                  order[static_cast<std::size_t>(l)]);
  }
  if (!linalg::cholesky_in_place(m)) return false;
  const int size = static_cast<int>(n);
  if (n < linalg::kLapackFrom) {
    // Small enough for Eigen, which leaves LAPACK unloaded.
    MatrixXd inverse = MatrixXd::Identity(n, n);
    m.triangularView<Eigen::Lower>().solveInPlace(inverse);
    m.triangularView<Eigen::Lower>() = inverse;
  } else if (!invert_lower(m.data(), size, size)) {
    return false;
  }
  // J = L⁻ᵀ with its columns reversed: the row of the k-th variable of
  // `order` is nonzero in its first n − k columns only.
  J_.resize(n, n);
  for (Index j = 0; j < n; ++j) {
    for (Index k = 0; k < n; ++k) {
      J_(order[static_cast<std::size_t>(k)], j) =
          k < n - j ? m(n - 1 - j, k) : 0.0;
    }
  }
  // R takes over the factor's storage, whose pages are already in memory:
  // only its columns in use are ever written or read.
  R_ = std::move(m);
  q_ = 0;
  return true;
}

VectorXd ActiveSetFactor::project(const VectorXd& normal) const {
  return J_.transpose() * normal;
}

VectorXd ActiveSetFactor::project_bound(Index variable, double sign) const {
  return sign * J_.row(variable).transpose();
}

double ActiveSetFactor::free_norm(const VectorXd& d) const {
  return d.tail(d.size() - q_).norm();
}

VectorXd ActiveSetFactor::primal_direction(const VectorXd& d) const {
  const Index free = d.size() - q_;
  return J_.rightCols(free) * d.tail(free);
}

VectorXd ActiveSetFactor::dual_direction(const VectorXd& d) const {
  return R_.topLeftCorner(q_, q_).triangularView<Eigen::Upper>().solve(
      d.head(q_));
}

void ActiveSetFactor::append(VectorXd d) {
  const Index free = d.size() - q_;
  if (free > 1 && !d.tail(free - 1).isZero(0.0)) {
    const VectorXd step = primal_direction(d);
    append(std::move(d), step);
  } else {
    append(std::move(d), VectorXd());
  }
}

void ActiveSetFactor::append(VectorXd d, const VectorXd& step) {
  // One Householder reflection H of J's free columns folds d's free part
  // onto its entry q: J₂ ← J₂·H with H = I − 2vvᵀ/vᵀv, v = d₂ + σ‖d₂‖e₁,
  // a rank-one update, since J₂v = J₂d₂ + σ·J₂e₁ is the step plus a
  // column. A free part already on entry q (a bound on a variable late in
  // the order) needs none.
  const Index free = d.size() - q_;
  auto d2 = d.tail(free);
  if (free > 1 && !d2.tail(free - 1).isZero(0.0)) {
    const double norm = d2.norm();
    const double sigma = d2[0] >= 0.0 ? norm : -norm;
    VectorXd v = d2;
    v[0] += sigma;
    auto j2 = J_.rightCols(free);
    const VectorXd jv = step + sigma * j2.col(0);
    j2.noalias() -= (2.0 / v.squaredNorm()) * jv * v.transpose();
    d2.setZero();
    d2[0] = -sigma;
  }
  R_.col(q_).head(q_ + 1) = d.head(q_ + 1);
  ++q_;
}

void ActiveSetFactor::remove(Index k) {
  for (Index col = k; col + 1 < q_; ++col) {
    R_.col(col).head(col + 2) = R_.col(col + 1).head(col + 2);
  }
  // R is now upper Hessenberg from column k: one rotation of rows j, j + 1
  // (and of J's columns j, j + 1) clears each subdiagonal entry.
  for (Index j = k; j + 1 < q_; ++j) {
    const Rotation g = rotation(R_(j, j), R_(j + 1, j));
    for (Index col = j; col + 1 < q_; ++col) {
      const double a = R_(j, col), b = R_(j + 1, col);
      R_(j, col) = g.c * a + g.s * b;
      R_(j + 1, col) = -g.s * a + g.c * b;
    }
    R_(j + 1, j) = 0.0;
    rotate_columns(J_, j, j + 1, g);
  }
  --q_;
}

void ActiveSetFactor::solve_kkt(const VectorXd& a, const VectorXd& b,
                                VectorXd& dx, VectorXd& du) const {
  // With dx = J·α: Nᵀdx = Rᵀα₁ = b, and Jᵀ(Q·dx − N·du) = α − [R; 0]·du
  // = Jᵀa gives α₂ and du.
  const auto r = R_.topLeftCorner(q_, q_).triangularView<Eigen::Upper>();
  VectorXd alpha = J_.transpose() * a;
  const VectorXd alpha1 = r.transpose().solve(b);
  du = r.solve(alpha1 - alpha.head(q_));
  alpha.head(q_) = alpha1;
  dx = J_ * alpha;
}

}  // namespace kelvra::qp::detail
