/*
 * Runs one chosen QP solver and turns its raw point into a Result whose residuals and figures are
 * computed here instead of being taken from the solver. run_solver bundles the program, the
 * optional cap and the answer into an Attempt, which read_attempt passes on to judge_answer
 * together with callbacks that interpret the solver's variables. A Result starts as a failure with
 * NaN weights and receives real weights only after a reported optimum has met the tolerances.
 */
#include "portfolio/solve/attempt.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/measures.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Returns true, and turns the result into a numerical failure, when at least one check misses;
// otherwise the result is left untouched. The message names each missed check with its value, not
// just the first.
bool fails_tolerances(Result& result, const std::string& solverStatus,
                      std::initializer_list<ToleranceCheck> checks) {
  std::string missed;
  for (const ToleranceCheck& check : checks)
    if (!(check.value <= check.tolerance))
      missed += (missed.empty() ? "" : ", ") + std::string(check.name) + " " +
                text::number_text(check.value, 3);
  if (missed.empty()) return false;
  result.status = Status::numerical_failure;
  result.message = "the solver reported success (" + solverStatus +
                   "), but the answer misses the tolerances: " + missed;
  return true;
}

// The program and cap are moved into the Attempt before the solver runs, so the solver works on
// the same objects that read_attempt measures later. Only the ipopt branch hands the cap to its
// solver.
Attempt run_solver(qp::QuadraticProgram program,
                   std::optional<QuadraticConstraint> cap, Solver solver,
                   bool homogenised, WarmStart* warmStart) {
  Attempt attempt{std::move(program), std::move(cap), homogenised, {}};
  // No default: a new solver must say here how it is called.
  switch (solver) {
    case Solver::ipopt:
      attempt.answer = solve_in_ipopt_module(
          attempt.program, attempt.cap ? &*attempt.cap : nullptr);
      return attempt;
    case Solver::alglib_bleic:
    case Solver::alglib_ipm:
      attempt.answer = solve_in_alglib_module(attempt.program, solver);
      return attempt;
    case Solver::dense_qp:
      attempt.answer = solve_with_dense_qp_in_place(
          attempt.program, warmStart ? &warmStart->activeSet : nullptr);
      // An unsuccessful solve leaves the stored active set as it was, so the next start still uses
      // the last optimal one.
      if (warmStart && attempt.answer.status == Status::optimal)
        warmStart->activeSet = attempt.answer.activeSet;
      return attempt;
    // These two have no QP call here and reach the throw, so the caller must settle on a concrete
    // solver first.
    case Solver::automatic:
    case Solver::clp:
      break;
  }
  throw std::logic_error("run_solver: no QP solver chosen");
}

Result failed_result(const PortfolioProblem& problem, Status status,
                     Solver solver, std::string message) {
  Result result;
  result.status = status;
  result.message = std::move(message);
  result.solver = solver;
  result.names = problem.names();
  // NaN weights of full size keep a failure from being read as a portfolio, since they spread
  // through later arithmetic.
  result.weights = Eigen::VectorXd::Constant(problem.size(), kNaN);
  return result;
}

Result judge_answer(
    const PortfolioProblem& problem, const Objective& objective,
    const BackendResult& answer, Eigen::Index variables,
    const std::function<Eigen::VectorXd(const Eigen::VectorXd&)>& weightsOf,
    const std::function<KktMeasure(const Eigen::VectorXd&)>& kkt, Solver solver,
    double riskFree) {
  Result result = failed_result(problem, answer.status, solver, "");
  result.solverStatus = answer.solverStatus;
  result.iterations = answer.iterations;
  // The size is tested first, as weightsOf and kkt below are given the point as it stands. A
  // claimed optimum without a usable point becomes a numerical failure; another status is kept.
  if (answer.x.size() != variables || !answer.x.allFinite()) {
    if (result.status == Status::optimal)
      result.status = Status::numerical_failure;
    result.message =
        "the solver (" + answer.solverStatus + ") left no finite point";
    return result;
  }
  const Eigen::VectorXd x = weightsOf(answer.x);
  // Measured before the status is looked at, so a solver that stopped early still reports how far
  // its point was from feasible and optimal.
  result.budgetResidual = budget_residual(problem, x);
  result.maxViolation = max_violation(problem, x);
  const KktMeasure measure = kkt(answer.x);
  result.kktResidual = measure.stationarity;
  result.complementarityGap = measure.gap;
  if (answer.status != Status::optimal) {
    result.message = std::string("the solver stopped: ") +
                     status_name(answer.status) + " (" + answer.solverStatus +
                     ")";
    return result;
  }
  // On a miss the measures stay in the result, but its weights remain NaN.
  if (fails_tolerances(
          result, answer.solverStatus,
          {{"budget residual", result.budgetResidual, kFeasibilityTolerance},
           {"constraint violation", result.maxViolation, kFeasibilityTolerance},
           {"KKT residual", result.kktResidual, kKktTolerance},
           {"complementarity gap", result.complementarityGap, kGapTolerance}}))
    return result;
  result.status = Status::optimal;
  result.weights = x;
  const double variance = problem.variance(x);
  result.objective =
      rules_of(objective.kind).value(problem, objective.value, x, variance);
  result.expectedReturn = problem.mu().dot(x);
  result.volatility = std::sqrt(variance);
  // The risk-free rate is charged on the sum of the weights, which need not be 1: return 0.08,
  // rate 0.02, sum 1 and volatility 0.12 give 0.5.
  result.sharpe =
      (result.expectedReturn - riskFree * x.sum()) / result.volatility;
  result.cost = problem.transactionCostOf(x);
  result.trackingError = problem.trackingErrorOf(x);
  return result;
}

Result read_attempt(const PortfolioProblem& problem, const Objective& objective,
                    const Attempt& attempt, Solver solver, double riskFree) {
  const BackendResult& answer = attempt.answer;
  return judge_answer(
      problem, objective, answer, attempt.program.variableCount(),
      [&](const Eigen::VectorXd& v) {
        return weights_of(problem, v, attempt.homogenised);
      },
      [&](const Eigen::VectorXd& v) {
        // Stationarity is checked in the solver's own variables, before any mapping to weights,
        // because the row multipliers belong to that program.
        return kkt_residual(attempt.program, v,
                            attempt.cap ? &*attempt.cap : nullptr,
                            answer.rowMultipliers);
      },
      solver, riskFree);
}

}  // namespace kelvra::portfolio::detail
