#include "qp/factor_polish.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qp/factor_newton.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Re-solves after moving the variables the last one pushed past a bound
// or across x⁰ onto it; two or three passes settle.
constexpr int kPasses = 12;
// A variable held at x⁰ is let go when its stationarity needs a subgradient
// of |·| beyond ±(1 + this): below it the measure's kink counts the excess
// as less than 1e-10 of ν.
constexpr double kKinkExcess = 1e-10;

double max_norm(const VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff();
}

// A constraint binds when its distance, relative to the size of what it
// bounds, is smaller than its multiplier relative to the gradient's size:
// at an interior-point answer one of the two is about μ over the other.
bool binds(double distance, double size, double multiplier, double gradient) {
  return multiplier != 0 && distance * gradient < std::abs(multiplier) * size;
}

enum class Place : char { free, lower, upper, centre };

// Where each variable is held, the rows taken as equalities (with the side
// they hold at), and whether the ‖x − x⁰‖₁ limit binds, with the sign of
// each free variable's move.
struct Active {
  std::vector<Place> place;
  std::vector<Index> rows;
  std::vector<double> sides;
  bool limitBinds = false;
  VectorXd signs;
};

double held_value(const FactorQuadraticProgram& p, Index i, Place place,
                  double x) {
  switch (place) {
    case Place::lower:
      return p.lower[i];
    case Place::upper:
      return p.upper[i];
    case Place::centre:
      return p.l1Centre[i];
    case Place::free:
      break;
  }
  return x;
}

Active classify(const FactorQuadraticProgram& program,
                const LiftedProgram& lifted, const FactorInteriorPoint& point,
                const FactorAnswer& answer) {
  const Index n = program.variableCount();
  const VectorXd& x = answer.x;
  const VectorXd gradient = factor_times(program, x) + program.c;
  const double gScale = std::max(max_norm(gradient), 1e-300);
  const double xScale = std::max(max_norm(x), 1e-300);
  const double nu = answer.l1Multiplier;
  Active a;
  a.limitBinds = program.hasL1Limit() && nu > 0 &&
                 binds(program.l1Limit - (x - program.l1Centre).lpNorm<1>(),
                       1.0 + program.l1Limit, nu, gScale);
  // A variable sits at x⁰ when both its rows t ≥ ±(x − x⁰) bind, their
  // slacks measured against the largest move, their multipliers against ν.
  const auto sideCount = static_cast<Index>(lifted.sideRow.size());
  const double moveScale =
      a.limitBinds ? std::max(max_norm(x - program.l1Centre), 1e-300) : 1.0;
  const auto at_centre = [&](Index i) {
    const double move = x[i] - program.l1Centre[i];
    const double t = point.v[lifted.n + i];
    return binds(t - move, moveScale, point.lambda[sideCount + i], nu) &&
           binds(t + move, moveScale,
                 point.lambda[sideCount + lifted.pairs + i], nu);
  };
  a.place.assign(static_cast<std::size_t>(n), Place::free);
  if (a.limitBinds) a.signs = VectorXd::Zero(n);
  for (Index i = 0; i < n; ++i) {
    const double z = answer.boundMultipliers[i];
    Place& place = a.place[static_cast<std::size_t>(i)];
    if (z > 0 && binds(x[i] - program.lower[i], xScale, z, gScale)) {
      place = Place::lower;
    } else if (z < 0 && binds(program.upper[i] - x[i], xScale, z, gScale)) {
      place = Place::upper;
    } else if (a.limitBinds && at_centre(i)) {
      place = Place::centre;
    } else if (a.limitBinds) {
      a.signs[i] = x[i] >= program.l1Centre[i] ? 1.0 : -1.0;
    }
  }
  for (Index r = 0; r < program.rowCount(); ++r) {
    const double lo = program.rowLower[r], hi = program.rowUpper[r];
    const double y = answer.rowMultipliers[r];
    const double value = program.A.row(r).dot(x);
    const double size = program.A.row(r).cwiseAbs().dot(x.cwiseAbs()) + 1e-300;
    if (lo == hi) {
      a.rows.push_back(r);
      a.sides.push_back(lo);
    } else if (y > 0 && binds(value - lo, size, y, gScale)) {
      a.rows.push_back(r);
      a.sides.push_back(lo);
    } else if (y < 0 && binds(hi - value, size, y, gScale)) {
      a.rows.push_back(r);
      a.sides.push_back(hi);
    }
  }
  return a;
}

