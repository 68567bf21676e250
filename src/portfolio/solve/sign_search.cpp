#include "portfolio/solve/sign_search.hpp"

#include <string>
#include <utility>

#include "portfolio/solve/sign_measure.hpp"
#include "portfolio/solve/sign_states.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The rounds measured settle in one to four; a search still flipping
// after this many hands the program back.
constexpr int kMaxRounds = 8;

// The settled answer measured on its signed program (sign_measure.hpp),
// as the objective's Result: the figures of the whole program's answer
// without its 2n-variable measure.
Result measured_through_signs(const SolveContext& c,
                              const CompactProgram& program,
                              SettledSigns& settled) {
  BackendResult& answer = settled.signedAnswer;
  answer.solverStatus = settled.answer.solverStatus;
  answer.iterations = settled.answer.iterations;
  return judge_answer(
      c.problem, c.objective, answer, program.centre.size(),
      [](const Eigen::VectorXd& v) { return v; },
      [&](const Eigen::VectorXd&) {
        return measure_through_signs(program, settled.signs, answer);
      },
      c.solver, c.riskFree);
}

// The optimal result found by the sign search, or nothing; `whole` holds
// the whole program when the search built it for the full measure.
std::optional<Result> search_signs(const SolveContext& c,
                                   const CompactProgram& program,
                                   std::optional<qp::QuadraticProgram>& whole) {
  WarmStart* handle = c.options.warmStart.get();
  WarmStart warm = handle ? *handle : WarmStart{};
  const Signs lean = leaning_signs(program);
  // A warm set of the caller's (the last date's) is nearer than the guess.
  if (warm.activeSet.bounds.size() !=
      static_cast<std::size_t>(program.centre.size()))
    warm.activeSet = centre_guess(program, lean);
  const auto solve = [&warm](qp::QuadraticProgram p) {
    return run_solver(std::move(p), {}, Solver::dense_qp, false, &warm).answer;
  };
  // The gradient's lean at the centre costs no solve and settled the
  // benchmark's books in one round; where it does not settle (a return
  // floor its signs cannot reach, say), the answer without the absolute
  // values points the way, settling in one or two.
  std::optional<SettledSigns> settled =
      settle_signs(program, lean, solve, kMaxRounds);
  if (!settled) {
    const BackendResult free = solve(program_without_absolute_values(program));
    if (free.status != Status::optimal) return std::nullopt;
    settled =
        settle_signs(program, signs_of_moves(program, free.x - program.centre),
                     solve, kMaxRounds);
    if (!settled) return std::nullopt;
    settled->answer.iterations += free.iterations;
  }
  settled->answer.solverStatus += "; signs settled in " +
                                  std::to_string(settled->rounds) + " round" +
                                  (settled->rounds == 1 ? "" : "s");
  const qp::ActiveSet activeSet = settled->answer.activeSet;
  Result result = measured_through_signs(c, program, *settled);
  if (result.status != Status::optimal) {
    Attempt attempt{
        whole_program(program), {}, false, std::move(settled->answer)};
    result = c.read(attempt);
    if (result.status != Status::optimal) {
      whole = std::move(attempt.program);
      return std::nullopt;
    }
  }
  if (handle) handle->activeSet = activeSet;
  return result;
}

}  // namespace

bool sign_search_may_answer(const PortfolioProblem& problem, Solver solver) {
  return solver == Solver::dense_qp && !problem.factorModel() &&
         !problem.hasSelection() &&
         effective_limits(problem).hasOneKindOfAbsoluteValues();
}

Result solve_through_signs(
    const SolveContext& c,
    const std::function<std::optional<CompactProgram>()>& compact,
    const std::function<qp::QuadraticProgram()>& whole) {
  if (c.problem.hasTrackingErrorLimit() ||
      !sign_search_may_answer(c.problem, c.solver))
    return solve_within_tracking_error(c, whole());
  const std::optional<CompactProgram> program = compact();
  if (!program) return solve_within_tracking_error(c, whole());
  std::optional<qp::QuadraticProgram> built;
  if (std::optional<Result> settled = search_signs(c, *program, built))
    return *std::move(settled);
  return c.run(built ? *std::move(built) : whole_program(*program));
}

}  // namespace kelvra::portfolio::detail
