// target_return(r): minimise xᵀΣx + γ‖x‖² subject to the floor
// μᵀx − C·Σ|x − x⁰| ≥ r.
#include <cmath>

#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/feasibility.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/sign_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// Only a floor above the achievable returns is infeasible (by more than the
// weights' tolerance, in units of the returns), and one that no portfolio
// can fall below is left out of the program (a row at r = −1e300 would only
// cost the solvers accuracy).
Result solve(const SolveContext& c) {
  const double r = c.objective.value;
  // The range's linear programs are dense in n; the factor path proves an
  // unreachable floor infeasible itself.
  if (c.problem.factorModel())
    return solve_factor_within_tracking_error(
        c, factor_target_return_program(c.problem, r));
  const LinearRange returns = linear_range(c.problem, c.problem.mu());
  if (std::isnan(returns.lowest) || std::isnan(returns.highest))
    return c.lpFailed();
  const double slack =
      kFeasibilityTolerance * c.problem.mu().cwiseAbs().maxCoeff();
  // With costs the floor is on the net return, whose top is lower.
  const double highest = c.problem.hasTransactionCost()
                             ? highest_net(c.problem, c.problem.mu())
                             : returns.highest;
  if (std::isnan(highest)) return c.lpFailed();
  if (r > highest + slack)
    return c.infeasible(
        "the target return " + text::number_text(r) +
        " is above the largest achievable under the "
        "constraints (achievable [" +
        text::number_text(returns.lowest) + ", " + text::number_text(highest) +
        "]" + (c.problem.hasTransactionCost() ? ", net of costs" : "") + ")");
  // The costs lower the net return by at most C times the largest turnover
  // the bounds allow; below that, no portfolio can miss the floor.
  const Limits limits = effective_limits(c.problem);
  const double cheapest =
      limits.cost > 0
          ? returns.lowest -
                limits.cost *
                    (limits.upper - c.problem.currentWeights())
                        .cwiseMax(c.problem.currentWeights() - limits.lower)
                        .sum()
          : returns.lowest;
  if (r <= cheapest)
    return solve_through_signs(
        c, [&] { return compact_variance_program(c.problem); },
        [&] { return variance_program(c.problem); });
  return solve_through_signs(
      c, [&] { return compact_target_return_program(c.problem, r); },
      [&] { return target_return_program(c.problem, r); });
}

}  // namespace

const ObjectiveRules kTargetReturnRules{
    {Objective::Kind::target_return, "target-return", "target",
     std::numeric_limits<double>::quiet_NaN(), false, false},
    0,
    false,
    any_value,
    variance_value,
    solve};

}  // namespace kelvra::portfolio::detail
