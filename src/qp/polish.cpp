#include "qp/polish.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qp/newton.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// Refinement steps against the unshifted system: one is enough when Q's free
// part is positive definite; the rest recover from a shift.
constexpr int kRefinementSteps = 4;
// Active-set corrections after the first guess: each costs one solve.
constexpr int kPolishRounds = 4;
// How far past a bound (relative to 1 + its size) a free value, and how far
// below zero a multiplier of the scaled program, may go before it moves.
constexpr double kPolishSlack = 1e-12;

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

// The side each variable and each row is put on; equality rows always
// count as on their (one) side.
struct ActiveSet {
  std::vector<Side> variables, rows;
};

ActiveSet guess(const ReducedProgram& p, const InteriorPoint& point) {
  const Index n = p.c.size(), m = p.A.rows(), e = p.equalityCount;
  const VectorXd& v = point.v;
  ActiveSet s{std::vector<Side>(static_cast<std::size_t>(n)),
              std::vector<Side>(static_cast<std::size_t>(m), Side::lower)};
  for (Index i = 0; i < n; ++i) {
    s.variables[static_cast<std::size_t>(i)] = active_side(
        v[i], p.lower[i], p.upper[i], point.zLower[i], point.zUpper[i]);
  }
  for (Index k = e; k < m; ++k) {
    const Index j = n + k - e;
    s.rows[static_cast<std::size_t>(k)] = active_side(
        v[j], p.rowLower[k], p.rowUpper[k], point.zLower[j], point.zUpper[j]);
  }
  return s;
}

// Relative size below which a pivot of the active rows' QR, on the free
// variables, counts as zero.
constexpr double kDependenceTolerance = 1e-10;

// The active rows, as positions into `rows`, that are independent on the
// free variables: at a degenerate vertex (a binding turnover limit leaves an
// untouched asset with x, t and both its rows at zero) more rows bind than
// the free variables can meet, and the rest would make the rows' Schur
// complement singular.
std::vector<Index> independent_rows(const Eigen::MatrixXd& arf) {
  std::vector<Index> kept;
  if (arf.size() == 0) return kept;
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(arf.transpose());
  qr.setThreshold(kDependenceTolerance);
  const auto& order = qr.colsPermutation().indices();
  kept.assign(order.data(), order.data() + qr.rank());
  std::sort(kept.begin(), kept.end());
  return kept;
}

