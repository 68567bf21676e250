#include "qp/polish.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "linalg/cholesky.hpp"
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
// A round keeps the last round's factor while it has fewer than one row
// (a pinned variable or an active row) per this many variables: the rows
// cost 2n² each to bring in, a new factorisation n³/3.
constexpr std::size_t kRowsPerVariable = 6;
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

// A row's only entry among the columns left, from this fraction of the
// matrix's largest entry, settles the row as independent without the QR.
constexpr double kPeelPivot = 1e-3;

// The active rows, as positions into `rows`, that are independent on the
// free variables: at a degenerate vertex (a binding turnover limit leaves an
// untouched asset with x, t and both its rows at zero) more rows bind than
// the free variables can meet, and the rest would make the rows' Schur
// complement singular. Rows with one entry among the columns left are taken
// first, their columns then left out of the others (a block-triangular
// order: such a row is independent of the rest, and a row left with no
// entry is a combination of those taken); the QR sees only what remains,
// at those vertices a few rows instead of one per asset.
std::vector<Index> independent_rows(const Eigen::MatrixXd& arf) {
  std::vector<Index> kept;
  if (arf.size() == 0) return kept;
  const Index rows = arf.rows(), cols = arf.cols();
  const double largest = arf.cwiseAbs().maxCoeff();
  std::vector<Index> count(static_cast<std::size_t>(rows), 0);
  std::vector<std::vector<Index>> byColumn(static_cast<std::size_t>(cols));
  for (Index j = 0; j < cols; ++j) {
    for (Index i = 0; i < rows; ++i) {
      if (arf(i, j) == 0.0) continue;
      ++count[static_cast<std::size_t>(i)];
      byColumn[static_cast<std::size_t>(j)].push_back(i);
    }
  }
  std::vector<char> taken(static_cast<std::size_t>(rows), 0);
  std::vector<char> columnLeft(static_cast<std::size_t>(cols), 1);
  std::vector<Index> singles;
  for (Index i = 0; i < rows; ++i) {
    if (count[static_cast<std::size_t>(i)] == 1) singles.push_back(i);
  }
  while (!singles.empty()) {
    const Index i = singles.back();
    singles.pop_back();
    if (taken[static_cast<std::size_t>(i)] ||
        count[static_cast<std::size_t>(i)] != 1) {
      continue;
    }
    Index j = 0;
    while (!columnLeft[static_cast<std::size_t>(j)] || arf(i, j) == 0.0) ++j;
    if (std::abs(arf(i, j)) < kPeelPivot * largest) continue;
    taken[static_cast<std::size_t>(i)] = 1;
    kept.push_back(i);
    columnLeft[static_cast<std::size_t>(j)] = 0;
    for (Index other : byColumn[static_cast<std::size_t>(j)]) {
      if (--count[static_cast<std::size_t>(other)] == 1) {
        singles.push_back(other);
      }
    }
  }
  std::vector<Index> coreColumns, coreRows;
  for (Index j = 0; j < cols; ++j) {
    if (columnLeft[static_cast<std::size_t>(j)]) coreColumns.push_back(j);
  }
  // The QR's pivots count as zero relative to the whole matrix's largest
  // row, not the remainder's: a row of rounding left over is dropped here.
  const double largestRow = arf.rowwise().norm().maxCoeff();
  for (Index i = 0; i < rows; ++i) {
    if (taken[static_cast<std::size_t>(i)] ||
        count[static_cast<std::size_t>(i)] == 0) {
      continue;
    }
    if (arf.row(i)(coreColumns).norm() > kDependenceTolerance * largestRow) {
      coreRows.push_back(i);
    }
  }
  if (!coreRows.empty()) {
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(
        arf(coreRows, coreColumns).transpose());
    qr.setThreshold(kDependenceTolerance);
    const auto& order = qr.colsPermutation().indices();
    for (Index a = 0; a < qr.rank(); ++a) {
      kept.push_back(coreRows[static_cast<std::size_t>(order[a])]);
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// The positions in S of its variables that are not pinned.
std::vector<Index> free_positions(const std::vector<Index>& vars,
                                  const std::vector<Index>& pinned) {
  std::vector<Index> positions;
  for (std::size_t a = 0, k = 0; a < vars.size(); ++a) {
    if (k < pinned.size() && pinned[k] == static_cast<Index>(a)) {
      ++k;
    } else {
      positions.push_back(static_cast<Index>(a));
    }
  }
  return positions;
}

// A free variable without curvature (Q's row zero) that one active row with
// at most one other free variable settles: x_j = (rest − a_i·x_i)/a_j. Such
// rows (x_i − t_i ≤ b bounding an auxiliary t_i) are as many as the
// variables; substituted out, they leave Q on the other free variables and
// the few rows that remain instead of a system twice the size.
struct Substitution {
  Index row;       // the row, in the reduced program
  Index variable;  // j
  Index partner;   // i, or −1 when the row has no other free variable
  double coefficient, partnerCoefficient;  // a_j, a_i
  double rest;  // the row's side less its bound variables' part
};

// A pivot a_j below this fraction of the row's other free entry is left to
// the general system.
constexpr double kSubstitutionPivot = 1e-3;

// Variables whose row and column of Q are zero, read from Q's lower
// triangle alone (the presolve may have lent its upper one).
std::vector<char> flat_variables(const ReducedProgram& p) {
  const Index n = p.c.size();
  std::vector<char> flat(static_cast<std::size_t>(n));
  for (Index j = 0; j < n; ++j) {
    flat[static_cast<std::size_t>(j)] =
        (p.Q.col(j).tail(n - j).array() == 0.0).all() &&
        (p.Q.row(j).head(j).array() == 0.0).all();
  }
  return flat;
}

// The substitutions of the active rows `rows` (sides `target`, by position)
// on the variables `free`, bound values in `bounds` (0 on the free ones).
// A variable goes at most once, and never in a row whose other variable has
// gone, so that each substituted value depends on kept variables alone.
std::vector<Substitution> substitutions(const ReducedProgram& p,
                                        const std::vector<char>& flat,
                                        const std::vector<Index>& free,
                                        const std::vector<Index>& rows,
                                        const VectorXd& target,
                                        const VectorXd& bounds) {
  enum Role : char { kept, substituted, partner };
  std::vector<Role> role(static_cast<std::size_t>(p.c.size()), kept);
  std::vector<Substitution> out;
  for (std::size_t a = 0; a < rows.size(); ++a) {
    const Index k = rows[a];
    Index found[3];
    int count = 0;
    for (Index j : free) {
      if (p.A(k, j) == 0.0) continue;
      found[count++] = j;
      if (count == 3) break;
    }
    if (count == 0 || count == 3) continue;
    for (int c = 0; c < count; ++c) {
      const Index j = found[c];
      const Index i = count == 2 ? found[1 - c] : -1;
      const double aj = p.A(k, j), ai = i < 0 ? 0.0 : p.A(k, i);
      if (!flat[static_cast<std::size_t>(j)] ||
          role[static_cast<std::size_t>(j)] != kept ||
          (i >= 0 && role[static_cast<std::size_t>(i)] == substituted) ||
          std::abs(aj) < kSubstitutionPivot * std::abs(ai)) {
        continue;
      }
      role[static_cast<std::size_t>(j)] = substituted;
      if (i >= 0) role[static_cast<std::size_t>(i)] = partner;
      out.push_back({k, j, i, aj, ai,
                     target[static_cast<Index>(a)] - p.A.row(k).dot(bounds)});
      break;
    }
  }
  return out;
}

// The equality system of the clean-up on the variables `vars`:
//   Q_vv·xs − Aᵀ·yr = rx,  A·xs = ry,
// refined against Q unshifted. A row of A with one entry (from kPeelPivot
// of A's largest) settles its variable, x = side / a, and its multiplier
// then follows from that variable's stationarity (no other such row has an
// entry there, the rows being independent): at a degenerate vertex of
// per-asset rows these are one per untouched asset, and the factorisation
// and the rows' Schur complement are those of the rest. False when that
// system cannot be factored.
bool solve_pinning(const ReducedProgram& p, const std::vector<Index>& vars,
                   const Eigen::MatrixXd& A, const VectorXd& ry,
                   const VectorXd& rx, VectorXd& xs, VectorXd& yr) {
  const Index n = p.c.size(), mr = A.rows();
  const auto nv = static_cast<Index>(vars.size());
  const double largest = A.size() == 0 ? 0.0 : A.cwiseAbs().maxCoeff();
  std::vector<Index> pinAt(static_cast<std::size_t>(mr), -1);
  std::vector<char> pinned(static_cast<std::size_t>(nv), 0);
  for (Index r = 0; r < mr; ++r) {
    Index at = -1, entries = 0;
    for (Index j = 0; j < nv && entries < 2; ++j) {
      if (A(r, j) == 0.0) continue;
      at = j;
      ++entries;
    }
    if (entries != 1 || std::abs(A(r, at)) < kPeelPivot * largest ||
        pinned[static_cast<std::size_t>(at)]) {
      continue;
    }
    pinAt[static_cast<std::size_t>(r)] = at;
    pinned[static_cast<std::size_t>(at)] = 1;
  }
  std::vector<Index> rows, positions, systemVars;
  xs = VectorXd::Zero(nv);
  for (Index r = 0; r < mr; ++r) {
    const Index at = pinAt[static_cast<std::size_t>(r)];
    if (at < 0) {
      rows.push_back(r);
    } else {
      xs[at] = ry[r] / A(r, at);
    }
  }
  for (Index j = 0; j < nv; ++j) {
    if (pinned[static_cast<std::size_t>(j)]) continue;
    positions.push_back(j);
    systemVars.push_back(vars[static_cast<std::size_t>(j)]);
  }
  const Eigen::MatrixXd as = A(rows, positions);
  const VectorXd rs = VectorXd(ry(rows)) - A(rows, Eigen::all) * xs;
  const VectorXd rxs = rx(positions);
  NewtonSystem system;
  if (!system.factor_block(p.Q, systemVars, as)) return false;
  VectorXd spread = VectorXd::Zero(n);
  spread(vars) = xs;
  VectorXd x = VectorXd::Zero(static_cast<Index>(positions.size()));
  VectorXd y = VectorXd::Zero(static_cast<Index>(rows.size()));
  for (int step = 0; step < kRefinementSteps; ++step) {
    VectorXd dx, dy;
    spread(systemVars) = x;
    const VectorXd qx = linalg::symmetric_times(p.Q, spread)(systemVars);
    system.solve(rxs - qx + as.transpose() * y, rs - as * x, dx, dy);
    x += dx;
    y += dy;
  }
  xs(positions) = x;
  yr = VectorXd::Zero(mr);
  yr(rows) = y;
  if (rows.size() == static_cast<std::size_t>(mr)) return true;
  spread(systemVars) = x;
  const VectorXd stationary =
      VectorXd(linalg::symmetric_times(p.Q, spread)(vars)) - rx -
      A.transpose() * yr;
  for (Index r = 0; r < mr; ++r) {
    const Index at = pinAt[static_cast<std::size_t>(r)];
    if (at >= 0) yr[r] = stationary[at] / A(r, at);
  }
  return true;
}

// solve_on's system with the substitutions made: Q on the kept free
// variables, the other active rows with each substituted variable's column
// folded into its partner's. The substituted rows' multipliers follow from
// their variables' stationarity, c_j = Σ_k a_kj·y_k, which no other
// substituted row enters.
std::optional<ReducedAnswer> solve_substituted(
    const ReducedProgram& p, const std::vector<Index>& free,
    const std::vector<Index>& rows, const VectorXd& target, const VectorXd& x,
    const VectorXd& y, const std::vector<Substitution>& subs) {
  const Index n = p.c.size(), m = p.A.rows();
  std::vector<char> gone(static_cast<std::size_t>(n), 0),
      settled(static_cast<std::size_t>(m), 0);
  for (const Substitution& s : subs) {
    gone[static_cast<std::size_t>(s.variable)] = 1;
    settled[static_cast<std::size_t>(s.row)] = 1;
  }
  std::vector<Index> vars, left;  // kept free variables; the other rows
  VectorXd leftTarget(static_cast<Index>(rows.size()));
  for (Index i : free) {
    if (!gone[static_cast<std::size_t>(i)]) vars.push_back(i);
  }
  for (std::size_t a = 0; a < rows.size(); ++a) {
    if (settled[static_cast<std::size_t>(rows[a])]) continue;
    leftTarget[static_cast<Index>(left.size())] = target[static_cast<Index>(a)];
    left.push_back(rows[a]);
  }
  // The remaining rows over every variable, substituted, and their sides.
  const auto ml = static_cast<Index>(left.size());
  Eigen::MatrixXd folded = p.A(left, Eigen::all);
  VectorXd side = leftTarget.head(ml) - folded * x;
  for (const Substitution& s : subs) {
    for (Index r = 0; r < ml; ++r) {
      const double a = folded(r, s.variable);
      if (a == 0.0) continue;
      if (s.partner >= 0)
        folded(r, s.partner) -= a * s.partnerCoefficient / s.coefficient;
      side[r] -= a * s.rest / s.coefficient;
      folded(r, s.variable) = 0.0;
    }
  }
  VectorXd gradient = linalg::symmetric_times(p.Q, x) + p.c;
  for (const Substitution& s : subs) {
    if (s.partner >= 0)
      gradient[s.partner] -=
          gradient[s.variable] * s.partnerCoefficient / s.coefficient;
  }
  const Eigen::MatrixXd onVars = folded(Eigen::all, vars);
  const std::vector<Index> kept = independent_rows(onVars);
  ReducedAnswer answer{x, VectorXd::Zero(m), VectorXd::Zero(n)};
  VectorXd fixedY = VectorXd::Zero(ml);
  for (Index r = 0; r < ml; ++r)
    fixedY[r] = y[left[static_cast<std::size_t>(r)]];
  for (Index a : kept) fixedY[a] = 0.0;
  const auto mr = static_cast<Index>(kept.size());
  const Eigen::MatrixXd ars = onVars(kept, Eigen::all);
  const VectorXd rx = onVars.transpose() * fixedY - gradient(vars);
  VectorXd xs, yr;
  if (!solve_pinning(p, vars, ars, side(kept), rx, xs, yr)) return std::nullopt;
  answer.x(vars) = xs;
  for (const Substitution& s : subs) {
    const double other =
        s.partner < 0 ? 0.0 : s.partnerCoefficient * answer.x[s.partner];
    answer.x[s.variable] = (s.rest - other) / s.coefficient;
  }
  for (Index r = 0; r < ml; ++r)
    answer.y[left[static_cast<std::size_t>(r)]] = fixedY[r];
  for (Index a = 0; a < mr; ++a)
    answer
        .y[left[static_cast<std::size_t>(kept[static_cast<std::size_t>(a)])]] =
        yr[a];
  for (const Substitution& s : subs) {
    answer.y[s.row] =
        (p.c[s.variable] - p.A.col(s.variable).dot(answer.y)) / s.coefficient;
  }
  answer.z =
      linalg::symmetric_times(p.Q, answer.x) + p.c - p.A.transpose() * answer.y;
  answer.z(free).setZero();
  return answer;
}

// The factor of one round's Q_SS, for the next round: when that round only
// puts free variables onto bounds, it pins them with rows of its own on the
// same factor instead of factoring a smaller block anew.
struct Factored {
  std::vector<Index> variables;  // S, ascending
  NewtonSystem system;
  bool ready = false;
};

// The point with the active variables on their bounds and the free ones
// solved for with the active rows as equalities:
//   [Q_FF  −A_RFᵀ] [x_F]   [−c_F − Q_FA·x_A]
//   [A_RF    0   ] [y_R] = [t − A_RA·x_A    ],
// one Cholesky of Q_FF refined against the unshifted system. x_F may break
// its bounds; nothing when Q_FF cannot be factored. Only rows independent on
// the free variables enter the system; the others' multipliers are not
// determined, so `y` (the iterate's) stays for them, and with them for every
// row where no variable is free. With a factor from the last round whose
// variables S hold every free one, the system is Q_SS's instead, with a row
// xᵢ = bound for each variable of S that is not free: no new factorisation.
// When active rows settle variables without curvature (`flat`), those are
// substituted out first (solve_substituted) and no factor is kept.
std::optional<ReducedAnswer> solve_on(const ReducedProgram& p,
                                      const ActiveSet& s, const VectorXd& y,
                                      const std::vector<char>& flat,
                                      Factored& f) {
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
  const std::vector<Substitution> subs =
      substitutions(p, flat, free, rows, target, x);
  if (!subs.empty()) {
    f.ready = false;
    return solve_substituted(p, free, rows, target, x, y, subs);
  }
  // The system's variables S: the free ones, or the last round's when they
  // hold every free one; those of S not free are pinned to their bounds.
  const std::size_t pins = f.variables.size() - free.size();
  const bool reuse =
      f.ready && pins <= f.variables.size() &&
      kRowsPerVariable * (pins + rows.size()) < f.variables.size() &&
      std::includes(f.variables.begin(), f.variables.end(), free.begin(),
                    free.end());
  if (!reuse) f.variables = free;
  const std::vector<Index>& vars = f.variables;
  std::vector<Index> pinned;  // positions in S
  for (std::size_t a = 0, j = 0; a < vars.size(); ++a) {
    if (j < free.size() && free[j] == vars[a]) {
      ++j;
    } else {
      pinned.push_back(static_cast<Index>(a));
    }
  }
  VectorXd outside = x;  // the bound values of the variables outside S
  outside(vars).setZero();
  const VectorXd gradient = linalg::symmetric_times(p.Q, outside) + p.c;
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
  const auto mp = static_cast<Index>(pinned.size());
  const auto nv = static_cast<Index>(vars.size());
  Eigen::MatrixXd ars = Eigen::MatrixXd::Zero(mr + mp, nv);
  ars.topRows(mr) = p.A(systemRows, vars);
  VectorXd ry(mr + mp);
  for (Index a = 0; a < mr; ++a) {
    ry[a] = target[kept[static_cast<std::size_t>(a)]] -
            p.A.row(systemRows[static_cast<std::size_t>(a)]).dot(outside);
  }
  for (Index k = 0; k < mp; ++k) {
    const Index a = pinned[static_cast<std::size_t>(k)];
    ars(mr + k, a) = 1.0;
    ry[mr + k] = x[vars[static_cast<std::size_t>(a)]];
  }
  const VectorXd rx = (p.A.transpose() * answer.y - gradient)(vars);
  f.ready = reuse ? f.system.replace_rows(ars)
                  : f.system.factor_block(p.Q, vars, ars);
  if (!f.ready) return std::nullopt;
  // Q_SS·x_S as Q·(x_S in place, 0 elsewhere): no copy of Q_SS kept.
  VectorXd spread = VectorXd::Zero(n);
  VectorXd xs = VectorXd::Zero(nv), yr = VectorXd::Zero(mr + mp);
  for (int step = 0; step < kRefinementSteps; ++step) {
    VectorXd dx, dy;
    spread(vars) = xs;
    const VectorXd qx = linalg::symmetric_times(p.Q, spread)(vars);
    f.system.solve(rx - qx + ars.transpose() * yr, ry - ars * xs, dx, dy);
    xs += dx;
    yr += dy;
  }
  answer.x(free) = xs(free_positions(vars, pinned));
  for (Index a = 0; a < mr; ++a) {
    answer.y[systemRows[static_cast<std::size_t>(a)]] = yr[a];
  }
  answer.z =
      linalg::symmetric_times(p.Q, answer.x) + p.c - p.A.transpose() * answer.y;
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
  Factored factored;
  const std::vector<char> flat = flat_variables(p);
  for (int round = 0; round < kPolishRounds; ++round) {
    answer = solve_on(p, active, point.y, flat, factored);
    if (!answer || !correct(p, *answer, active)) break;
  }
  if (!answer) return std::nullopt;
  answer->x = answer->x.cwiseMax(p.lower).cwiseMin(p.upper);
  return answer;
}

}  // namespace kelvra::qp::detail
