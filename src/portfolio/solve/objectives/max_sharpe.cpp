// max_sharpe(r_f): maximise ((μ − r_f)ᵀx − C·Σ|x − x⁰|) / √(xᵀ(Σ + γI)x),
// through the homogenised program in y = κx (under a tracking-error cap or
// on a factor model, a search over utility programs).
#include <cmath>

#include "portfolio/problem/feasibility.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/ratio_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

std::optional<std::string> refusal(const PortfolioProblem& problem, double) {
  if (problem.budget() > 0) return std::nullopt;
  return "max_sharpe needs a positive budget, not " +
         text::number_text(problem.budget()) +
         " (the Sharpe ratio of a book that invests nothing has no scale)";
}

double value(const PortfolioProblem& problem, double riskFree,
             const Eigen::VectorXd& x, double variance) {
  return (problem.mu().dot(x) - riskFree * x.sum() -
          problem.transactionCostOf(x)) /
         std::sqrt(variance + problem.l2Penalty() * x.squaredNorm());
}

Result solve(const SolveContext& c) {
  const double riskFree = c.objective.value;
  const Eigen::VectorXd excess = c.problem.mu().array() - riskFree;
  // Net of costs, when there are any.
  const double best = highest_net(c.problem, excess);
  if (std::isnan(best)) return c.lpFailed();
  if (best <= 0)
    return c.infeasible(
        "no portfolio under the constraints returns more than the "
        "risk-free rate " +
        text::number_text(riskFree) +
        ": the largest excess return achievable is " + text::number_text(best));
  // The cap is not convex in the homogenised program: a search holds it.
  if (c.problem.factorModel() || c.problem.hasTrackingErrorLimit())
    return search_ratio_objective(c, excess);
  return c.run(
      sharpe_program(c.problem, riskFree, std::isfinite(best) ? best : 1.0),
      true);
}

}  // namespace

const ObjectiveRules kMaxSharpeRules{
    {Objective::Kind::max_sharpe, "max-sharpe", "risk-free", 0.0, false, true},
    1,
    true,
    refusal,
    value,
    solve};

}  // namespace kelvra::portfolio::detail
