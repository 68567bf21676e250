#include "portfolio/dense_qp_polish.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "portfolio/dense_qp_newton.hpp"

namespace kelvra::portfolio::detail {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// Refinement steps against the unshifted system: one is enough when Q's free
// part is positive definite; the rest recover from a shift.
constexpr int kRefinementSteps = 4;

enum class Side { none, lower, upper };

// Which bound of v[i] the iterate rests on: the one whose multiplier has
// outgrown its slack (strict complementarity makes one of the two tiny).
Side active_side(double v, double lo, double hi, double zl, double zu) {
  const double lowerRatio =
      std::isfinite(lo) ? zl / std::max(v - lo, 0.0) : 0.0;
  const double upperRatio =
      std::isfinite(hi) ? zu / std::max(hi - v, 0.0) : 0.0;
  if (lowerRatio > 1.0 && lowerRatio >= upperRatio) return Side::lower;
  if (upperRatio > 1.0) return Side::upper;
  return Side::none;
}

}  // namespace

ReducedAnswer interior_answer(const ReducedProgram& p,
                              const InteriorPoint& point) {
  const Index n = p.c.size();
  return {point.v.head(n), point.y,
          point.zLower.head(n) - point.zUpper.head(n)};
}

std::optional<ReducedAnswer> polish(const ReducedProgram& p,
                                    const InteriorPoint& point) {
  const Index n = p.c.size(), m = p.A.rows(), e = p.equalityCount;
  const VectorXd& v = point.v;
  VectorXd x = v.head(n);
  std::vector<Index> free, rows;
  VectorXd target(m);
  for (Index i = 0; i < n; ++i) {
    const Side side = active_side(v[i], p.lower[i], p.upper[i], point.zLower[i],
                                  point.zUpper[i]);
    if (side == Side::none) free.push_back(i);
    if (side == Side::lower) x[i] = p.lower[i];
    if (side == Side::upper) x[i] = p.upper[i];
  }
  for (Index k = 0; k < m; ++k) {
    Side side = Side::lower;
    if (k >= e) {
      const Index j = n + k - e;
      side = active_side(v[j], p.rowLower[k], p.rowUpper[k], point.zLower[j],
                         point.zUpper[j]);
    }
    if (side == Side::none) continue;
    target[static_cast<Index>(rows.size())] =
        side == Side::lower ? p.rowLower[k] : p.rowUpper[k];
    rows.push_back(k);
  }
  const auto nf = static_cast<Index>(free.size());
  const auto mr = static_cast<Index>(rows.size());
  // [Q_FF  −A_RFᵀ] [x_F]   [−c_F − Q_F·x]   with x's active part in place
  // [A_RF    0   ] [y_R] = [t − A_R·x    ]   and x_F = 0 on the right.
  VectorXd xa = x;
  for (Index i : free) xa[i] = 0.0;
  const VectorXd gradient = p.Q * xa + p.c;
  Eigen::MatrixXd qff(nf, nf), arf(mr, nf);
  VectorXd rx(nf), ry(mr);
  for (Index b = 0; b < nf; ++b) {
    const Index j = free[static_cast<std::size_t>(b)];
    for (Index a = 0; a < nf; ++a)
      qff(a, b) = p.Q(free[static_cast<std::size_t>(a)], j);
    for (Index a = 0; a < mr; ++a)
      arf(a, b) = p.A(rows[static_cast<std::size_t>(a)], j);
    rx[b] = -gradient[j];
  }
  for (Index a = 0; a < mr; ++a) {
    ry[a] = target[a] - p.A.row(rows[static_cast<std::size_t>(a)]).dot(xa);
  }
  NewtonSystem system;
  if (!system.factor(qff, VectorXd::Zero(nf), arf, VectorXd::Zero(mr))) {
    return std::nullopt;
  }
  VectorXd xf = VectorXd::Zero(nf), yr = VectorXd::Zero(mr);
  for (int step = 0; step < kRefinementSteps; ++step) {
    VectorXd dx, dy;
    system.solve(rx - qff * xf + arf.transpose() * yr, ry - arf * xf, dx, dy);
    xf += dx;
    yr += dy;
  }
  ReducedAnswer answer{x, VectorXd::Zero(m), VectorXd::Zero(n)};
  for (Index b = 0; b < nf; ++b) {
    const Index j = free[static_cast<std::size_t>(b)];
    answer.x[j] = std::clamp(xf[b], p.lower[j], p.upper[j]);
  }
  // With no free variable the rows' multipliers are not determined by the
  // system: the iterate's are kept.
  for (Index a = 0; a < mr; ++a) {
    const Index k = rows[static_cast<std::size_t>(a)];
    answer.y[k] = nf > 0 ? yr[a] : point.y[k];
  }
  const VectorXd z = p.Q * answer.x + p.c - p.A.transpose() * answer.y;
  for (Index i = 0; i < n; ++i) {
    if (x[i] == p.lower[i] || x[i] == p.upper[i]) answer.z[i] = z[i];
  }
  for (Index i : free) answer.z[i] = 0.0;
  return answer;
}

}  // namespace kelvra::portfolio::detail
