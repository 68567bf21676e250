#include "portfolio/solve/factor_attempt.hpp"

#include <cmath>
#include <string>

#include "portfolio/backends/backend.hpp"
#include "portfolio/solve/attempt.hpp"
#include "portfolio/solve/factor_measures.hpp"
#include "portfolio/solve/measures.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

Result solve_factor_attempt(const PortfolioProblem& problem,
                            const Objective& objective,
                            const qp::FactorQuadraticProgram& program,
                            double riskFree) {
  const BackendResult answer = solve_with_factor_qp(program);
  Result result = failed_result(problem, answer.status, Solver::dense_qp, "");
  result.solverStatus = answer.solverStatus;
  result.iterations = answer.iterations;
  if (answer.x.size() != problem.size() || !answer.x.allFinite()) {
    if (result.status == Status::optimal)
      result.status = Status::numerical_failure;
    result.message =
        "the solver (" + answer.solverStatus + ") left no finite point";
    return result;
  }
  const Eigen::VectorXd& x = answer.x;
  result.budgetResidual = budget_residual(problem, x);
  result.maxViolation = max_violation(problem, x);
  const KktMeasure kkt = factor_kkt_residual(program, x);
  result.kktResidual = kkt.stationarity;
  result.complementarityGap = kkt.gap;
  if (answer.status != Status::optimal) {
    result.message = std::string("the solver stopped: ") +
                     status_name(answer.status) + " (" + answer.solverStatus +
                     ")";
    return result;
  }
  const std::string missed = missed_tolerances(result);
  if (!missed.empty()) {
    result.status = Status::numerical_failure;
    result.message = "the solver reported success (" + answer.solverStatus +
                     "), but the answer misses the tolerances: " + missed;
    return result;
  }
  result.status = Status::optimal;
  result.weights = x;
  const double variance = problem.variance(x);
  result.objective =
      rules_of(objective.kind).value(problem, objective.value, x, variance);
  result.expectedReturn = problem.mu().dot(x);
  result.volatility = std::sqrt(variance);
  result.sharpe =
      (result.expectedReturn - riskFree * x.sum()) / result.volatility;
  return result;
}

}  // namespace kelvra::portfolio::detail
