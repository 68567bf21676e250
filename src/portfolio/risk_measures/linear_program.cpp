#include "portfolio/risk_measures/linear_program.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "portfolio/platform/module.hpp"
#include "portfolio/risk_measures/dual_simplex_module.hpp"

namespace kelvra::portfolio::detail {
namespace {

std::vector<double> values_of(const Eigen::VectorXd& v) {
  return std::vector<double>(v.data(), v.data() + v.size());
}

// The rows as LpOptimizer takes them: n coefficients, then the two sides.
std::vector<double> flat_rows(const LinearProgram& program) {
  const Eigen::Index m = program.A.rows(), n = program.A.cols();
  std::vector<double> rows(static_cast<std::size_t>(m * (n + 2)));
  for (Eigen::Index r = 0; r < m; ++r) {
    double* row = rows.data() + r * (n + 2);
    Eigen::Map<Eigen::RowVectorXd>(row, n) = program.A.row(r);
    row[n] = program.rowLower[r];
    row[n + 1] = program.rowUpper[r];
  }
  return rows;
}

// A multiplier's share of the dual objective at the side its sign picks,
// or its size as a breach when that side is open.
void weigh(double multiplier, double lowerSide, double upperSide,
           double& dualObjective, double& breach) {
  if (multiplier == 0) return;
  const double side = multiplier > 0 ? lowerSide : upperSide;
  if (std::isfinite(side))
    dualObjective += multiplier * side;
  else
    breach = std::max(breach, std::abs(multiplier));
}

// The dual of a program as a program to minimise, and the row of the
// program each of its columns is a part of the multiplier of (−1 for a
// bound's).
struct DualProgram {
  LinearProgram lp;
  std::vector<Eigen::Index> rowOf;
};

// With multipliers y of the rows (≥ 0 on a lower side, ≤ 0 on an upper,
// split in two on a row with both) and z⁺ ≥ 0, z⁻ ≤ 0 of the finite bounds:
//   minimise −Σ side·y − Σ l·z⁺ − Σ u·z⁻  subject to  Aᵀy + z⁺ + z⁻ = c,
// with a bound at 0 taken into its row as an inequality, so that a weight
// or slack ≥ 0 adds a row side rather than a column.
DualProgram dual_of(const LinearProgram& p) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const Eigen::Index m = p.A.rows(), n = p.A.cols();
  struct Column {
    Eigen::Index row;       // the program's row, or −1
    Eigen::Index variable;  // the bounded variable, or −1
    double lower, upper, cost;
  };
  std::vector<Column> columns;
  for (Eigen::Index i = 0; i < m; ++i) {
    const double lo = p.rowLower[i], hi = p.rowUpper[i];
    if (lo == hi) {
      columns.push_back({i, -1, -kInfinity, kInfinity, -lo});
      continue;
    }
    if (std::isfinite(lo)) columns.push_back({i, -1, 0, kInfinity, -lo});
    if (std::isfinite(hi)) columns.push_back({i, -1, -kInfinity, 0, -hi});
  }
  DualProgram dual;
  LinearProgram& d = dual.lp;
  d.rowLower = p.c;
  d.rowUpper = p.c;
  for (Eigen::Index j = 0; j < n; ++j) {
    const double lo = p.lower[j], hi = p.upper[j];
    if (lo == 0)
      d.rowLower[j] = -kInfinity;
    else if (std::isfinite(lo))
      columns.push_back({-1, j, 0, kInfinity, -lo});
    if (hi == 0)
      d.rowUpper[j] = kInfinity;
    else if (std::isfinite(hi))
      columns.push_back({-1, j, -kInfinity, 0, -hi});
  }
  const auto k = static_cast<Eigen::Index>(columns.size());
  d.A = Eigen::MatrixXd::Zero(n, k);
  d.lower.resize(k);
  d.upper.resize(k);
  d.c.resize(k);
  for (Eigen::Index col = 0; col < k; ++col) {
    const Column& c = columns[static_cast<std::size_t>(col)];
    if (c.row >= 0)
      d.A.col(col) = p.A.row(c.row).transpose();
    else
      d.A(c.variable, col) = 1;
    d.lower[col] = c.lower;
    d.upper[col] = c.upper;
    d.c[col] = c.cost;
    dual.rowOf.push_back(c.row);
  }
  return dual;
}

}  // namespace

SimplexAnswer dual_simplex_in_module(const SimplexProgram& program) {
  static const auto entry = reinterpret_cast<SimplexEntry>(
      module_entry(KELVRA_LP_MODULE, kSimplexEntryName));
  SimplexAnswer answer;
  entry(&program, &answer);
  return answer;
}

LpAnswer solve_lp(const LinearProgram& program) {
  const DualProgram dual = dual_of(program);
  const SimplexAnswer clp =
      dual_simplex_in_module({flat_rows(dual.lp), values_of(dual.lp.lower),
                              values_of(dual.lp.upper), values_of(dual.lp.c)});
  LpAnswer answer;
  answer.solverStatus = clp.words;
  answer.iterations = clp.iterations;
  // The dual's outcome read as the program's: a dual without a feasible
  // point leaves the program unbounded (or infeasible, which the
  // feasibility analysis rules out first), an unbounded one infeasible.
  if (clp.status == 0)
    answer.status = qp::Status::optimal;
  else if (clp.status == 1)
    answer.status = qp::Status::unbounded;
  else if (clp.status == 2)
    answer.status = qp::Status::infeasible;
  else if (clp.status == 3)
    answer.status = qp::Status::iteration_limit;
  // The program's point is minus the multipliers of the dual's rows, its
  // row multipliers the sums of the dual's columns.
  answer.v =
      -Eigen::Map<const Eigen::VectorXd>(clp.rowDuals.data(), program.A.cols());
  answer.rowDuals = Eigen::VectorXd::Zero(program.A.rows());
  for (std::size_t k = 0; k < clp.columns.size(); ++k)
    if (dual.rowOf[k] >= 0) answer.rowDuals[dual.rowOf[k]] += clp.columns[k];
  return answer;
}

LpMeasure lp_measure(const LinearProgram& program, const Eigen::VectorXd& v,
                     const Eigen::VectorXd& rowDuals) {
  const Eigen::VectorXd activity = program.A * v;
  const double primal = std::max({(program.rowLower - activity).maxCoeff(),
                                  (activity - program.rowUpper).maxCoeff(),
                                  (program.lower - v).maxCoeff(),
                                  (v - program.upper).maxCoeff(), 0.0});
  const Eigen::VectorXd reduced = program.c - program.A.transpose() * rowDuals;
  double dualObjective = 0, breach = 0;
  for (Eigen::Index r = 0; r < rowDuals.size(); ++r)
    weigh(rowDuals[r], program.rowLower[r], program.rowUpper[r], dualObjective,
          breach);
  for (Eigen::Index j = 0; j < reduced.size(); ++j)
    weigh(reduced[j], program.lower[j], program.upper[j], dualObjective,
          breach);
  const double value = program.c.dot(v);
  const double scale =
      std::max({std::abs(value), std::abs(dualObjective), 1e-12});
  return {primal,
          breach / std::max(program.c.lpNorm<Eigen::Infinity>(), 1e-300),
          std::abs(value - dualObjective) / scale};
}

}  // namespace kelvra::portfolio::detail
