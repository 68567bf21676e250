// risk_parity(b): the long-only weights whose risk contributions equal the
// budgets, by Newton's method on the convex form (risk_measures/). Optimal
// needs Newton's stopping test and every contribution within
// kRiskBudgetTolerance of its budget, measured afresh from the weights.
#include <cmath>
#include <stdexcept>

#include "portfolio/risk_measures/risk_parity_newton.hpp"
#include "portfolio/solve/measures.hpp"
#include "portfolio/solve/objectives/default_constraints.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The number is ignored, as the budgets are not a single value; they are checked later, in
// budgets_of, which throws instead of refusing.
std::optional<std::string> refusal(const PortfolioProblem& problem, double) {
  return beyond_default_constraints(
      problem, "risk_parity",
      "constraints break the convex form min ½yᵀΣy − Σ bᵢ log yᵢ that it "
      "solves");
}

// The budgets, scaled to sum 1; equal when none are given.
Eigen::VectorXd budgets_of(const PortfolioProblem& problem,
                           const Eigen::VectorXd& given) {
  const Eigen::Index n = problem.size();
  // No budgets means equal shares, so four assets get 0.25 each; any other wrong length throws.
  if (given.size() == 0)
    return Eigen::VectorXd::Constant(n, 1.0 / static_cast<double>(n));
  if (given.size() != n)
    throw std::invalid_argument(
        "solve: risk_parity needs " + std::to_string(n) +
        " risk budgets, one per asset, not " + std::to_string(given.size()));
  // The negated test also catches NaN. Zero is rejected too, because bᵢ log yᵢ would no longer
  // keep yᵢ away from zero.
  for (Eigen::Index i = 0; i < n; ++i)
    if (!(std::isfinite(given(i)) && given(i) > 0))
      throw std::invalid_argument("solve: the risk budget of " +
                                  problem.names()[static_cast<std::size_t>(i)] +
                                  " is " + text::number_text(given(i)) +
                                  "; each must be finite and above 0");
  // Only the proportions matter: budgets 2, 1, 1 become 0.5, 0.25, 0.25, the scale on which risk
  // contributions are compared with them.
  return given / given.sum();
}

Result solve(const SolveContext& c) {
  const PortfolioProblem& problem = c.problem;
  const Eigen::VectorXd budgets = budgets_of(problem, c.objective.riskBudgets);
  const RiskParityAnswer answer =
      problem.factorModel()
          ? risk_parity_newton(*problem.factorModel(), budgets)
          : risk_parity_newton(problem.sigma(), budgets);
  // The result starts as a numerical failure, so an early return needs only a message, and only
  // the last line can lead to an optimal answer.
  Result result =
      failed_result(problem, Status::numerical_failure, Solver::automatic, "");
  result.solverStatus = "Newton's method";
  result.iterations = answer.iterations;
  // This comes before any measuring, since a NaN or infinite weight would spread into every figure
  // below.
  if (!answer.x.allFinite()) {
    result.message = "Newton's method left no finite point";
    return result;
  }
  const Eigen::VectorXd& x = answer.x;
  result.riskContributions = risk_contributions(x, problem.covarianceTimes(x));
  // The worst single asset counts, not the average: budgets 0.5, 0.3, 0.2 against contributions
  // 0.5, 0.31, 0.19 give 0.01.
  result.maxBudgetDeviation =
      (result.riskContributions - budgets).cwiseAbs().maxCoeff();
  result.budgetResidual = budget_residual(problem, x);
  result.maxViolation = max_violation(problem, x);
  using Outcome = RiskParityAnswer::Outcome;
  // Tested before Newton's outcome, so weights without variance get this explanation even when the
  // iteration also stalled or ran out of steps.
  if (!std::isfinite(result.maxBudgetDeviation)) {
    result.message =
        "the weights have no variance to share out: risk "
        "parity has no answer";
    return result;
  }
  // The measures are already filled in here, so an unconverged result still shows how far it got.
  if (answer.outcome != Outcome::converged) {
    result.status = answer.outcome == Outcome::iteration_limit
                        ? Status::iteration_limit
                        : Status::numerical_failure;
    result.message =
        std::string(answer.outcome == Outcome::iteration_limit
                        ? "Newton's method reached its iteration limit"
                        : "Newton's method stalled") +
        " with the risk contributions " +
        text::number_text(result.maxBudgetDeviation, 3) + " from their budgets";
    return result;
  }
  // Newton's own stopping test is not enough: the weights must also meet the budget and the
  // constraints. Written as a negated conjunction, so a NaN in any measure fails instead of
  // passing.
  if (!(result.maxBudgetDeviation <= kRiskBudgetTolerance &&
        result.budgetResidual <= kFeasibilityTolerance &&
        result.maxViolation <= kFeasibilityTolerance)) {
    result.message =
        "Newton's method stopped, but the answer misses the "
        "tolerances: risk contributions " +
        text::number_text(result.maxBudgetDeviation, 3) +
        " from their budgets, budget residual " +
        text::number_text(result.budgetResidual, 3);
    return result;
  }
  // x refers to the answer's vector, not to the result, so it stays valid when the result is
  // moved.
  return checked_allocation(std::move(result), problem, x, c.riskFree);
}

}  // namespace

// The reported value is variance_value, xᵀΣx + γ‖x‖², not the logarithmic form that Newton's
// method minimises.
const ObjectiveRules kRiskParityRules{
    {Objective::Kind::risk_parity, "risk-parity", nullptr,
     std::numeric_limits<double>::quiet_NaN(), false, false},
    0,
    false,
    refusal,
    variance_value,
    solve};

}  // namespace kelvra::portfolio::detail
