#include "portfolio/solve/measures.hpp"

#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/solve/result.hpp>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "portfolio/solve/sign_constrained_fit.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A constraint counts as active within this much of its bound, relative to
// the size of its terms: interior-point answers stop about their barrier
// parameter over the multiplier short of a bound (Ipopt leaves a holding
// 1.2e-7 off the kink of its turnover rows). Counting one too many cannot
// pass a poor answer: its multiplier times its distance enters the gap.
constexpr double kActiveTolerance = 1e-6;
// Passes of the least-squares choice of multipliers; each pass moves to the
// constraints whose sign the last one got wrong, and two or three settle.
constexpr int kMultiplierPasses = 12;
// When the passes leave a residual above kSettled (relative to the
// gradient), far below kKktTolerance, the exact search takes over
// (sign_constrained_fit.hpp).
constexpr double kSettled = 1e-9;
// Constraints the gap's search for binding multipliers may leave out; a
// degenerate corner has a few too many active, one or two per asset. The
// search costs an exact fit a round, so it runs only where the gap would
// fail kGapTolerance.
constexpr int kDropRounds = 20;

Sign sign_at(double value, double lo, double hi, double scale) {
  const double tolerance = kActiveTolerance * (1 + scale);
  const bool atLower = std::isfinite(lo) && value - lo <= tolerance;
  const bool atUpper = std::isfinite(hi) && hi - value <= tolerance;
  if (atLower && atUpper) return Sign::free;
  if (atLower) return Sign::nonnegative;
  if (atUpper) return Sign::nonpositive;
  return Sign::free;  // unused: inactive constraints are left out
}

bool active(double value, double lo, double hi, double scale) {
  const double tolerance = kActiveTolerance * (1 + scale);
  return (std::isfinite(lo) && value - lo <= tolerance) ||
         (std::isfinite(hi) && hi - value <= tolerance);
}

double clip(double value, Sign sign) {
  switch (sign) {
    case Sign::nonnegative:
      return std::max(value, 0.0);
    case Sign::nonpositive:
      return std::min(value, 0.0);
    case Sign::free:
      break;
  }
  return value;
}

// What a bound's multiplier cannot absorb of sᵢ = (∇f − Σ y∇c)ᵢ.
double bound_residual(double s, bool hasBound, Sign sign) {
  if (!hasBound) return s;
  return s - clip(s, sign);
}

// The active rows' gradients as columns, with their signs.
struct ActiveRows {
  Eigen::MatrixXd gradients;
  std::vector<Sign> signs;
  std::vector<double> distances;  // from the side the multiplier acts on
  std::vector<Eigen::Index> programRows;  // the program's row of each column
};

// How far v lies inside the side of [lo, hi] a multiplier of this sign
// pushes against (0 for an equality).
double distance_to_bound(double v, double lo, double hi, Sign sign) {
  switch (sign) {
    case Sign::nonnegative:
      return std::abs(v - lo);
    case Sign::nonpositive:
      return std::abs(hi - v);
    case Sign::free:
      break;
  }
  return 0.0;
}

ActiveRows active_rows(const qp::QuadraticProgram& program,
                       const Eigen::VectorXd& v,
                       const QuadraticConstraint* cap) {
  // The active rows' indices first, so that the gradients are written once
  // into a matrix of their final size (a vector per row cost a fifth of the
  // measure at 30 assets).
  const Eigen::VectorXd values = program.A * v;
  std::vector<Eigen::Index> activeRows;
  ActiveRows rows;
  for (Eigen::Index r = 0; r < program.rowCount(); ++r) {
    const double scale =
        program.A.row(r).cwiseProduct(v.transpose()).cwiseAbs().sum();
    const double lo = program.rowLower[r], hi = program.rowUpper[r];
    if (!active(values[r], lo, hi, scale)) continue;
    activeRows.push_back(r);
    rows.signs.push_back(sign_at(values[r], lo, hi, scale));
    rows.distances.push_back(
        distance_to_bound(values[r], lo, hi, rows.signs.back()));
  }
  Eigen::VectorXd capGradient;
  if (cap) {
    const Eigen::VectorXd d = cap->offset(v.head(cap->P.rows()));
    const Eigen::VectorXd Pv = cap->P * d;
    const double value = d.dot(Pv);
    if (active(value, -kInfinity, cap->limit, std::abs(cap->limit))) {
      capGradient = Eigen::VectorXd::Zero(v.size());
      capGradient.head(Pv.size()) = 2 * Pv;
      rows.signs.push_back(Sign::nonpositive);
      rows.distances.push_back(std::abs(cap->limit - value));
    }
  }
  rows.programRows = activeRows;
  const auto count = static_cast<Eigen::Index>(activeRows.size());
  rows.gradients.resize(v.size(), count + (capGradient.size() > 0 ? 1 : 0));
  for (Eigen::Index k = 0; k < count; ++k)
    rows.gradients.col(k) =
        program.A.row(activeRows[static_cast<std::size_t>(k)]).transpose();
  if (capGradient.size() > 0) rows.gradients.col(count) = capGradient;
  return rows;
}

