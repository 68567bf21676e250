/*
 * Runs a branch and bound over the supports of a portfolio program and turns its outcome into a
 * Result. Both public overloads end in the same helper, which builds the node program, searches
 * it, hands the best support's program and answer to a measuring callback, and then checks the
 * measured weights again. Bound and gap are filled in only after those checks pass. The overloads
 * differ in where the cap and the callback come from.
 */
#include "portfolio/integer_search/selection_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "portfolio/integer_search/branch_and_bound.hpp"
#include "portfolio/integer_search/node_program.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/attempt.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Why the weights break K or P, or nothing.
std::string missed_selection(const PortfolioProblem& problem,
                             const Eigen::VectorXd& x) {
  long held = 0;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    // Only an exact zero counts as not held, so a tiny residue left in the weights takes up one of
    // the K names and is tested against P.
    if (x[i] == 0) continue;
    ++held;
    if (std::abs(x[i]) < problem.minPosition() - kFeasibilityTolerance)
      return "'" + problem.names()[static_cast<std::size_t>(i)] + "' holds " +
             text::number_text(x[i]) + ", inside the minimum position";
  }
  if (problem.hasMaxAssets() && held > problem.maxAssets())
    return std::to_string(held) + " names held, more than " +
           std::to_string(problem.maxAssets());
  return {};
}

// Why the result passes the target volatility it was searched under, or
// nothing (a tracking-error cap is one of the constraints measured).
std::string missed_volatility(const Objective& objective,
                              const Result& result) {
  // The slack is relative to the target. A NaN volatility fails the comparison and is therefore
  // reported as a miss.
  if (objective.kind != Objective::Kind::target_volatility ||
      result.volatility <= objective.value * (1 + kFeasibilityTolerance))
    return {};
  return "its volatility " + text::number_text(result.volatility) +
         " is above the target " + text::number_text(objective.value);
}

// The one quadratic cap of the problem, which every node keeps: the target
// volatility's, or the tracking-error cap.
std::optional<QuadraticConstraint> cap_of(const PortfolioProblem& problem,
                                          const Objective& objective) {
  // The target volatility is tested before the tracking-error limit, so it decides when a problem
  // has both. The message helper below uses the same order and has to change with this one.
  if (objective.kind == Objective::Kind::target_volatility)
    return volatility_cap(problem, objective.value);
  if (problem.hasTrackingErrorLimit())
    return tracking_error_cap(problem, problem.maxTrackingError());
  return std::nullopt;
}

// The cap as messages say it.
std::string cap_text(const PortfolioProblem& problem,
                     const Objective& objective) {
  if (objective.kind == Objective::Kind::target_volatility)
    return " within the target volatility " +
           text::number_text(objective.value);
  if (problem.hasTrackingErrorLimit())
    return " within the tracking-error cap " +
           text::number_text(problem.maxTrackingError());
  return {};
}

