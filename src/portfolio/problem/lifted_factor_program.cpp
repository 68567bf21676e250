/*
 * Builds dense quadratic programs in which a factor model's exposures are variables of their own,
 * tied to the weights by equality rows. lifted_factor_program fixes the order of the variables:
 * weights, exposures, then trades when there is an L1 limit. lifted_risk_cap relies on that order,
 * so its `variables` must be the count of the program it is used with. homogenised_program takes a
 * finished program, appends κ as the last variable and moves each non-zero finite side into κ's
 * column, so a solution with κ > 0 is divided by κ to get back to the original variables.
 */
#include "portfolio/problem/lifted_factor_program.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A row over (v, κ) and its two sides.
struct HomogeneousRow {
  Eigen::VectorXd a;
  double lower;
  double upper;
};

}  // namespace

Eigen::Index lifted_extra_variables(Eigen::Index assets, Eigen::Index factors,
                                    bool l1Limit) {
  return factors + (l1Limit ? assets : 0);
}

qp::QuadraticProgram lifted_factor_program(
    const qp::FactorQuadraticProgram& program) {
  const Eigen::Index n = program.variableCount();
  const Eigen::Index k = program.B.cols();
  const bool l1 = program.hasL1Limit();
  const Eigen::Index variables = n + lifted_extra_variables(n, k, l1);
  const Eigen::Index m = program.rowCount();
  // With n = 3, k = 2, m = 1 and an L1 limit there are 3 + 2 + 3 = 8 variables, 1 + 2 + 7 = 10
  // rows, and t = 5.
  const Eigen::Index rows = m + k + (l1 ? 2 * n + 1 : 0);
  const Eigen::Index t = n + k;  // the first trade variable

  qp::QuadraticProgram lifted;
  lifted.Q = Eigen::MatrixXd::Zero(variables, variables);
  lifted.Q.diagonal().head(n) = program.d;
  lifted.Q.block(n, n, k, k) = program.F;
  lifted.c = Eigen::VectorXd::Zero(variables);
  lifted.c.head(n) = program.c;

  lifted.A = Eigen::MatrixXd::Zero(rows, variables);
  lifted.rowLower.resize(rows);
  lifted.rowUpper.resize(rows);
  lifted.A.topLeftCorner(m, n) = program.A;
  lifted.rowLower.head(m) = program.rowLower;
  lifted.rowUpper.head(m) = program.rowUpper;
  // These rows make y equal Bᵀx; without them y would be independent of the weights and the F
  // block would no longer measure their factor risk.
  lifted.A.block(m, 0, k, n) = program.B.transpose();
  lifted.A.block(m, n, k, k) = -Eigen::MatrixXd::Identity(k, k);
  lifted.rowLower.segment(m, k).setZero();
  lifted.rowUpper.segment(m, k).setZero();

  lifted.lower = Eigen::VectorXd::Constant(variables, -kInfinity);
  lifted.upper = Eigen::VectorXd::Constant(variables, kInfinity);
  lifted.lower.head(n) = program.lower;
  lifted.upper.head(n) = program.upper;
  if (!l1) return lifted;
  // xᵢ − tᵢ ≤ x⁰ᵢ and xᵢ + tᵢ ≥ x⁰ᵢ, then Σt ≤ τ.
  const Eigen::Index first = m + k;
  // For x⁰ᵢ = 0.2 and xᵢ = 0.5 the first row gives tᵢ ≥ 0.3 and the second tᵢ ≥ −0.3, so tᵢ is at
  // least the distance moved.
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Index below = first + 2 * i, above = below + 1;
    lifted.A(below, i) = 1;
    lifted.A(below, t + i) = -1;
    lifted.rowLower[below] = -kInfinity;
    lifted.rowUpper[below] = program.l1Centre[i];
    lifted.A(above, i) = 1;
    lifted.A(above, t + i) = 1;
    lifted.rowLower[above] = program.l1Centre[i];
    lifted.rowUpper[above] = kInfinity;
  }
  lifted.A.row(rows - 1).segment(t, n).setOnes();
  lifted.rowLower[rows - 1] = -kInfinity;
  lifted.rowUpper[rows - 1] = program.l1Limit;
  lifted.lower.segment(t, n).setZero();
  return lifted;
}

