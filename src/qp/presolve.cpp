#include "qp/presolve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "linalg/cholesky.hpp"
#include "linalg/mirror.hpp"
#include "text/number_text.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelvra::qp::detail {
namespace {

// A row with no coefficient left holds when 0 lies within its sides, to the
// rounding that fixing variables leaves in them.
constexpr double kEmptyRowTolerance = 1e-12;
// Relative size below which a pivot of the equality rows' QR counts as zero,
// and the relative disagreement of a dependent row's side that is a
// contradiction rather than rounding.
constexpr double kDependenceTolerance = 1e-10;

double largest_magnitude(const Eigen::MatrixXd& m) {
  return m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff();
}

// Equality rows that are combinations of the others make the rows' Schur
// complement singular: each is dropped when its side agrees with theirs, and
// the program is infeasible when it does not. A rank-revealing QR of the
// (scaled) equality rows finds them.
bool drop_dependent_equalities(ReducedProgram& r, std::string& why) {
  const Eigen::Index e = r.equalityCount;
  if (e < 2) return true;
  const Eigen::MatrixXd rowsT = r.A.topRows(e).transpose();
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(rowsT);
  qr.setThreshold(kDependenceTolerance);
  if (qr.rank() == e) return true;
  const auto& order = qr.colsPermutation().indices();
  std::vector<Eigen::Index> kept(order.data(), order.data() + qr.rank());
  std::sort(kept.begin(), kept.end());
  const Eigen::MatrixXd basis = rowsT(Eigen::all, kept);
  const Eigen::VectorXd sides = r.rowLower(kept);
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> fit(basis);
  std::vector<Eigen::Index> keep;
  for (Eigen::Index k = 0; k < r.A.rows(); ++k) {
    const bool dependent =
        k < e && !std::binary_search(kept.begin(), kept.end(), k);
    if (!dependent) {
      keep.push_back(k);
      continue;
    }
    const Eigen::VectorXd w = fit.solve(rowsT.col(k));
    const double implied = w.dot(sides);
    const double side = r.rowLower[k];
    if (std::abs(side - implied) >
        kDependenceTolerance *
            (1.0 + std::abs(side) + w.cwiseAbs().dot(sides.cwiseAbs()))) {
      why =
          "equality row " +
          std::to_string(r.rows[static_cast<std::size_t>(k)]) +
          " is a combination of the other equality rows, whose sides make it " +
          text::number_text(implied * r.rowScale[k], 17) + ", not " +
          text::number_text(side * r.rowScale[k], 17);
      return false;
    }
  }
  std::vector<Eigen::Index> rows;
  for (Eigen::Index k : keep)
    rows.push_back(r.rows[static_cast<std::size_t>(k)]);
  r.A = Eigen::MatrixXd(r.A(keep, Eigen::all));
  r.rowLower = Eigen::VectorXd(r.rowLower(keep));
  r.rowUpper = Eigen::VectorXd(r.rowUpper(keep));
  r.rowScale = Eigen::VectorXd(r.rowScale(keep));
  r.rows = rows;
  r.equalityCount = qr.rank();
  return true;
}

// A power of two near the objective's size (its largest entry of Q or c
// scaled to [½, 1)): dividing by it rounds nothing, so that a borrowed Q
// multiplied back is the caller's to the bit.
double objective_scale(double size) {
  if (!(size > 0.0)) return 1.0;
  int exponent = 0;
  std::frexp(size, &exponent);
  return std::ldexp(1.0, exponent);
}

// Whether Q / scale is exact: no non-zero entry falls below the normal range.
bool scales_exactly(const Eigen::MatrixXd& Q, double scale) {
  if (scale <= 1.0) return true;
  const double smallest = std::numeric_limits<double>::min() * scale;
  for (Eigen::Index k = 0; k < Q.size(); ++k) {
    const double q = std::abs(Q.data()[k]);
    if (q != 0.0 && q < smallest) return false;
  }
  return true;
}

// Everything but Q and the objective scale: bounds, fixed values, rows.
Presolved reduce_rows(const QuadraticProgram& p) {
  Presolved out;
  const Eigen::Index n = p.variableCount();
  out.fixedValues = Eigen::VectorXd::Constant(n, std::nan(""));
  ReducedProgram& r = out.program;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (!(p.lower[i] <= p.upper[i]) || p.lower[i] == HUGE_VAL ||
        p.upper[i] == -HUGE_VAL) {
      out.infeasible = true;
      out.message = "variable " + std::to_string(i) + " has lower bound " +
                    text::number_text(p.lower[i], 17) + " and upper bound " +
                    text::number_text(p.upper[i], 17);
      return out;
    }
    if (p.lower[i] == p.upper[i]) {
      out.fixedValues[i] = p.lower[i];
    } else {
      r.variables.push_back(i);
    }
  }
  Eigen::VectorXd fixed = out.fixedValues.unaryExpr(
      [](double v) { return std::isnan(v) ? 0.0 : v; });

