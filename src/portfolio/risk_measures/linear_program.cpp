#include "portfolio/risk_measures/linear_program.hpp"

#include <algorithm>
#include <cmath>
#include <kelvra/lpoptimizer.hpp>
#include <string>
#include <vector>

namespace kelvra::portfolio::detail {
namespace {

// The clean-up pass's primal and dual tolerances, unscaled.
constexpr double kCleanTolerance = 1e-10;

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

std::string clp_words(const ClpSimplex& lp) {
  switch (lp.status()) {
    case 0:
      return "Clp: optimal";
    case 1:
      return "Clp: primal infeasible";
    case 2:
      return "Clp: dual infeasible";
    case 3:
      return "Clp: stopped on iterations or time";
    default:
      return "Clp: stopped with status " + std::to_string(lp.status());
  }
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

}  // namespace

LpAnswer solve_lp(const LinearProgram& program) {
  LpOptimizer lp(flat_rows(program), values_of(program.lower),
                 values_of(program.upper), values_of(program.c));
  // Clp's tolerances hold in its scaled model, and its unscaled answer can
  // miss a bound by 1e-7: a dual pass from its final basis, unscaled and
  // with tight tolerances, cleans that up (in no or few iterations).
  const int iterations = lp.numberIterations();
  lp.scaling(0);
  lp.setPrimalTolerance(kCleanTolerance);
  lp.setDualTolerance(kCleanTolerance);
  lp.dual();
  LpAnswer answer;
  answer.solverStatus = clp_words(lp);
  answer.iterations = iterations + lp.numberIterations();
  if (lp.isProvenOptimal())
    answer.status = qp::Status::optimal;
  else if (lp.isProvenPrimalInfeasible())
    answer.status = qp::Status::infeasible;
  else if (lp.isProvenDualInfeasible())
    answer.status = qp::Status::unbounded;
  else if (lp.status() == 3)
    answer.status = qp::Status::iteration_limit;
  const std::vector<double> v = lp.xValue();
  answer.v = Eigen::Map<const Eigen::VectorXd>(
      v.data(), static_cast<Eigen::Index>(v.size()));
  answer.rowDuals =
      Eigen::Map<const Eigen::VectorXd>(lp.dualRowSolution(), program.A.rows());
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