// minimise ½xᵀQx + cᵀx with the held variables at their values and the
// active rows (and the signed limit) as equalities:
//   [Q_ff  −Eᵀ; E  0] (x_f, y) = (−c_f − (Q·x_held)_f, e).
// A row whose variables are all held (every row, at a vertex) has its
// multiplier fixed by no equation of the free variables; the interior
// point's is kept for it.
std::optional<FactorAnswer> solve_active(const FactorQuadraticProgram& program,
                                         const LiftedProgram& lifted,
                                         const Active& a,
                                         const FactorAnswer& start) {
  const Index n = program.variableCount();
  VectorXd held = VectorXd::Zero(n);
  std::vector<Index> free;
  for (Index i = 0; i < n; ++i) {
    const Place place = a.place[static_cast<std::size_t>(i)];
    if (place == Place::free)
      free.push_back(i);
    else
      held[i] = held_value(program, i, place, start.x[i]);
  }
  const auto f = static_cast<Index>(free.size());
  std::vector<std::size_t> solved;  // a.rows' entries with a free variable
  for (std::size_t j = 0; j < a.rows.size(); ++j) {
    const Index r = a.rows[j];
    if (std::any_of(free.begin(), free.end(),
                    [&](Index i) { return program.A(r, i) != 0.0; }))
      solved.push_back(j);
  }
  const auto rowCount = static_cast<Index>(solved.size());
  const Index m = rowCount + (a.limitBinds ? 1 : 0);
  MatrixXd E(m, f);
  VectorXd e(m);
  for (Index j = 0; j < rowCount; ++j) {
    const std::size_t entry = solved[static_cast<std::size_t>(j)];
    const Index r = a.rows[entry];
    for (Index k = 0; k < f; ++k)
      E(j, k) = program.A(r, free[static_cast<std::size_t>(k)]);
    e[j] = a.sides[entry] - program.A.row(r).dot(held);
  }
  if (a.limitBinds) {
    // Σ_free sign·(x − x⁰) = τ less the held variables' moves.
    double rest = 0;
    for (Index i = 0; i < n; ++i)
      if (a.place[static_cast<std::size_t>(i)] != Place::free)
        rest += std::abs(held[i] - program.l1Centre[i]);
    double centre = 0;
    for (Index k = 0; k < f; ++k) {
      const Index i = free[static_cast<std::size_t>(k)];
      E(m - 1, k) = a.signs[i];
      centre += a.signs[i] * program.l1Centre[i];
    }
    e[m - 1] = program.l1Limit - rest + centre;
  }
  const VectorXd pushed = factor_times(program, held) + program.c;
  BlockDiagonal M;
  M.diagonal.resize(f);
  MatrixXd U(f, lifted.U.cols());
  VectorXd rhs(f);
  for (Index k = 0; k < f; ++k) {
    const Index i = free[static_cast<std::size_t>(k)];
    M.diagonal[k] = program.d[i];
    if (U.cols() > 0) U.row(k) = lifted.U.row(i);  // no rows of an n×0 U
    rhs[k] = -pushed[i];
  }
  FactorAnswer out;
  out.x = held;
  if (f == 0) {
    out.rowMultipliers = start.rowMultipliers;
    out.l1Multiplier = start.l1Multiplier;
  } else {
    FactorNewtonSystem system;
    if (!system.factor(M, U, VectorXd(), VectorXd::Ones(U.cols()), E))
      return std::nullopt;
    VectorXd xf, y;
    system.solve(rhs, e, xf, y);
    // Rows dependent on the free variables (more equalities than free
    // variables, or a row that the others' free parts span) leave y
    // undetermined by the stationarity E_fᵀy = Q_ff·x_f − rhs, and the
    // shifted solve's pick may have any sign: the one nearest the interior
    // point's multipliers keeps theirs where it can.
    const Eigen::CompleteOrthogonalDecomposition<MatrixXd> rows(E.transpose());
    if (rows.rank() < m) {
      VectorXd near(m);
      for (Index j = 0; j < rowCount; ++j)
        near[j] =
            start.rowMultipliers[a.rows[solved[static_cast<std::size_t>(j)]]];
      if (a.limitBinds) near[m - 1] = -start.l1Multiplier;
      const VectorXd stationary =
          M.diagonal.cwiseProduct(xf) + U * (U.transpose() * xf) - rhs;
      y = near + rows.solve(stationary - E.transpose() * near);
    }
    for (Index k = 0; k < f; ++k)
      out.x[free[static_cast<std::size_t>(k)]] = xf[k];
    out.rowMultipliers = VectorXd::Zero(program.rowCount());
    for (const Index r : a.rows)
      out.rowMultipliers[r] = start.rowMultipliers[r];
    for (Index j = 0; j < rowCount; ++j)
      out.rowMultipliers[a.rows[solved[static_cast<std::size_t>(j)]]] = y[j];
    out.l1Multiplier = a.limitBinds ? -y[m - 1] : 0.0;
  }
  // The held variables' bound multipliers: what of the gradient the rows
  // and the limit's subgradient leave.
  const VectorXd left = factor_times(program, out.x) + program.c -
                        program.A.transpose() * out.rowMultipliers;
  out.boundMultipliers = VectorXd::Zero(n);
  for (Index i = 0; i < n; ++i) {
    if (out.x[i] != program.lower[i] && out.x[i] != program.upper[i]) continue;
    if (a.place[static_cast<std::size_t>(i)] == Place::free) continue;
    double s = left[i];
    if (program.hasL1Limit()) {
      const double move = out.x[i] - program.l1Centre[i];
      if (move != 0)
        s += out.l1Multiplier * (move > 0 ? 1.0 : -1.0);
      else
        s -= std::clamp(s, -out.l1Multiplier, out.l1Multiplier);
    }
    out.boundMultipliers[i] = s;
  }
  return out;
}