QuadraticConstraint lifted_risk_cap(const Eigen::VectorXd& d,
                                    const Eigen::MatrixXd& B,
                                    const Eigen::MatrixXd& F,
                                    Eigen::Index variables, double limit,
                                    const Eigen::VectorXd& benchmark) {
  const Eigen::Index n = d.size(), k = F.rows();
  QuadraticConstraint cap{Eigen::MatrixXd::Zero(variables, variables), limit};
  cap.P.diagonal().head(n) = d;
  cap.P.block(n, n, k, k) = F;
  if (benchmark.size() == 0) return cap;
  cap.center = Eigen::VectorXd::Zero(variables);
  cap.center.head(n) = benchmark;
  // The exposures are centred at the benchmark's own, so that y − Bᵀb = Bᵀ(x − b).
  cap.center.segment(n, k) = B.transpose() * benchmark;
  return cap;
}

qp::QuadraticProgram homogenised_program(const qp::QuadraticProgram& lifted,
                                         const Eigen::VectorXd& numerator,
                                         double scale) {
  const Eigen::Index v = lifted.variableCount();
  const Eigen::Index kappa = v;
  std::vector<HomogeneousRow> rows;
  // r·v − κ·side on one or both sides of [lo, hi].
  const auto add = [&](Eigen::VectorXd a, double lo, double hi) {
    if (lo == hi) {
      a[kappa] = -lo;
      rows.push_back({std::move(a), 0, 0});
      return;
    }
    if (std::isfinite(lo)) {
      Eigen::VectorXd below = a;
      below[kappa] = -lo;
      rows.push_back({std::move(below), 0, kInfinity});
    }
    if (std::isfinite(hi)) {
      a[kappa] = -hi;
      rows.push_back({std::move(a), -kInfinity, 0});
    }
  };
  for (Eigen::Index r = 0; r < lifted.rowCount(); ++r) {
    Eigen::VectorXd a(v + 1);
    a.head(v) = lifted.A.row(r).transpose();
    a[kappa] = 0;
    add(std::move(a), lifted.rowLower[r], lifted.rowUpper[r]);
  }
  qp::QuadraticProgram out;
  out.lower = Eigen::VectorXd::Constant(v + 1, -kInfinity);
  out.upper = Eigen::VectorXd::Constant(v + 1, kInfinity);
  // A negative κ would reverse the scaled inequalities.
  out.lower[kappa] = 0;
  for (Eigen::Index i = 0; i < v; ++i) {
    const double lo = lifted.lower[i], hi = lifted.upper[i];
    // Scaling by κ > 0 leaves a zero or infinite bound unchanged, so it stays a bound; bounds of 0
    // and 0.3 keep the 0 and add the row v − 0.3κ ≤ 0.
    const bool keepLower = lo == 0 || !std::isfinite(lo);
    const bool keepUpper = hi == 0 || !std::isfinite(hi);
    if (keepLower) out.lower[i] = lo;
    if (keepUpper) out.upper[i] = hi;
    if (keepLower && keepUpper) continue;
    Eigen::VectorXd a = Eigen::VectorXd::Zero(v + 1);
    a[i] = 1;
    add(std::move(a), keepLower ? -kInfinity : lo, keepUpper ? kInfinity : hi);
  }
  Eigen::VectorXd excess = Eigen::VectorXd::Zero(v + 1);
  excess.head(numerator.size()) = numerator;
  // The one row whose side is not scaled by κ: without it the zero vector would satisfy every
  // constraint.
  rows.push_back({std::move(excess), scale, scale});

  out.Q = Eigen::MatrixXd::Zero(v + 1, v + 1);
  out.Q.topLeftCorner(v, v) = lifted.Q;
  // The lifted program's linear cost is not carried over; the numerator enters through the row
  // above instead.
  out.c = Eigen::VectorXd::Zero(v + 1);
  const auto m = static_cast<Eigen::Index>(rows.size());
  out.A.resize(m, v + 1);
  out.rowLower.resize(m);
  out.rowUpper.resize(m);
  for (Eigen::Index r = 0; r < m; ++r) {
    const HomogeneousRow& row = rows[static_cast<std::size_t>(r)];
    out.A.row(r) = row.a.transpose();
    out.rowLower[r] = row.lower;
    out.rowUpper[r] = row.upper;
  }
  return out;
}

}  // namespace kelvra::portfolio::detail