// The point with the active variables on their bounds and the free ones
// solved for with the active rows as equalities:
//   [Q_FF  −A_RFᵀ] [x_F]   [−c_F − Q_FA·x_A]
//   [A_RF    0   ] [y_R] = [t − A_RA·x_A    ],
// one Cholesky of Q_FF refined against the unshifted system. x_F may break
// its bounds; nothing when Q_FF cannot be factored. Only rows independent on
// the free variables enter the system; the others' multipliers are not
// determined, so `y` (the iterate's) stays for them, and with them for every
// row where no variable is free.
std::optional<ReducedAnswer> solve_on(const ReducedProgram& p,
                                      const ActiveSet& s, const VectorXd& y) {
  const Index n = p.c.size(), m = p.A.rows();
  std::vector<Index> free, rows;
  VectorXd x = VectorXd::Zero(n), target(m);
  for (Index i = 0; i < n; ++i) {
    const Side side = s.variables[static_cast<std::size_t>(i)];
    if (side == Side::none) free.push_back(i);
    if (side == Side::lower) x[i] = p.lower[i];
    if (side == Side::upper) x[i] = p.upper[i];
  }
  for (Index k = 0; k < m; ++k) {
    const Side side = s.rows[static_cast<std::size_t>(k)];
    if (side == Side::none) continue;
    target[static_cast<Index>(rows.size())] =
        side == Side::lower ? p.rowLower[k] : p.rowUpper[k];
    rows.push_back(k);
  }
  const auto nf = static_cast<Index>(free.size());
  const VectorXd gradient = p.Q * x + p.c;
  const std::vector<Index> kept = independent_rows(p.A(rows, free));
  // The left-out rows' part of the gradient, with their multipliers fixed.
  ReducedAnswer answer{x, VectorXd::Zero(m), VectorXd::Zero(n)};
  for (Index k : rows) answer.y[k] = y[k];
  std::vector<Index> systemRows;
  for (Index a : kept) {
    const Index k = rows[static_cast<std::size_t>(a)];
    systemRows.push_back(k);
    answer.y[k] = 0.0;
  }
  const auto mr = static_cast<Index>(systemRows.size());
  const Eigen::MatrixXd arf = p.A(systemRows, free);
  const VectorXd rx = (p.A.transpose() * answer.y - gradient)(free);
  VectorXd ry(mr);
  for (Index a = 0; a < mr; ++a) {
    ry[a] = target[kept[static_cast<std::size_t>(a)]] -
            p.A.row(systemRows[static_cast<std::size_t>(a)]).dot(x);
  }
  NewtonSystem system;
  if (!system.factor_block(p.Q, free, arf)) return std::nullopt;
  // Q_FF·x_F as Q·(x_F in place, 0 elsewhere): no copy of Q_FF is kept.
  VectorXd spread = VectorXd::Zero(n);
  VectorXd xf = VectorXd::Zero(nf), yr = VectorXd::Zero(mr);
  for (int step = 0; step < kRefinementSteps; ++step) {
    VectorXd dx, dy;
    spread(free) = xf;
    const VectorXd qx = (p.Q * spread)(free);
    system.solve(rx - qx + arf.transpose() * yr, ry - arf * xf, dx, dy);
    xf += dx;
    yr += dy;
  }
  answer.x(free) = xf;
  for (Index a = 0; a < mr; ++a) {
    answer.y[systemRows[static_cast<std::size_t>(a)]] = yr[a];
  }
  answer.z = p.Q * answer.x + p.c - p.A.transpose() * answer.y;
  answer.z(free).setZero();
  return answer;
}

// Moves what the answer breaks, as an active-set step would: a free
// variable or an inactive row past a bound onto it, and an active one whose
// multiplier has the wrong sign off it. False when nothing moved.
bool correct(const ReducedProgram& p, const ReducedAnswer& a, ActiveSet& s) {
  bool moved = false;
  auto check = [&](Side& side, double value, double lo, double hi,
                   double multiplier) {
    const Side before = side;
    if (side == Side::none) {
      if (value < lo - kPolishSlack * (1.0 + std::abs(lo))) side = Side::lower;
      if (value > hi + kPolishSlack * (1.0 + std::abs(hi))) side = Side::upper;
    } else if (lo != hi) {
      if (side == Side::lower && multiplier < -kPolishSlack) side = Side::none;
      if (side == Side::upper && multiplier > kPolishSlack) side = Side::none;
    }
    moved = moved || side != before;
  };
  for (Index i = 0; i < p.c.size(); ++i) {
    check(s.variables[static_cast<std::size_t>(i)], a.x[i], p.lower[i],
          p.upper[i], a.z[i]);
  }
  const VectorXd rows = p.A * a.x;
  for (Index k = p.equalityCount; k < p.A.rows(); ++k) {
    check(s.rows[static_cast<std::size_t>(k)], rows[k], p.rowLower[k],
          p.rowUpper[k], a.y[k]);
  }
  return moved;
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
  ActiveSet active = guess(p, point);
  std::optional<ReducedAnswer> answer;
  for (int round = 0; round < kPolishRounds; ++round) {
    answer = solve_on(p, active, point.y);
    if (!answer || !correct(p, *answer, active)) break;
  }
  if (!answer) return std::nullopt;
  answer->x = answer->x.cwiseMax(p.lower).cwiseMin(p.upper);
  return answer;
}

}  // namespace kelvra::qp::detail