// The constraints counted active at v: the rows (and cap) with their
// gradients, and each variable's bound.
struct Activity {
  ActiveRows rows;
  std::vector<bool> hasBound;
  std::vector<Sign> boundSign;
};

Activity active_constraints(const qp::QuadraticProgram& program,
                            const Eigen::VectorXd& v,
                            const QuadraticConstraint* cap) {
  Activity a{active_rows(program, v, cap), {}, {}};
  const auto n = static_cast<std::size_t>(v.size());
  a.hasBound.resize(n);
  a.boundSign.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<Eigen::Index>(k);
    const double lo = program.lower[i], hi = program.upper[i];
    a.hasBound[k] = active(v[i], lo, hi, std::abs(v[i]));
    a.boundSign[k] = sign_at(v[i], lo, hi, std::abs(v[i]));
  }
  return a;
}

// The active rows' multipliers y, and r, what of the gradient no bound
// multiplier of the right sign absorbs after them.
struct Fit {
  Eigen::VectorXd y, r;
};

Eigen::VectorXd unabsorbed(const Eigen::VectorXd& gradient, const Activity& a,
                           const Eigen::VectorXd& y) {
  const Eigen::VectorXd s = gradient - a.rows.gradients * y;
  Eigen::VectorXd r(s.size());
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    r[i] = bound_residual(s[i], a.hasBound[k], a.boundSign[k]);
  }
  return r;
}

Fit fit_multipliers(const Eigen::VectorXd& gradient, const Activity& a,
                    double scale) {
  const Eigen::Index n = gradient.size();
  const ActiveRows& rows = a.rows;
  const auto residual_of = [&](const Eigen::VectorXd& multipliers) {
    return unabsorbed(gradient, a, multipliers);
  };
  // The components y must fit: those without an active bound, and those
  // whose bound multiplier came out of the wrong sign at `r`.
  const auto to_fit = [&](const Eigen::VectorXd* r) {
    std::vector<Eigen::Index> fit;
    for (Eigen::Index i = 0; i < n; ++i)
      if (!a.hasBound[static_cast<std::size_t>(i)] || (r && (*r)[i] != 0))
        fit.push_back(i);
    return fit;
  };
  Fit out{Eigen::VectorXd::Zero(rows.gradients.cols()), {}};
  Eigen::VectorXd& y = out.y;
  Eigen::VectorXd& r = out.r;
  r = residual_of(y);
  std::vector<Eigen::Index> fitted = to_fit(nullptr);
  for (int pass = 0; pass < kMultiplierPasses && y.size() > 0; ++pass) {
    Eigen::MatrixXd M(static_cast<Eigen::Index>(fitted.size()), y.size());
    Eigen::VectorXd g(M.rows());
    for (Eigen::Index k = 0; k < M.rows(); ++k) {
      M.row(k) = rows.gradients.row(fitted[static_cast<std::size_t>(k)]);
      g[k] = gradient[fitted[static_cast<std::size_t>(k)]];
    }
    Eigen::VectorXd candidate = Eigen::VectorXd::Zero(y.size());
    if (M.rows() > 0) candidate = M.colPivHouseholderQr().solve(g);
    for (Eigen::Index j = 0; j < candidate.size(); ++j)
      candidate[j] =
          clip(candidate[j], rows.signs[static_cast<std::size_t>(j)]);
    const Eigen::VectorXd next = residual_of(candidate);
    if (next.lpNorm<Eigen::Infinity>() < r.lpNorm<Eigen::Infinity>()) {
      y = candidate;
      r = next;
    }
    std::vector<Eigen::Index> refit = to_fit(&next);
    if (refit == fitted) break;
    fitted = std::move(refit);
  }
  if (r.lpNorm<Eigen::Infinity>() > kSettled * scale) {
    const Eigen::VectorXd refined = fit_with_signs(
        gradient, rows.gradients, rows.signs, a.hasBound, a.boundSign, y);
    const Eigen::VectorXd left = residual_of(refined);
    if (left.lpNorm<Eigen::Infinity>() < r.lpNorm<Eigen::Infinity>()) {
      y = refined;
      r = left;
    }
  }
  return out;
}

// Σ|multiplier|·(distance to its bound), and the constraint adding most to
// it: a row (its position in a.rows) or a variable's bound.
struct Gap {
  double total = 0;
  double largest = 0;
  bool largestIsRow = false;
  Eigen::Index largestAt = -1;
};

