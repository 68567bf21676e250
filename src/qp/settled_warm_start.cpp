#include "qp/settled_warm_start.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "linalg/cholesky.hpp"
#include "qp/support_product.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// A multiplier of the wrong sign smaller than this, relative to the
// gradient's size, is rounding at a degenerate side.
constexpr double kSignRounding = 1e-12;
// Sets tried from the warm one, each from the last one's violations and
// wrong-signed multipliers, before the dual method takes over. A node of a
// branch and bound, one bound away from its parent's optimum, settles in up
// to ten or so, each round a factorisation of its few free variables.
constexpr int kRounds = 32;
// Past this many rounds, the rounds' factorisations (f³ each, f free) stop
// once they add up to an eighth of one of n×n, the least of the dual
// method's work: a set far off on a large free block is the dual method's,
// as it was before the longer runs.
constexpr int kRoundsBeforeBudget = 4;

ActiveSide side_at(const std::vector<ActiveSide>& sides, Index i) {
  return sides.empty() ? ActiveSide::none : sides[static_cast<std::size_t>(i)];
}

bool outside(double value, double lo, double hi, double feasibility) {
  return value < lo - feasibility * (1.0 + std::abs(lo)) ||
         value > hi + feasibility * (1.0 + std::abs(hi));
}

// One change of a set: a side held or let go.
struct Change {
  bool row = false;
  Index index = -1;
  ActiveSide side = ActiveSide::none;
  double score = 0.0;  // a violation, or a wrong sign relative to the size
};

