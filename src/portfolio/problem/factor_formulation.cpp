/*
 * Turns a portfolio problem into quadratic programs whose covariance stays split into loadings,
 * factor covariance and a diagonal. One shared builder takes a risk multiplier and a linear term
 * and fills in budget, groups, bounds and turnover; the objectives differ in what they pass it.
 * The target-return and ratio programs then adjust its result, one with an extra row, the other on
 * the diagonal.
 */
#include "portfolio/problem/factor_formulation.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "portfolio/problem/formulation.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

void add_row(qp::FactorQuadraticProgram& p, const Eigen::VectorXd& a, double lo,
             double hi) {
  const Eigen::Index m = p.A.rows();
  // Resizing conservatively keeps the rows already added; NoChange relies on A having its n
  // columns before the first call.
  p.A.conservativeResize(m + 1, Eigen::NoChange);
  p.A.row(m) = a.transpose();
  p.rowLower.conservativeResize(m + 1);
  p.rowUpper.conservativeResize(m + 1);
  p.rowLower[m] = lo;
  p.rowUpper[m] = hi;
}

}  // namespace

qp::FactorQuadraticProgram factor_constrained_program(
    const PortfolioProblem& problem, double factor, const Eigen::VectorXd& c) {
  const FactorModel& model = *problem.factorModel();
  const Eigen::Index n = problem.size();
  const Limits limits = effective_limits(problem);
  qp::FactorQuadraticProgram p;
  p.d = factor * model.specificVariance();
  // The program halves its quadratic term, so γ‖x‖² needs 2γ here: γ = 0.1 adds 0.2 to each entry.
  p.d.array() += 2 * problem.l2Penalty();
  p.B = model.loadings();
  p.F = factor * model.factorCovariance();
  p.c = c;
  p.A.resize(0, n);
  add_row(p, Eigen::VectorXd::Ones(n), problem.budget(), problem.budget());
  for (std::size_t g = 0; g < problem.groups().size(); ++g) {
    // A group open on both sides gets no row, so row numbers need not follow group numbers.
    if (limits.groupLower[g] == -kInfinity && limits.groupUpper[g] == kInfinity)
      continue;
    Eigen::VectorXd a = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i : problem.groupMembers()[g]) a[i] = 1;
    add_row(p, a, limits.groupLower[g], limits.groupUpper[g]);
  }
  p.lower = limits.lower;
  p.upper = limits.upper;
  if (limits.hasTurnover()) {
    p.l1Centre = problem.currentWeights();
    p.l1Limit = limits.turnover;
  }
  return p;
}

qp::FactorQuadraticProgram factor_utility_program(
    const PortfolioProblem& problem, double riskAversion) {
  return factor_constrained_program(problem, riskAversion, -problem.mu());
}

qp::FactorQuadraticProgram factor_variance_program(
    const PortfolioProblem& problem) {
  return factor_constrained_program(problem, 2,
                                    Eigen::VectorXd::Zero(problem.size()));
}

qp::FactorQuadraticProgram factor_target_return_program(
    const PortfolioProblem& problem, double targetReturn) {
  qp::FactorQuadraticProgram p = factor_variance_program(problem);
  add_row(p, problem.mu(), targetReturn, kInfinity);
  return p;
}

qp::FactorQuadraticProgram factor_tracking_error_program(
    const PortfolioProblem& problem) {
  // The cross term of the expanded square is −2bᵀΣx, hence this linear term.
  return factor_constrained_program(
      problem, 2, -2 * problem.covarianceTimes(problem.benchmark()));
}

qp::FactorQuadraticProgram factor_ratio_program(
    const PortfolioProblem& problem, const Eigen::VectorXd& numerator,
    double lambda) {
  // With λ = 5 and γ = 0.1 the penalty on the diagonal starts at 0.2 and gains 3·0.1, ending at λγ
  // = 0.5.
  qp::FactorQuadraticProgram p =
      factor_constrained_program(problem, lambda, -numerator);
  // The formulation's penalty term is 2γ whatever the factor; here it
  // scales with λ as the ratio's denominator does.
  p.d.array() += (lambda - 2) * problem.l2Penalty();
  return p;
}

}  // namespace kelvra::portfolio::detail
