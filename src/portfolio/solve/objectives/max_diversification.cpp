// max_diversification(): maximise σᵀx / √(xᵀ(Σ + γI)x) with σᵢ = √Σᵢᵢ,
// through maximum Sharpe's homogenised program (or, on a factor model, its
// search, as under a tracking-error cap) with σ in place of μ − r_f.
#include <cmath>

#include "portfolio/problem/feasibility.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/ratio_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

Eigen::VectorXd volatilities(const PortfolioProblem& problem) {
  return problem.assetVariances().cwiseSqrt();
}

std::optional<std::string> refusal(const PortfolioProblem& problem, double) {
  if (problem.budget() > 0) return std::nullopt;
  return "max_diversification needs a positive budget, not " +
         text::number_text(problem.budget()) +
         " (the diversification ratio of a book that invests nothing has no "
         "scale)";
}

// The penalty γ‖x‖² enters the denominator here, whereas the diversificationRatio that solve
// reports divides by volatility alone. Two uncorrelated assets of volatility 0.2 and 0.3, held
// half each with γ = 0, give 0.25 / √0.0325 ≈ 1.39.
double value(const PortfolioProblem& problem, double, const Eigen::VectorXd& x,
             double variance) {
  return volatilities(problem).dot(x) /
         std::sqrt(variance + problem.l2Penalty() * x.squaredNorm());
}

Result solve(const SolveContext& c) {
  const Eigen::VectorXd sigma = volatilities(c.problem);
  const double best = linear_range(c.problem, sigma).highest;
  // NaN marks a failed linear program and must be caught first, since NaN <= 0 is false and would
  // pass the next test.
  if (std::isnan(best)) return c.lpFailed();
  // Short positions can bring this about even with a positive budget: 1.5 of volatility 0.1 and
  // −0.5 of 0.4 give −0.05.
  if (best <= 0)
    return c.infeasible(
        "no portfolio under the constraints has a positive weighted "
        "volatility σᵀx: the largest achievable is " +
        text::number_text(best));
  // With an unbounded range, best is infinite and cannot serve as the program's scale, so 1.0
  // replaces it.
  Result result =
      c.problem.factorModel() || c.problem.hasTrackingErrorLimit()
          ? search_ratio_objective(c, sigma)
          : c.run(ratio_program(c.problem, sigma,
                                std::isfinite(best) ? best : 1.0),
                  true);
  // Set only on an optimal result, the one case where weights and volatility can be relied on.
  if (result.status == Status::optimal)
    result.diversificationRatio = sigma.dot(result.weights) / result.volatility;
  return result;
}

}  // namespace

const ObjectiveRules kMaxDiversificationRules{
    {Objective::Kind::max_diversification, "max-diversification", nullptr,
     std::numeric_limits<double>::quiet_NaN(), false, true},
    1,
    false,
    refusal,
    value,
    solve};

}  // namespace kelvra::portfolio::detail