// Lets go of the variables held at x⁰ (and at no bound) whose gradient,
// less the rows' share, exceeds ν: no subgradient in [−1, 1] balances it,
// and the variable moves the way that gradient points. The interior point
// leaves such variables a few 10⁻⁶ from x⁰, where they look held.
bool release_kinks(const FactorQuadraticProgram& program,
                   const FactorAnswer& answer, Active& a) {
  if (!a.limitBinds) return false;
  const VectorXd left = factor_times(program, answer.x) + program.c -
                        program.A.transpose() * answer.rowMultipliers;
  const double limit = (1.0 + kKinkExcess) * answer.l1Multiplier;
  bool moved = false;
  for (Index i = 0; i < program.variableCount(); ++i) {
    Place& place = a.place[static_cast<std::size_t>(i)];
    if (place != Place::centre || std::abs(left[i]) <= limit) continue;
    if (answer.x[i] == program.lower[i] || answer.x[i] == program.upper[i])
      continue;  // its bound multiplier takes the excess
    place = Place::free;
    a.signs[i] = left[i] > 0 ? -1.0 : 1.0;
    moved = true;
  }
  return moved;
}

// Holds the free variables the answer moved past a bound, or across x⁰,
// there, and lets go of the held variables and rows whose multiplier came
// out of the wrong sign or whose kink cannot balance; false when there was
// none of these.
bool hold_crossings(const FactorQuadraticProgram& program,
                    const FactorAnswer& answer, Active& a) {
  bool moved = release_kinks(program, answer, a);
  for (std::size_t j = 0; j < a.rows.size(); ++j) {
    const Index r = a.rows[j];
    const double y = answer.rowMultipliers[r];
    if (program.rowLower[r] == program.rowUpper[r]) continue;
    const bool atLower = a.sides[j] == program.rowLower[r];
    if ((atLower && y < 0) || (!atLower && y > 0)) {
      a.rows.erase(a.rows.begin() + static_cast<std::ptrdiff_t>(j));
      a.sides.erase(a.sides.begin() + static_cast<std::ptrdiff_t>(j));
      return true;  // one at a time: the others' signs change with it
    }
  }
  for (Index i = 0; i < program.variableCount(); ++i) {
    Place& place = a.place[static_cast<std::size_t>(i)];
    const double z = answer.boundMultipliers[i];
    if ((place == Place::lower && z < 0) || (place == Place::upper && z > 0)) {
      place = Place::free;
      if (a.limitBinds)
        a.signs[i] = answer.x[i] >= program.l1Centre[i] ? 1.0 : -1.0;
      moved = true;
    }
  }
  for (Index i = 0; i < program.variableCount(); ++i) {
    Place& place = a.place[static_cast<std::size_t>(i)];
    if (place != Place::free) continue;
    const double x = answer.x[i];
    if (x < program.lower[i]) {
      place = Place::lower;
    } else if (x > program.upper[i]) {
      place = Place::upper;
    } else if (a.limitBinds && a.signs[i] * (x - program.l1Centre[i]) < 0) {
      place = Place::centre;
    } else {
      continue;
    }
    moved = true;
  }
  return moved;
}

}  // namespace

std::optional<FactorAnswer> polish_factor_answer(
    const FactorQuadraticProgram& program, const LiftedProgram& lifted,
    const FactorInteriorPoint& point, const FactorAnswer& answer) {
  Active active = classify(program, lifted, point, answer);
  std::optional<FactorAnswer> out;
  for (int pass = 0; pass < kPasses; ++pass) {
    out = solve_active(program, lifted, active, answer);
    if (!out || !hold_crossings(program, *out, active)) return out;
  }
  return out;
}

}  // namespace kelvra::qp::detail