Gap gap_of(const qp::QuadraticProgram& program, const Eigen::VectorXd& v,
           const Eigen::VectorXd& gradient, const Activity& a,
           const Eigen::VectorXd& y) {
  Gap gap;
  const auto add = [&gap](double term, bool isRow, Eigen::Index at) {
    gap.total += term;
    if (term <= gap.largest) return;
    gap.largest = term;
    gap.largestIsRow = isRow;
    gap.largestAt = at;
  };
  const Eigen::VectorXd s = gradient - a.rows.gradients * y;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (!a.hasBound[k]) continue;
    const double z = clip(s[i], a.boundSign[k]);
    add(std::abs(z) * distance_to_bound(v[i], program.lower[i],
                                        program.upper[i], a.boundSign[k]),
        false, i);
  }
  for (Eigen::Index j = 0; j < y.size(); ++j)
    add(std::abs(y[j]) * a.rows.distances[static_cast<std::size_t>(j)], true,
        j);
  return gap;
}

// The exact fit from y of the right signs, which a fit with one constraint
// more leaves close: the search settles in a few steps.
Fit fit_from(const Eigen::VectorXd& gradient, const Activity& a,
             const Eigen::VectorXd& y) {
  Fit fit{fit_with_signs(gradient, a.rows.gradients, a.rows.signs, a.hasBound,
                         a.boundSign, y),
          {}};
  fit.r = unabsorbed(gradient, a, fit.y);
  return fit;
}

// The row multipliers y without the gap's largest term's, when a row.
Eigen::VectorXd without_largest(const Eigen::VectorXd& y, const Gap& gap) {
  if (!gap.largestIsRow) return y;
  Eigen::VectorXd fewer(y.size() - 1);
  fewer.head(gap.largestAt) = y.head(gap.largestAt);
  fewer.tail(y.size() - 1 - gap.largestAt) =
      y.tail(y.size() - 1 - gap.largestAt);
  return fewer;
}

// a with the gap's largest term counted inactive.
Activity without_largest(const Activity& a, const Gap& gap) {
  Activity fewer = a;
  if (!gap.largestIsRow) {
    fewer.hasBound[static_cast<std::size_t>(gap.largestAt)] = false;
    return fewer;
  }
  const Eigen::Index j = gap.largestAt, m = a.rows.gradients.cols();
  fewer.rows.gradients.resize(a.rows.gradients.rows(), m - 1);
  fewer.rows.gradients.leftCols(j) = a.rows.gradients.leftCols(j);
  fewer.rows.gradients.rightCols(m - 1 - j) =
      a.rows.gradients.rightCols(m - 1 - j);
  const auto at = static_cast<std::ptrdiff_t>(j);
  fewer.rows.signs.erase(fewer.rows.signs.begin() + at);
  fewer.rows.distances.erase(fewer.rows.distances.begin() + at);
  if (j < static_cast<Eigen::Index>(fewer.rows.programRows.size()))
    fewer.rows.programRows.erase(fewer.rows.programRows.begin() + at);
  return fewer;
}

// The measure with the solver's row multipliers as the candidate: each
// active row's clipped to its sign, 0 on the rows not counted active, the
// bounds' multipliers what the rows leave (as in the fit), the same
// stationarity and gap. Empty unless both meet the layer's tolerances, the
// fit then deciding: a wrong candidate costs time, never a verdict. The
// cap's multiplier is no solver's, so an active cap takes the fit.
std::optional<KktMeasure> candidate_measure(
    const qp::QuadraticProgram& program, const Eigen::VectorXd& v,
    const Eigen::VectorXd& gradient, const Activity& a,
    const Eigen::VectorXd& rowMultipliers, double scale, double size) {
  const std::vector<Eigen::Index>& programRows = a.rows.programRows;
  if (rowMultipliers.size() != program.rowCount() ||
      !rowMultipliers.allFinite() ||
      a.rows.gradients.cols() != static_cast<Eigen::Index>(programRows.size()))
    return std::nullopt;
  Eigen::VectorXd y(a.rows.gradients.cols());
  for (std::size_t k = 0; k < programRows.size(); ++k)
    y[static_cast<Eigen::Index>(k)] =
        clip(rowMultipliers[programRows[k]], a.rows.signs[k]);
  const double stationarity =
      unabsorbed(gradient, a, y).lpNorm<Eigen::Infinity>();
  const double gap = gap_of(program, v, gradient, a, y).total;
  const KktMeasure measure{scale > 0 ? stationarity / scale : stationarity,
                           size > 0 ? gap / size : gap};
  if (!(measure.stationarity <= kKktTolerance && measure.gap <= kGapTolerance))
    return std::nullopt;
  return measure;
}

}  // namespace