  // Rows: the fixed variables' part moves into the sides.
  const Eigen::VectorXd fixedPart =
      p.rowCount() > 0 ? Eigen::VectorXd(p.A * fixed) : Eigen::VectorXd();
  std::vector<Eigen::Index> equalities, inequalities;
  for (Eigen::Index i = 0; i < p.rowCount(); ++i) {
    const double lo = p.rowLower[i], hi = p.rowUpper[i];
    if (!(lo <= hi) || lo == HUGE_VAL || hi == -HUGE_VAL) {
      out.infeasible = true;
      out.message = "row " + std::to_string(i) + " has lower side " +
                    text::number_text(lo, 17) + " and upper side " +
                    text::number_text(hi, 17);
      return out;
    }
    if (std::isinf(lo) && std::isinf(hi)) continue;
    double size = 0.0;
    for (Eigen::Index j : r.variables)
      size = std::max(size, std::abs(p.A(i, j)));
    if (size == 0.0) {
      const double value = fixedPart[i];
      // Written so that a NaN (an overflow among the fixed values) fails.
      if (!(value >= lo - kEmptyRowTolerance * (1.0 + std::abs(lo)) &&
            value <= hi + kEmptyRowTolerance * (1.0 + std::abs(hi)))) {
        out.infeasible = true;
        out.message =
            "row " + std::to_string(i) + " is " + text::number_text(value, 17) +
            " at the fixed variables, outside [" + text::number_text(lo, 17) +
            ", " + text::number_text(hi, 17) + "]";
        return out;
      }
      continue;
    }
    (lo == hi ? equalities : inequalities).push_back(i);
  }
  r.rows = equalities;
  r.rows.insert(r.rows.end(), inequalities.begin(), inequalities.end());
  r.equalityCount = static_cast<Eigen::Index>(equalities.size());
  const auto m = static_cast<Eigen::Index>(r.rows.size());

  r.c = r.variables.size() == static_cast<std::size_t>(n)
            ? p.c
            : Eigen::VectorXd((p.c + p.Q * fixed)(r.variables));
  r.lower = p.lower(r.variables);
  r.upper = p.upper(r.variables);
  r.A = m > 0
            ? Eigen::MatrixXd(p.A(r.rows, r.variables))
            : Eigen::MatrixXd(0, static_cast<Eigen::Index>(r.variables.size()));
  r.rowLower.resize(m);
  r.rowUpper.resize(m);
  r.rowScale.resize(m);
  for (Eigen::Index a = 0; a < m; ++a) {
    const Eigen::Index i = r.rows[static_cast<std::size_t>(a)];
    const double scale = r.A.row(a).cwiseAbs().maxCoeff();
    r.rowScale[a] = scale;
    r.A.row(a) /= scale;
    r.rowLower[a] = (p.rowLower[i] - fixedPart[i]) / scale;
    r.rowUpper[a] = (p.rowUpper[i] - fixedPart[i]) / scale;
  }
  if (!drop_dependent_equalities(r, out.message)) {
    out.infeasible = true;
    return out;
  }
  return out;
}

// The free variables' block of Q, copied, and Q and c divided by the
// objective scale.
void copy_quadratic(const QuadraticProgram& p, ReducedProgram& r) {
  r.Q = p.Q(r.variables, r.variables);
  r.objectiveScale =
      objective_scale(std::max(largest_magnitude(r.Q), largest_magnitude(r.c)));
  r.Q /= r.objectiveScale;
  r.c /= r.objectiveScale;
}

// Hands the pages that lie wholly within Q's strict upper triangle back to
// the system (Linux; elsewhere they stay): at 4,000 rows that is 56 of
// Q's 128 MB, which the solve's factor then takes instead of new memory.
void drop_upper_pages(Eigen::MatrixXd& Q) {
#if defined(__linux__)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (Eigen::Index j = 1; j < Q.cols(); ++j) {
    const auto begin = reinterpret_cast<std::uintptr_t>(Q.col(j).data());
    const auto end = begin + static_cast<std::uintptr_t>(j) * sizeof(double);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    if (last > first)
      madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
#else
  static_cast<void>(Q);
#endif
}

}  // namespace

// One objective scale for Q and c keeps the minimiser and makes the
// tolerances mean the same for daily and for annual figures.
Presolved presolve(const QuadraticProgram& p) {
  Presolved out = reduce_rows(p);
  if (!out.infeasible) copy_quadratic(p, out.program);
  return out;
}

Presolved presolve_borrowing(QuadraticProgram& p, bool exactlySymmetric) {
  Presolved out = reduce_rows(p);
  if (out.infeasible) return out;
  ReducedProgram& r = out.program;
  const double scale =
      objective_scale(std::max(largest_magnitude(p.Q), largest_magnitude(r.c)));
  if (r.variables.size() != static_cast<std::size_t>(p.variableCount()) ||
      !scales_exactly(p.Q, scale)) {
    copy_quadratic(p, r);
    return out;
  }
  r.objectiveScale = scale;
  r.Q = std::move(p.Q);
  p.Q = Eigen::MatrixXd();
  out.borrowed = true;
  out.upperDropped = exactlySymmetric && r.Q.rows() >= linalg::kLapackFrom;
  if (out.upperDropped) {
    drop_upper_pages(r.Q);
    r.Q.triangularView<Eigen::Lower>() /= scale;
  } else {
    r.Q /= scale;
  }
  r.c /= scale;
  return out;
}

void give_back(Presolved& presolved, QuadraticProgram& program) {
  if (!presolved.borrowed) return;
  ReducedProgram& r = presolved.program;
  if (presolved.upperDropped) {
    r.Q.triangularView<Eigen::Lower>() *= r.objectiveScale;
    linalg::mirror_triangle(r.Q, true);
  } else {
    r.Q *= r.objectiveScale;
  }
  program.Q = std::move(r.Q);
  r.Q = Eigen::MatrixXd();
  presolved.borrowed = false;
  presolved.upperDropped = false;
}

Eigen::VectorXd expand_variables(const Presolved& presolved,
                                 const Eigen::VectorXd& x) {
  Eigen::VectorXd full = presolved.fixedValues;
  const auto& variables = presolved.program.variables;
  for (std::size_t b = 0; b < variables.size(); ++b) {
    full[variables[b]] = x[static_cast<Eigen::Index>(b)];
  }
  return full;
}

}  // namespace kelvra::qp::detail
