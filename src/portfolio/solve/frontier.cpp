/*
 * Traces the efficient frontier as portfolios at evenly spaced net return targets, and writes such
 * a list as CSV. The sweep first solves for minimum variance, which fixes the lowest target, then
 * finds the highest net return, then solves the targets between in rising order. These solves
 * share one warm start.
 */
#include <cmath>
#include <fstream>
#include <kelvra/portfolio/market_data/csv_field.hpp>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <stdexcept>
#include <string>

#include "portfolio/problem/feasibility.hpp"
#include "portfolio/solve/attempt.hpp"

namespace kelvra::portfolio {

std::vector<Result> efficient_frontier(
    const PortfolioProblem& problem, int points, const SolveOptions& options,
    const std::function<void(int done, int total)>& progress) {
  if (points < 2)
    throw std::invalid_argument("efficient_frontier: points is " +
                                std::to_string(points) + ", expected >= 2");
  // Each point starts from the constraints that bound the one before.
  SolveOptions walk = options;
  walk.warmStart = make_warm_start();
  // Without this portfolio there is no lowest target, so its failure is repeated for each point
  // and the caller still gets `points` results; progress is not called.
  const Result least = solve(problem, Objective::min_variance(), walk);
  if (least.status != Status::optimal)
    return std::vector<Result>(static_cast<std::size_t>(points), least);
  // With costs the targets are net returns, from the least-variance
  // portfolio's to the highest net return.
  const double highest = detail::highest_net(problem, problem.mu());
  if (!std::isfinite(highest)) {
    Result unbounded = least;
    unbounded = detail::failed_result(
        problem,
        std::isnan(highest) ? Status::numerical_failure : Status::unbounded,
        least.solver,
        std::isnan(highest)
            ? "the linear program for the highest return failed"
            : "the expected return has no upper limit under the constraints");
    return std::vector<Result>(static_cast<std::size_t>(points), unbounded);
  }
  std::vector<Result> results{least};
  if (progress) progress(1, points);
  const double lowest = least.expectedReturn - least.cost;
  for (int k = 1; k < points; ++k) {
    // With lowest 0.04, highest 0.10 and 4 points, k = 1, 2, 3 gives 0.06, 0.08, 0.10.
    const double target = lowest + (highest - lowest) * k / (points - 1);
    // A target that fails keeps its place with its own status, so index k still matches its
    // target.
    results.push_back(solve(problem, Objective::target_return(target), walk));
    if (progress) progress(k + 1, points);
  }
  return results;
}

void write_frontier_csv(const std::string& path,
                        const std::vector<Result>& results) {
  // Checked before the file is opened, so mismatched results leave an existing file untouched; an
  // empty list never reaches front().
  for (const Result& r : results)
    if (r.names != results.front().names)
      throw std::invalid_argument(
          "write_frontier_csv: the results are of different assets");
  std::ofstream out(path);
  out << "expected_return,volatility,sharpe,status";
  if (!results.empty())
    for (const std::string& name : results.front().names)
      out << ',' << csv_field(name);
  out << '\n';
  // 17 significant digits let a double be read back exactly.
  out.precision(17);
  for (const Result& r : results) {
    out << r.expectedReturn << ',' << r.volatility << ',' << r.sharpe << ','
        << status_name(r.status);
    for (Eigen::Index i = 0; i < r.weights.size(); ++i)
      out << ',' << r.weights[i];
    out << '\n';
  }
  if (!out)
    throw std::runtime_error("write_frontier_csv: cannot write " + path);
}

}  // namespace kelvra::portfolio
