// hrp(): hierarchical risk parity's allocation (risk_measures/). It solves
// no program: optimal means the allocation was computed and checked, its
// weights finite, at least 0 and summing to 1 to kFeasibilityTolerance.
#include <cmath>

#include "portfolio/risk_measures/hierarchical_risk_parity.hpp"
#include "portfolio/solve/measures.hpp"
#include "portfolio/solve/objectives/default_constraints.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

std::optional<std::string> refusal(const PortfolioProblem& problem, double) {
  return beyond_default_constraints(
      problem, "hrp",
      "its allocation by recursive bisection has no room for constraints");
}

Result solve(const SolveContext& c) {
  const PortfolioProblem& problem = c.problem;
  // A factor model, when the problem has one, is handed over as it is; only otherwise is the full
  // covariance matrix used.
  const HrpAllocation allocation =
      problem.factorModel() ? hierarchical_risk_parity(*problem.factorModel())
                            : hierarchical_risk_parity(problem.sigma());
  // The result starts as a numerical failure, so each early return below needs only a message;
  // checked_allocation alone turns it optimal.
  Result result =
      failed_result(problem, Status::numerical_failure, Solver::automatic, "");
  result.solverStatus = "recursive bisection";
  // Filled before the checks, so a failed result still shows the order of the assets.
  for (const Eigen::Index i : allocation.order)
    result.order.push_back(problem.names()[static_cast<std::size_t>(i)]);
  const Eigen::VectorXd& x = allocation.weights;
  // Tested ahead of the residuals, whose figures would mean nothing for weights that are not
  // finite.
  if (!x.allFinite()) {
    result.message = "the allocation left weights that are not finite";
    return result;
  }
  result.budgetResidual = budget_residual(problem, x);
  result.maxViolation = max_violation(problem, x);
  // refusal has already held the bounds to a lower end of 0, so a negative weight shows up as a
  // violation here. The negated form also sends a NaN residual to the failure branch.
  if (!(result.budgetResidual <= kFeasibilityTolerance &&
        result.maxViolation <= kFeasibilityTolerance)) {
    result.message =
        "the allocation misses the budget or the bounds by " +
        text::number_text(std::max(result.budgetResidual, result.maxViolation),
                          3);
    return result;
  }
  return checked_allocation(std::move(result), problem, x, c.riskFree);
}

}  // namespace

const ObjectiveRules kHrpRules{
    {Objective::Kind::hrp, "hrp", nullptr,
     std::numeric_limits<double>::quiet_NaN(), false, false},
    0,
    false,
    refusal,
    variance_value,
    solve};

}  // namespace kelvra::portfolio::detail