// The search under `cap` (the objective's or the problem's, which every
// node keeps), its best portfolio measured by `measure`.
Result searched(const PortfolioProblem& problem, const Objective& objective,
                qp::QuadraticProgram program, bool homogenised,
                const SolveOptions& options,
                std::optional<QuadraticConstraint> cap,
                const SupportMeasure& measure) {
  // The program and cap are moved into the node program, so neither parameter may be read after
  // this line.
  NodeProgram nodes(problem, std::move(program), homogenised, std::move(cap));
  SearchOutcome out = branch_and_bound(
      nodes, {options.timeLimit, options.nodeLimit}, homogenised);
  // Without a portfolio the callback is never run. The search's status is passed on unchanged, and
  // only infeasibility names the cap in its message.
  if (!out.found) {
    Result failed = failed_result(
        problem, out.status, Solver::dense_qp,
        out.status == Status::infeasible
            ? "no portfolio of the allowed names meets the "
              "constraints" +
                  cap_text(problem, objective) + ": " + out.message
            : out.message + ", before it found a portfolio");
    failed.nodes = out.nodes;
    failed.iterations = static_cast<int>(out.iterations);
    return failed;
  }
  // Only the restricted program is moved out; the outcome's value, bound, gap and message are
  // still read below.
  Result result = measure(std::move(out.program), out.answer, out.eta);
  result.nodes = out.nodes;
  result.iterations = static_cast<int>(out.iterations);
  // A measurement that is not optimal goes back with its own status and message, carrying the
  // search's counts but no bound or gap from it.
  if (result.status != Status::optimal) return result;
  std::string missed = missed_selection(problem, result.weights);
  if (missed.empty()) missed = missed_volatility(objective, result);
  if (!missed.empty()) {
    result = failed_result(problem, Status::numerical_failure, Solver::dense_qp,
                           "the best portfolio of the search misses the "
                           "names' limits: " +
                               missed);
    // The failed result replaces the measured one, so the node count has to be written again.
    result.nodes = out.nodes;
    return result;
  }
  // The Sharpe ratio is s/√f at the program's fixed excess s.
  result.bound = !homogenised ? out.bound
                 : out.bound > 0
                     ? result.objective * std::sqrt(out.value / out.bound)
                     : kInfinity;
  // Target volatility's program minimises the return's negative.
  if (objective.kind == Objective::Kind::target_volatility)
    result.bound = -result.bound;
  // The bound is now in the objective's terms, while the gap stays as the search measured it. For
  // a homogenised program with objective 0.8, value 0.04 and bound 0.0361, the ratio's bound is
  // 0.8·√(0.04/0.0361) ≈ 0.842: a lower bound on the program's value becomes an upper bound on the
  // ratio.
  result.gap = out.gap;
  if (out.status == Status::optimal && result.gap <= kSearchGapTolerance)
    return result;
  const std::string why = out.message + ", with a gap of " +
                          text::number_text(result.gap, 3) + " to the bound " +
                          text::number_text(result.bound);
  // Stopping at a limit keeps the measured weights and changes only the status and message.
  if (out.status == Status::time_limit || out.status == Status::node_limit) {
    result.status = out.status;
    result.message = why;
    return result;
  }
  // Not proven though the search ran its course: no portfolio to show.
  Result failed =
      failed_result(problem, Status::numerical_failure, Solver::dense_qp, why);
  // Bound and gap are copied so that the caller can still see how far the proof got.
  failed.nodes = out.nodes;
  failed.bound = result.bound;
  failed.gap = result.gap;
  return failed;
}

}  // namespace

Result search_selection(const PortfolioProblem& problem,
                        const Objective& objective,
                        qp::QuadraticProgram program, bool homogenised,
                        double riskFree, const SolveOptions& options) {
  const std::optional<QuadraticConstraint> cap = cap_of(problem, objective);
  // Captures by reference, which holds because the callback is used only before this function
  // returns. The multiplier η is ignored: the portfolio is read from x alone.
  const auto measure = [&](qp::QuadraticProgram restricted,
                           const qp::DenseQpResult& answer, double) {
    Attempt attempt{std::move(restricted), cap, homogenised, {}};
    attempt.answer.status = answer.status;
    attempt.answer.solverStatus = status_name(answer.status);
    attempt.answer.x = answer.x;
    return read_attempt(problem, objective, attempt, Solver::dense_qp,
                        riskFree);
  };
  // The cap is passed as a copy because the callback still reads it after the node program has
  // taken its own.
  return searched(problem, objective, std::move(program), homogenised, options,
                  cap, measure);
}

// The cap is used exactly as given and is not derived from the problem. The objective still
// matters here: it selects the volatility check, the sign of the bound and the wording of
// messages.
Result search_selection(const PortfolioProblem& problem,
                        const Objective& objective,
                        qp::QuadraticProgram program, bool homogenised,
                        const SolveOptions& options,
                        const SupportMeasure& measure,
                        std::optional<QuadraticConstraint> cap) {
  return searched(problem, objective, std::move(program), homogenised, options,
                  std::move(cap), measure);
}

}  // namespace kelvra::portfolio::detail