// The point with `warm` held, when it is the optimum. When it is not, `next`
// becomes the set its violations and wrong-signed multipliers point to: the
// violated sides added, the wrong-signed ones let go, or with `oneChange`
// only the worst of them (the most violated side, else the most wrong sign);
// left empty when the set leaves the point undetermined.
std::optional<DualAnswer> try_warm_set(const QuadraticProgram& p,
                                       const ActiveSet& warm,
                                       double feasibility, bool oneChange,
                                       ActiveSet& next, double& work) {
  next = ActiveSet{};
  Change violated, wrong;
  const auto note = [](Change& worst, bool row, Index i, ActiveSide side,
                       double score) {
    if (score > worst.score) worst = {row, i, side, score};
  };
  const Index n = p.variableCount(), m = p.rowCount();
  DualAnswer out;
  out.status = Status::optimal;
  out.x = VectorXd::Zero(n);
  out.active.bounds.assign(static_cast<std::size_t>(n), ActiveSide::none);
  out.active.rows.assign(static_cast<std::size_t>(m), ActiveSide::none);
  std::vector<Index> free, held;
  for (Index i = 0; i < n; ++i) {
    const double lo = p.lower[i], hi = p.upper[i];
    if (!(lo <= hi)) return std::nullopt;  // the dual method says why
    ActiveSide side = side_at(warm.bounds, i);
    if (lo == hi) side = ActiveSide::lower;
    if (side == ActiveSide::lower && std::isfinite(lo)) {
      out.x[i] = lo;
    } else if (side == ActiveSide::upper && std::isfinite(hi)) {
      out.x[i] = hi;
    } else {
      free.push_back(i);
      continue;
    }
    held.push_back(i);
    out.active.bounds[static_cast<std::size_t>(i)] = side;
  }
  std::vector<Index> rows;
  VectorXd sides(m);
  for (Index k = 0; k < m; ++k) {
    const double lo = p.rowLower[k], hi = p.rowUpper[k];
    ActiveSide side = side_at(warm.rows, k);
    if (lo == hi) side = ActiveSide::lower;
    if (side == ActiveSide::lower && std::isfinite(lo)) {
      sides[static_cast<Index>(rows.size())] = lo;
    } else if (side == ActiveSide::upper && std::isfinite(hi)) {
      sides[static_cast<Index>(rows.size())] = hi;
    } else {
      continue;
    }
    rows.push_back(k);
    out.active.rows[static_cast<std::size_t>(k)] = side;
  }
  const auto f = static_cast<Index>(free.size());
  const auto w = static_cast<Index>(rows.size());
  if (f == 0 || w > f) return std::nullopt;
  work +=
      static_cast<double>(f) * static_cast<double>(f) * static_cast<double>(f);
  // With the held variables at their sides, the free ones solve
  //   Q_FF·x_F − A_WFᵀ·y = −c_F − Q_FH·x_H,   A_WF·x_F = b_W − A_WH·x_H,
  // through Q_FF's Cholesky factor and the rows' Schur complement.
  MatrixXd qff(f, f), awf(w, f);
  VectorXd rhs(f), b(w);
  for (Index a = 0; a < f; ++a) {
    const Index i = free[static_cast<std::size_t>(a)];
    for (Index c = 0; c < f; ++c)
      qff(c, a) = p.Q(free[static_cast<std::size_t>(c)], i);
    double fixedPart = 0.0;
    for (Index h : held)
      if (out.x[h] != 0.0) fixedPart += p.Q(i, h) * out.x[h];
    rhs[a] = -p.c[i] - fixedPart;
  }
  for (Index r = 0; r < w; ++r) {
    const Index k = rows[static_cast<std::size_t>(r)];
    double fixedPart = 0.0;
    for (Index h : held) fixedPart += p.A(k, h) * out.x[h];
    b[r] = sides[r] - fixedPart;
    for (Index a = 0; a < f; ++a)
      awf(r, a) = p.A(k, free[static_cast<std::size_t>(a)]);
  }
  if (!linalg::cholesky_in_place(qff)) return std::nullopt;
  const MatrixXd& factor = qff;
  const auto l = factor.triangularView<Eigen::Lower>();
  // In place and a column at a time: Eigen's blocked solve for a matrix
  // right side packs the whole factor on every call.
  const auto solve = [&](auto&& v) {
    l.solveInPlace(v);
    l.transpose().solveInPlace(v);
  };
  VectorXd unconstrained = rhs;
  solve(unconstrained);
  VectorXd y = VectorXd::Zero(w);
  VectorXd xf = unconstrained;
  if (w > 0) {
    MatrixXd qa = awf.transpose();
    for (Index r = 0; r < w; ++r) solve(qa.col(r));
    const Eigen::LLT<MatrixXd> sllt(awf * qa);
    if (sllt.info() != Eigen::Success) return std::nullopt;
    y = sllt.solve(b - awf * unconstrained);
    xf += qa * y;
  }
  for (Index a = 0; a < f; ++a)
    out.x[free[static_cast<std::size_t>(a)]] = xf[a];
  // Every other side met, every multiplier of its side's sign; where not,
  // the next set to try.
  next = out.active;
  bool settled = true;
  for (Index a = 0; a < f; ++a) {
    const Index i = free[static_cast<std::size_t>(a)];
    if (outside(out.x[i], p.lower[i], p.upper[i], feasibility)) {
      settled = false;
      const bool below = out.x[i] < p.lower[i];
      next.bounds[static_cast<std::size_t>(i)] =
          below ? ActiveSide::lower : ActiveSide::upper;
      const double edge = below ? p.lower[i] : p.upper[i];
      note(violated, false, i, next.bounds[static_cast<std::size_t>(i)],
           std::abs(out.x[i] - edge) / (1.0 + std::abs(edge)));
    }
  }
  out.rowMultipliers = VectorXd::Zero(m);
  for (Index r = 0; r < w; ++r)
    out.rowMultipliers[rows[static_cast<std::size_t>(r)]] = y[r];
  VectorXd gradient = support_product(p.Q, out.x) + p.c;
  const double size = std::max(gradient.lpNorm<Eigen::Infinity>(),
                               p.c.lpNorm<Eigen::Infinity>());
  if (m > 0) {
    const VectorXd ax = p.A * out.x;
    for (Index k = 0; k < m; ++k) {
      const ActiveSide side = out.active.rows[static_cast<std::size_t>(k)];
      if (side == ActiveSide::none &&
          outside(ax[k], p.rowLower[k], p.rowUpper[k], feasibility)) {
        settled = false;
        const bool below = ax[k] < p.rowLower[k];
        next.rows[static_cast<std::size_t>(k)] =
            below ? ActiveSide::lower : ActiveSide::upper;
        const double edge = below ? p.rowLower[k] : p.rowUpper[k];
        note(violated, true, k, next.rows[static_cast<std::size_t>(k)],
             std::abs(ax[k] - edge) / (1.0 + std::abs(edge)));
      }
    }
    gradient -= p.A.transpose() * out.rowMultipliers;
  }
  // How far a multiplier is against its side, relative to the gradient's
  // size (0 for an equality).
  const auto against = [&](ActiveSide side, bool equality, double multiplier) {
    if (equality) return 0.0;
    return (side == ActiveSide::lower ? -multiplier : multiplier) /
           std::max(size, std::numeric_limits<double>::min());
  };
  for (Index r = 0; r < w; ++r) {
    const Index k = rows[static_cast<std::size_t>(r)];
    const double a = against(out.active.rows[static_cast<std::size_t>(k)],
                             p.rowLower[k] == p.rowUpper[k], y[r]);
    if (a > kSignRounding) {
      settled = false;
      next.rows[static_cast<std::size_t>(k)] = ActiveSide::none;
      note(wrong, true, k, ActiveSide::none, a);
    }
  }
  out.boundMultipliers = VectorXd::Zero(n);
  for (Index h : held) {
    const double a = against(out.active.bounds[static_cast<std::size_t>(h)],
                             p.lower[h] == p.upper[h], gradient[h]);
    if (a > kSignRounding) {
      settled = false;
      next.bounds[static_cast<std::size_t>(h)] = ActiveSide::none;
      note(wrong, false, h, ActiveSide::none, a);
    }
    out.boundMultipliers[h] = gradient[h];
  }
  if (settled) return out;
  const Change& c = violated.index >= 0 ? violated : wrong;
  if (oneChange && c.index >= 0) {
    next = out.active;
    (c.row ? next.rows : next.bounds)[static_cast<std::size_t>(c.index)] =
        c.side;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DualAnswer> settled_warm_start(const QuadraticProgram& p,
                                             const ActiveSet& warm,
                                             double feasibility) {
  ActiveSet held = warm, next;
  std::vector<ActiveSet> tried;
  bool oneChange = false;
  const auto n = static_cast<double>(p.variableCount());
  double work = 0.0;
  for (int round = 0; round < kRounds; ++round) {
    if (round >= kRoundsBeforeBudget && 8 * work >= n * n * n)
      return std::nullopt;
    if (auto answer = try_warm_set(p, held, feasibility, oneChange, next, work))
      return answer;
    if (next.bounds.empty()) return std::nullopt;
    tried.push_back(std::move(held));
    const bool again =
        std::any_of(tried.begin(), tried.end(), [&](const ActiveSet& s) {
          return s.bounds == next.bounds && s.rows == next.rows;
        });
    if (again && oneChange) return std::nullopt;
    if (again) {
      // Every change at once cycles: one change a round from here.
      oneChange = true;
      held = tried.back();
      continue;
    }
    held = std::move(next);
  }
  return std::nullopt;
}

}  // namespace kelvra::qp::detail
