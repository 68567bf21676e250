#include <chrono>
#include <cmath>
#include <kelvra/portfolio/solve/solve.hpp>
#include <stdexcept>

#include "portfolio/platform/blas_threads.hpp"
#include "portfolio/platform/memory_room.hpp"
#include "portfolio/problem/feasibility.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/factor_selection.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/sign_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

// Throws std::invalid_argument, naming what is wrong, for a value the
// objective rules out.
void check_objective(const PortfolioProblem& problem,
                     const Objective& objective,
                     const detail::ObjectiveRules& rules) {
  if (!std::isfinite(objective.value))
    throw std::invalid_argument("solve: the objective's value is not finite (" +
                                text::number_text(objective.value) + ")");
  if (std::isnan(objective.returnFloor))
    throw std::invalid_argument("solve: the return floor is NaN");
  if (const auto reason = rules.refusal(problem, objective.value))
    throw std::invalid_argument("solve: " + *reason);
}

// Throws std::invalid_argument for limits of the search that are not
// positive, or a search asked of a solver other than the engine.
void check_search(const PortfolioProblem& problem, const Objective& objective,
                  const SolveOptions& options) {
  if (!(options.timeLimit > 0))
    throw std::invalid_argument("solve: the time limit is " +
                                text::number_text(options.timeLimit) +
                                ", expected a value > 0");
  if (options.nodeLimit < 0)
    throw std::invalid_argument("solve: the node limit is " +
                                std::to_string(options.nodeLimit) +
                                ", expected a value >= 0");
  // Each node of the search keeps one cap, on the weights themselves.
  if (problem.hasSelection() && problem.hasTrackingErrorLimit() &&
      (objective.kind == Objective::Kind::target_volatility ||
       objective.kind == Objective::Kind::max_sharpe ||
       objective.kind == Objective::Kind::max_diversification))
    throw std::invalid_argument(
        "solve: with a limit on the names or a minimum position, a "
        "tracking-error cap goes with every objective but target_volatility, "
        "max_sharpe and max_diversification (the search keeps one cap on the "
        "weights)");
  if (problem.hasSelection() && options.solver != Solver::automatic &&
      options.solver != Solver::dense_qp)
    throw std::invalid_argument(
        std::string("solve: a limit on the names or a minimum position is "
                    "searched on the engine (dense-qp), not ") +
        solver_name(options.solver));
}

// The variables of the objective's program: the weights, the gross and
// trade variables when a leverage limit, turnover limit or costs need them,
// Sharpe's scale κ.
Eigen::Index variable_count(const PortfolioProblem& problem,
                            const detail::ObjectiveRules& rules) {
  if (problem.factorModel() && problem.hasSelection())
    return detail::factor_selection_variables(problem);
  return detail::layout_of(problem, detail::effective_limits(problem))
             .variables +
         rules.extraVariables;
}

// Refuses a solve that would not fit in what the process may still take,
// Σ (already held) aside. Below kSmallSolve the /proc files are not read:
// that cost as much as a 30-asset solve, and a failed allocation still ends
// in std::bad_alloc.
void check_memory(const PortfolioProblem& problem, Eigen::Index variables,
                  Solver solver) {
  constexpr double kSmallSolve = 64e6;
  const auto n = static_cast<double>(problem.size());
  // The factor path keeps a few N×(k + rows) matrices and no n×n one; the
  // n² term below is then 0. A search on a factor model runs on the dense
  // program of `variables` (n + k and more) that the engine solves.
  const bool lifted = problem.factorModel() && problem.hasSelection();
  const double needed =
      lifted ? detail::solve_bytes(variables, solver)
      : problem.factorModel()
          ? 8 * n * n +
                32 * static_cast<double>(variables) *
                    (static_cast<double>(problem.factorModel()->factors()) +
                     static_cast<double>(problem.groups().size()) + 16)
          : detail::solve_bytes(variables, solver);
  // No Σ is held beside a lifted program.
  const double held = lifted ? 0 : 8 * n * n;
  if (needed - held < kSmallSolve) return;
  const detail::MemoryRoom room = detail::memory_room();
  if (needed - held <= room.bytes) return;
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

// The feasibility analysis first: an impossible problem is infeasible,
// with its reason, before any solver runs.
Result analysed_solve(const PortfolioProblem& problem,
                      const detail::ObjectiveRules& rules,
                      const detail::SolveContext& context) {
  const std::optional<std::string> impossible =
      detail::constraint_infeasibility(problem);
  if (impossible) return context.infeasible(*impossible);
  if (problem.factorModel() && problem.hasSelection())
    return detail::solve_factor_selection(context);
  return rules.solve(context);
}

// The same outcome with the solve first, for the problems the sign search
// may answer: an optimal answer shows that the constraints hold (the
// analysis's linear programs cost a leverage limit more than its solve),
// and any other result gives way to the analysis's reason when it has one.
Result solve_before_analysis(const PortfolioProblem& problem,
                             const detail::ObjectiveRules& rules,
                             const detail::SolveContext& context) {
  Result result = rules.solve(context);
  if (result.status == Status::optimal) return result;
  const std::optional<std::string> impossible =
      detail::constraint_infeasibility(problem);
  return impossible ? context.infeasible(*impossible) : result;
}

}  // namespace

