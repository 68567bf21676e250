#include "portfolio/integer_search/selection_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "portfolio/integer_search/branch_and_bound.hpp"
#include "portfolio/integer_search/node_program.hpp"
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

// The search, its best portfolio measured by `measure`.
Result searched(const PortfolioProblem& problem, qp::QuadraticProgram program,
                bool homogenised, const SolveOptions& options,
                const SupportMeasure& measure) {
  NodeProgram nodes(problem, std::move(program), homogenised);
  SearchOutcome out = branch_and_bound(
      nodes, {options.timeLimit, options.nodeLimit}, homogenised);
  if (!out.found) {
    Result failed =
        failed_result(problem, out.status, Solver::dense_qp,
                      out.status == Status::infeasible
                          ? "no portfolio of the allowed names meets the "
                            "constraints: " +
                                out.message
                          : out.message + ", before it found a portfolio");
    failed.nodes = out.nodes;
    failed.iterations = static_cast<int>(out.iterations);
    return failed;
  }
  Result result = measure(std::move(out.program), out.answer);
  result.nodes = out.nodes;
  result.iterations = static_cast<int>(out.iterations);
  if (result.status != Status::optimal) return result;
  const std::string missed = missed_selection(problem, result.weights);
  if (!missed.empty()) {
    result = failed_result(problem, Status::numerical_failure, Solver::dense_qp,
                           "the best portfolio of the search misses the "
                           "names' limits: " +
                               missed);
    result.nodes = out.nodes;
    return result;
  }
  // The Sharpe ratio is s/√f at the program's fixed excess s.
  result.bound = !homogenised ? out.bound
                 : out.bound > 0
                     ? result.objective * std::sqrt(out.value / out.bound)
                     : kInfinity;
  result.gap = out.gap;
  if (out.status == Status::optimal && result.gap <= kSearchGapTolerance)
    return result;
  const std::string why = out.message + ", with a gap of " +
                          text::number_text(result.gap, 3) + " to the bound " +
                          text::number_text(result.bound);
  if (out.status == Status::time_limit || out.status == Status::node_limit) {
    result.status = out.status;
    result.message = why;
    return result;
  }
  // Not proven though the search ran its course: no portfolio to show.
  Result failed =
      failed_result(problem, Status::numerical_failure, Solver::dense_qp, why);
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
  const auto measure = [&](qp::QuadraticProgram restricted,
                           const qp::DenseQpResult& answer) {
    Attempt attempt{std::move(restricted), {}, homogenised, {}};
    attempt.answer.status = answer.status;
    attempt.answer.solverStatus = status_name(answer.status);
    attempt.answer.x = answer.x;
    return read_attempt(problem, objective, attempt, Solver::dense_qp,
                        riskFree);
  };
  return searched(problem, std::move(program), homogenised, options, measure);
}

Result search_selection(const PortfolioProblem& problem,
                        qp::QuadraticProgram program, bool homogenised,
                        const SolveOptions& options,
                        const SupportMeasure& measure) {
  return searched(problem, std::move(program), homogenised, options, measure);
}

}  // namespace kelvra::portfolio::detail
