#include <chrono>
#include <cmath>
#include <kelvra/portfolio/solve/solve.hpp>
#include <stdexcept>

#include "portfolio/platform/blas_threads.hpp"
#include "portfolio/platform/memory_room.hpp"
#include "portfolio/problem/feasibility.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/attempt.hpp"
#include "portfolio/solve/volatility_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

using detail::Attempt;
using detail::failed_result;
using detail::read_attempt;
using detail::run_solver;

std::string range(double lo, double hi) {
  return "[" + text::number_text(lo) + ", " + text::number_text(hi) + "]";
}

void check_objective(const PortfolioProblem& problem,
                     const Objective& objective) {
  const auto fail = [&](const std::string& what) {
    throw std::invalid_argument("solve: " + what + " (" +
                                text::number_text(objective.value) + ")");
  };
  if (!std::isfinite(objective.value))
    fail("the objective's value is not finite");
  if (objective.kind == Objective::Kind::utility && objective.value < 0)
    fail("the risk aversion is negative");
  if (objective.kind == Objective::Kind::target_volatility &&
      objective.value <= 0)
    fail("the target volatility is not positive");
  if (objective.kind == Objective::Kind::max_sharpe && problem.budget() <= 0)
    throw std::invalid_argument(
        "solve: max_sharpe needs a positive budget, not " +
        text::number_text(problem.budget()) +
        " (the Sharpe ratio of a book that invests nothing has no scale)");
}

// The variables of the objective's program: the weights, the turnover
// variables when a turnover limit binds anything, Sharpe's scale κ.
Eigen::Index variable_count(const PortfolioProblem& problem,
                            const Objective& objective) {
  const Eigen::Index n = problem.size();
  const Eigen::Index variables =
      detail::effective_limits(problem).hasTurnover() ? 2 * n : n;
  return objective.kind == Objective::Kind::max_sharpe ? variables + 1
                                                       : variables;
}

// Refuses a solve that would not fit in what the process may still take,
// Σ (already held) aside. Below kSmallSolve the /proc files are not read:
// that cost as much as a 30-asset solve, and a failed allocation still ends
// in std::bad_alloc.
void check_memory(const PortfolioProblem& problem, Eigen::Index variables,
                  Solver solver) {
  constexpr double kSmallSolve = 64e6;
  const auto n = static_cast<double>(problem.size());
  const double needed = detail::solve_bytes(variables, solver);
  if (needed - 8 * n * n < kSmallSolve) return;
  const detail::MemoryRoom room = detail::memory_room();
  if (needed - 8 * n * n <= room.bytes) return;
  const std::string size =
      "n = " + std::to_string(problem.size()) +
      (variables == problem.size()
           ? std::string()
           : " (" + std::to_string(variables) + " variables)");
  throw NotEnoughMemory(
      size + " needs about " + detail::byte_size(needed) + " to solve with " +
      solver_name(solver) + ", but the process may take only " +
      detail::byte_size(room.bytes) + " more (" + room.limits + ")");
}

// How far a target may pass an end of its achievable range and still count
// as reached: the weights' tolerance, in units of the returns.
double target_slack(const PortfolioProblem& problem) {
  return kFeasibilityTolerance * problem.mu().cwiseAbs().maxCoeff();
}

class ObjectiveSolver {
 public:
  ObjectiveSolver(const PortfolioProblem& problem, const Objective& objective,
                  Solver solver, double riskFree)
      : problem_(problem),
        objective_(objective),
        solver_(solver),
        riskFree_(riskFree) {}

  Result solve() const {
    if (auto reason = detail::constraint_infeasibility(problem_))
      return infeasible(*reason);
    switch (objective_.kind) {
      case Objective::Kind::utility:
        return read(run_solver(
            detail::utility_program(problem_, objective_.value), {}, solver_));
      case Objective::Kind::min_variance:
        return read(
            run_solver(detail::variance_program(problem_), {}, solver_));
      case Objective::Kind::target_return:
        return targetReturn();
      case Objective::Kind::target_volatility:
        return targetVolatility();
      case Objective::Kind::max_sharpe:
        return maxSharpe();
    }
    throw std::invalid_argument("solve: unknown objective kind");
  }