// Every objective takes a factor model (on the factor path, or in O(n k)
// products of its own); a search over names takes those of
// factor_selection_takes, and costs or a leverage limit go only where the
// factor path's sign search states them.
void check_factor_form(const PortfolioProblem& problem,
                       const Objective& objective) {
  using Kind = Objective::Kind;
  const Kind kind = objective.kind;
  // The search runs on the objective's program lifted to n + k variables,
  // which takes neither costs nor a leverage limit; its nodes keep a target
  // volatility's or a tracking-error cap on the lifted variables.
  if (problem.hasSelection() &&
      (!detail::factor_selection_takes(kind) || problem.hasTransactionCost() ||
       problem.hasLeverageLimit()))
    throw std::invalid_argument(
        "solve: on a factor model, a limit on the names or a minimum "
        "position goes with utility, min_variance, target_return, "
        "min_tracking_error, max_sharpe and target_volatility, without costs "
        "or a leverage limit; the others need a dense covariance");
  // Costs and a leverage limit by the factor path's sign search (alone or
  // together, beside a tracking-error cap, costs beside a turnover limit,
  // within the volatility and ratio searches too), over the objectives
  // whose programs it states. Its first signs come from a solve that meets
  // every constraint, the engine holding one ‖·‖₁ limit: the turnover's or
  // the leverage's, not both.
  if (!problem.hasTransactionCost() && !problem.hasLeverageLimit()) return;
  if (problem.hasLeverageLimit() && problem.hasTurnover())
    throw std::invalid_argument(
        "solve: on a factor model, a leverage limit takes no turnover limit "
        "beside it; the two together need a dense covariance");
  if (kind == Kind::utility || kind == Kind::min_variance ||
      kind == Kind::min_tracking_error || kind == Kind::target_return ||
      kind == Kind::target_volatility || kind == Kind::max_sharpe ||
      kind == Kind::max_diversification)
    return;
  throw std::invalid_argument(
      "solve: on a factor model, costs and a leverage limit go with utility, "
      "min_variance, min_tracking_error, target_return, target_volatility, "
      "max_sharpe and max_diversification; the others need a dense "
      "covariance");
}

// The dense QP engine measured fastest at every size from 4 to 2,000 assets
// (BENCHMARKS.md), against Ipopt and ALGLIB alike.
Solver automatic_solver(Eigen::Index /*assets*/) { return Solver::dense_qp; }

Result solve(const PortfolioProblem& problem, const Objective& objective,
             const SolveOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  const detail::ObjectiveRules& rules = detail::rules_of(objective.kind);
  // Before the objective's own checks, which may read a dense Σ.
  if (problem.factorModel()) check_factor_form(problem, objective);
  check_objective(problem, objective, rules);
  check_search(problem, objective, options);
  const Solver solver = options.solver == Solver::automatic
                            ? automatic_solver(problem.size())
                            : options.solver;
  if (problem.factorModel() && solver != Solver::dense_qp)
    throw std::invalid_argument(
        std::string("solve: a factor-model problem is solved by the engine's "
                    "factor path (solver auto or dense-qp), not by ") +
        solver_name(solver));
  const Eigen::Index variables = variable_count(problem, rules);
  check_memory(problem, variables, solver);
  detail::use_blas_threads_for(variables);
  const double riskFree =
      rules.valueIsRiskFree ? objective.value : options.riskFree;
  const detail::SolveContext context{problem, objective, solver, riskFree,
                                     options};
  Result result = detail::sign_search_may_answer(problem, solver)
                      ? solve_before_analysis(problem, rules, context)
                      : analysed_solve(problem, rules, context);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return result;
}

}  // namespace kelvra::portfolio
