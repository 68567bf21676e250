#include "portfolio/solve/sign_search.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/sign_measure.hpp"
#include "portfolio/solve/sign_states.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The rounds measured settle in one to four; a search still flipping
// after this many hands the program back.
constexpr int kMaxRounds = 8;

// Where the program states its absolute values, or nothing when it has
// none or more than one kind of them.
std::optional<AbsoluteValues> absolute_values_of(
    const PortfolioProblem& problem) {
  const Limits limits = effective_limits(problem);
  // Costs and a turnover limit share the trade variables; a leverage limit
  // has gross variables of its own, and the two kinds together are left to
  // the whole program.
  const bool trades = limits.hasTrades() && !limits.hasLeverage();
  const bool leverage = limits.hasLeverage() && !limits.hasTrades();
  if (!trades && !leverage) return std::nullopt;
  Eigen::Index groupRows = 0;
  for (std::size_t g = 0; g < limits.groupLower.size(); ++g)
    if (std::isfinite(limits.groupLower[g]) ||
        std::isfinite(limits.groupUpper[g]))
      ++groupRows;
  const Eigen::Index n = problem.size();
  return AbsoluteValues{1 + groupRows, trades ? problem.currentWeights()
                                              : Eigen::VectorXd::Zero(n)};
}

// The absolute values of a problem the search may answer on this solver,
// or nothing.
std::optional<AbsoluteValues> searchable(const PortfolioProblem& problem,
                                         Solver solver) {
  if (solver != Solver::dense_qp || problem.factorModel() ||
      problem.hasSelection())
    return std::nullopt;
  return absolute_values_of(problem);
}

// The settled answer measured on its signed program (sign_measure.hpp),
// as the objective's Result: the figures of the whole program's answer
// without its 2n-variable measure.
Result measured_through_signs(const SolveContext& c,
                              const qp::QuadraticProgram& program,
                              const AbsoluteValues& block,
                              SettledSigns& settled) {
  BackendResult& answer = settled.signedAnswer;
  answer.solverStatus = settled.answer.solverStatus;
  answer.iterations = settled.answer.iterations;
  return judge_answer(
      c.problem, c.objective, answer, block.centre.size(),
      [](const Eigen::VectorXd& v) { return v; },
      [&](const Eigen::VectorXd&) {
        return measure_through_signs(program, block, settled.signs, answer);
      },
      c.solver, c.riskFree);
}

}  // namespace

bool sign_search_may_answer(const PortfolioProblem& problem, Solver solver) {
  return searchable(problem, solver).has_value();
}

std::optional<Result> search_signs(const SolveContext& c,
                                   qp::QuadraticProgram& program) {
  const std::optional<AbsoluteValues> block = searchable(c.problem, c.solver);
  if (!block || !holds_absolute_values(program, *block)) return std::nullopt;
  WarmStart* handle = c.options.warmStart.get();
  WarmStart warm = handle ? *handle : WarmStart{};
  const auto solve = [&warm](qp::QuadraticProgram p) {
    return run_solver(std::move(p), {}, Solver::dense_qp, false, &warm).answer;
  };
  // The gradient's lean at the centre costs no solve and settled the
  // benchmark's books in one round; where it does not settle (a return
  // floor its signs cannot reach, say), the answer without the absolute
  // values points the way, settling in one or two.
  std::optional<SettledSigns> settled = settle_signs(
      program, *block, leaning_signs(program, *block), solve, kMaxRounds);
  if (!settled) {
    const BackendResult free =
        solve(program_without_absolute_values(program, *block));
    if (free.status != Status::optimal) return std::nullopt;
    settled =
        settle_signs(program, *block,
                     signs_of_moves(program, *block, free.x - block->centre),
                     solve, kMaxRounds);
    if (!settled) return std::nullopt;
    settled->answer.iterations += free.iterations;
  }
  settled->answer.solverStatus += "; signs settled in " +
                                  std::to_string(settled->rounds) + " round" +
                                  (settled->rounds == 1 ? "" : "s");
  const qp::ActiveSet activeSet = settled->answer.activeSet;
  Result result = measured_through_signs(c, program, *block, *settled);
  if (result.status != Status::optimal) {
    // Moved, not copied (a copy of the 2n × 2n Q cost as much as a small
    // solve), and handed back when the answer misses the measures.
    Attempt attempt{std::move(program), {}, false, std::move(settled->answer)};
    result = c.read(attempt);
    if (result.status != Status::optimal) {
      program = std::move(attempt.program);
      return std::nullopt;
    }
  }
  if (handle) handle->activeSet = activeSet;
  return result;
}

}  // namespace kelvra::portfolio::detail
