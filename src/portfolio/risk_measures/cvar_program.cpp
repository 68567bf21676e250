/*
 * Extends the problem's own linear constraints with the variables and rows that express CVaR over
 * its scenarios. The base rows and columns come first, so their indices carry over unchanged. ζ,
 * the excess losses, the scenario rows and the optional return floor follow.
 */
#include "portfolio/risk_measures/cvar_program.hpp"

#include <cmath>
#include <limits>

#include "portfolio/problem/formulation.hpp"

namespace kelvra::portfolio::detail {

LinearProgram cvar_program(const PortfolioProblem& problem, double alpha,
                           double returnFloor) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const Eigen::Index n = problem.size();
  // The constraints' rows and bounds, whatever constraints the problem has.
  const qp::QuadraticProgram base = constrained_program(
      problem, Eigen::MatrixXd::Zero(n, n), Eigen::VectorXd::Zero(n));
  const Eigen::MatrixXd& scenarios = problem.scenarios();
  const Eigen::Index periods = scenarios.rows();
  const Eigen::Index baseVariables = base.variableCount();
  const Eigen::Index baseRows = base.rowCount();
  const bool floorRow = std::isfinite(returnFloor);
  const Eigen::Index zeta = baseVariables;
  const Eigen::Index variables = baseVariables + 1 + periods;
  // With 3 base variables, 1 base row, 4 scenarios and a floor, the program has 8 variables and 6
  // rows.
  const Eigen::Index rows = baseRows + periods + (floorRow ? 1 : 0);

  LinearProgram lp;
  lp.A = Eigen::MatrixXd::Zero(rows, variables);
  // resize leaves the values unset, so the blocks below must together cover each row.
  lp.rowLower.resize(rows);
  lp.rowUpper.resize(rows);
  lp.A.topLeftCorner(baseRows, baseVariables) = base.A;
  lp.rowLower.head(baseRows) = base.rowLower;
  lp.rowUpper.head(baseRows) = base.rowUpper;
  // rₜᵀx + ζ + uₜ ≥ 0: uₜ ≥ −rₜᵀx − ζ, the loss beyond ζ.
  lp.A.block(baseRows, 0, periods, n) = scenarios;
  lp.A.block(baseRows, zeta, periods, 1).setOnes();
  lp.A.block(baseRows, zeta + 1, periods, periods).diagonal().setOnes();
  lp.rowLower.segment(baseRows, periods).setZero();
  lp.rowUpper.segment(baseRows, periods).setConstant(kInfinity);
  if (floorRow) {
    lp.A.row(rows - 1).head(n) = problem.mu().transpose();
    lp.rowLower[rows - 1] = returnFloor;
    lp.rowUpper[rows - 1] = kInfinity;
  }

  lp.lower.resize(variables);
  lp.upper.resize(variables);
  lp.lower.head(baseVariables) = base.lower;
  lp.upper.head(baseVariables) = base.upper;
  // Free in sign, because the loss at the quantile is negative when even bad scenarios gain.
  lp.lower[zeta] = -kInfinity;
  lp.upper[zeta] = kInfinity;
  lp.lower.tail(periods).setZero();
  lp.upper.tail(periods).setConstant(kInfinity);

  lp.c = Eigen::VectorXd::Zero(variables);
  lp.c[zeta] = 1;
  // At alpha 0.95 and 100 scenarios each excess loss costs 1 / (0.05 * 100) = 0.2.
  lp.c.tail(periods).setConstant(1 /
                                 ((1 - alpha) * static_cast<double>(periods)));
  return lp;
}

}  // namespace kelvra::portfolio::detail
