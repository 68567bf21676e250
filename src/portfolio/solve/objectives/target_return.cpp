// target_return(r): minimise xᵀΣx + γ‖x‖² subject to the floor μᵀx ≥ r.
#include <cmath>

#include "portfolio/problem/feasibility.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// Only a floor above the achievable returns is infeasible (by more than the
// weights' tolerance, in units of the returns), and one that no portfolio
// can fall below is left out of the program (a row at r = −1e300 would only
// cost the solvers accuracy).
Result solve(const SolveContext& c) {
  const double r = c.objective.value;
  const LinearRange returns = linear_range(c.problem, c.problem.mu());
  if (std::isnan(returns.lowest) || std::isnan(returns.highest))
    return c.lpFailed();
  const double slack =
      kFeasibilityTolerance * c.problem.mu().cwiseAbs().maxCoeff();
  if (r > returns.highest + slack)
    return c.infeasible("the target return " + text::number_text(r) +
                        " is above the largest achievable under the "
                        "constraints (achievable [" +
                        text::number_text(returns.lowest) + ", " +
                        text::number_text(returns.highest) + "])");
  if (r <= returns.lowest) return c.run(variance_program(c.problem));
  return c.run(target_return_program(c.problem, r));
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