double budget_residual(const PortfolioProblem& problem,
                       const Eigen::VectorXd& weights) {
  return std::abs(weights.sum() - problem.budget());
}

double max_violation(const PortfolioProblem& problem,
                     const Eigen::VectorXd& weights) {
  double worst = 0;
  const auto exceed = [&worst](double value, double lo, double hi) {
    worst = std::max({worst, lo - value, value - hi});
  };
  for (Eigen::Index i = 0; i < weights.size(); ++i)
    exceed(weights[i], problem.lower()[i], problem.upper()[i]);
  for (std::size_t g = 0; g < problem.groups().size(); ++g) {
    double total = 0;
    for (Eigen::Index i : problem.groupMembers()[g]) total += weights[i];
    exceed(total, problem.groups()[g].lower, problem.groups()[g].upper);
  }
  if (problem.hasTurnover())
    exceed((weights - problem.currentWeights()).lpNorm<1>(), -kInfinity,
           problem.turnoverLimit());
  if (problem.hasLeverageLimit())
    exceed(weights.lpNorm<1>(), -kInfinity, problem.maxLeverage());
  if (problem.hasTrackingErrorLimit())
    exceed(problem.trackingErrorOf(weights), -kInfinity,
           problem.maxTrackingError());
  return worst;
}

CandidateResidual candidate_residual(const qp::QuadraticProgram& program,
                                     const Eigen::VectorXd& v,
                                     const Eigen::VectorXd& rowMultipliers) {
  if (rowMultipliers.size() != program.rowCount())
    throw std::invalid_argument("candidate_residual: one multiplier a row");
  const Eigen::VectorXd gradient = program.Q * v + program.c;
  const Activity a = active_constraints(program, v, nullptr);
  const std::vector<Eigen::Index>& rows = a.rows.programRows;
  Eigen::VectorXd y(static_cast<Eigen::Index>(rows.size()));
  CandidateResidual out{{}, Eigen::VectorXd::Zero(program.rowCount()), 0};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto j = static_cast<Eigen::Index>(k);
    y[j] = clip(rowMultipliers[rows[k]], a.rows.signs[k]);
    out.multipliers[rows[k]] = y[j];
  }
  out.residual = unabsorbed(gradient, a, y);
  out.gap = gap_of(program, v, gradient, a, y).total;
  return out;
}

KktMeasure kkt_residual(const qp::QuadraticProgram& program,
                        const Eigen::VectorXd& v,
                        const QuadraticConstraint* cap,
                        const Eigen::VectorXd& candidate) {
  const Eigen::VectorXd Qv = program.Q * v;
  const Eigen::VectorXd gradient = Qv + program.c;
  const double scale = std::max({gradient.lpNorm<Eigen::Infinity>(),
                                 Qv.lpNorm<Eigen::Infinity>(),
                                 program.c.lpNorm<Eigen::Infinity>()});
  const double size = std::abs(v.dot(Qv)) + std::abs(program.c.dot(v));
  Activity activity = active_constraints(program, v, cap);
  if (candidate.size() > 0)
    if (const auto checked = candidate_measure(program, v, gradient, activity,
                                               candidate, scale, size))
      return *checked;
  Fit fit = fit_multipliers(gradient, activity, scale);
  Gap gap = gap_of(program, v, gradient, activity, fit.y);
  // Where more constraints are counted active than bind (an asset the
  // budget keeps 3e-7 off its current weight lies within kActiveTolerance
  // of both its turnover rows and of t = 0), the multipliers are not unique,
  // and those fitted may rest on constraints that do not bind. The
  // constraint adding most to the gap is left out, one after another while
  // the others still meet stationarity (its share may pass to a neighbour
  // that the next round leaves out), and the smallest gap is kept.
  const double fitted =
      std::max(fit.r.lpNorm<Eigen::Infinity>(), kSettled * scale);
  Fit current = fit;
  Gap last = gap;
  for (int round = 0; round < kDropRounds && gap.total > kGapTolerance * size &&
                      last.largestAt >= 0;
       ++round) {
    const Eigen::VectorXd start = without_largest(current.y, last);
    activity = without_largest(activity, last);
    current = fit_from(gradient, activity, start);
    if (current.r.lpNorm<Eigen::Infinity>() > fitted) break;
    last = gap_of(program, v, gradient, activity, current.y);
    if (last.total < gap.total) {
      fit = current;
      gap = last;
    }
  }
  // For a convex program the objective's distance to the optimum is at most
  // the complementarity gap Σ|multiplier|·(distance to its bound).
  const double stationarity = fit.r.lpNorm<Eigen::Infinity>();
  return {scale > 0 ? stationarity / scale : stationarity,
          size > 0 ? gap.total / size : gap.total};
}

}  // namespace kelvra::portfolio::detail