 private:
  Result read(const Attempt& attempt) const {
    return read_attempt(problem_, objective_, attempt, solver_, riskFree_);
  }
  Result infeasible(std::string reason) const {
    return failed_result(problem_, Status::infeasible, solver_,
                         std::move(reason));
  }
  Result lpFailed() const {
    return failed_result(problem_, Status::numerical_failure, solver_,
                         "the linear program for the achievable returns "
                         "failed");
  }

  // μᵀx ≥ r: only a floor above the achievable returns is infeasible, and
  // one that no portfolio can fall below is left out of the program (a row
  // at r = −1e300 would only cost the solvers accuracy).
  Result targetReturn() const {
    const double r = objective_.value;
    const detail::LinearRange returns =
        detail::linear_range(problem_, problem_.mu());
    if (std::isnan(returns.lowest) || std::isnan(returns.highest))
      return lpFailed();
    if (r > returns.highest + target_slack(problem_))
      return infeasible("the target return " + text::number_text(r) +
                        " is above the largest achievable under the "
                        "constraints (achievable " +
                        range(returns.lowest, returns.highest) + ")");
    if (r <= returns.lowest)
      return read(run_solver(detail::variance_program(problem_), {}, solver_));
    return read(
        run_solver(detail::target_return_program(problem_, r), {}, solver_));
  }

  Result targetVolatility() const {
    const double sigma = objective_.value;
    const Result least = read_attempt(
        problem_, Objective::min_variance(),
        run_solver(detail::variance_program(problem_), {}, solver_), solver_,
        riskFree_);
    if (least.status != Status::optimal) {
      Result failed = least;
      failed.message =
          "the minimum-variance portfolio, which bounds the "
          "target from below, failed: " +
          least.message;
      return failed;
    }
    if (sigma < least.volatility * (1 - kFeasibilityTolerance))
      return infeasible("the target volatility " + text::number_text(sigma) +
                        " is below the minimum-variance volatility " +
                        text::number_text(least.volatility) +
                        " under the constraints (achievable: from " +
                        text::number_text(least.volatility) + " up)");
    Result result =
        solver_ == Solver::ipopt
            ? read(run_solver(detail::return_program(problem_),
                              detail::volatility_cap(problem_, sigma), solver_))
            : read(detail::search_volatility(problem_, sigma, solver_));
    result.iterations += least.iterations;
    return result;
  }

  Result maxSharpe() const {
    const double riskFree = objective_.value;
    const Eigen::VectorXd excess = problem_.mu().array() - riskFree;
    const double best = detail::linear_range(problem_, excess).highest;
    if (std::isnan(best)) return lpFailed();
    if (best <= 0)
      return infeasible(
          "no portfolio under the constraints returns more than the "
          "risk-free rate " +
          text::number_text(riskFree) +
          ": the largest excess return achievable is " +
          text::number_text(best));
    Result result = read_attempt(
        problem_, objective_,
        run_solver(detail::sharpe_program(problem_, riskFree,
                                          std::isfinite(best) ? best : 1.0),
                   {}, solver_, true),
        solver_, riskFree);
    return result;
  }

  const PortfolioProblem& problem_;
  const Objective& objective_;
  Solver solver_;
  double riskFree_;
};

}  // namespace

// The dense QP engine measured fastest at every size from 4 to 2,000 assets
// (BENCHMARKS.md), against Ipopt and ALGLIB alike.
Solver automatic_solver(Eigen::Index /*assets*/) { return Solver::dense_qp; }

Result solve(const PortfolioProblem& problem, const Objective& objective,
             const SolveOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  check_objective(problem, objective);
  const Solver solver = options.solver == Solver::automatic
                            ? automatic_solver(problem.size())
                            : options.solver;
  const Eigen::Index variables = variable_count(problem, objective);
  check_memory(problem, variables, solver);
  detail::use_blas_threads_for(variables);
  const double riskFree = objective.kind == Objective::Kind::max_sharpe
                              ? objective.value
                              : options.riskFree;
  Result result = ObjectiveSolver(problem, objective, solver, riskFree).solve();
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return result;
}

}  // namespace kelvra::portfolio
