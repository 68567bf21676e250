// utility(λ): minimise (λ/2)·xᵀΣx − μᵀx + γ‖x‖² + C·Σ|x − x⁰|.
#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/sign_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// Zero is accepted and drops the variance term, leaving the return, penalty and costs. A negative
// λ would reward variance and turn the quadratic term concave.
std::optional<std::string> refusal(const PortfolioProblem&, double lambda) {
  if (lambda >= 0) return std::nullopt;
  return "the risk aversion is negative (" + text::number_text(lambda) + ")";
}

// This is the minimised form, so the return enters with a minus sign and a good portfolio can
// score below zero: λ = 4, variance 0.04 and return 0.1 give 0.08 − 0.1 = −0.02 before penalty and
// costs.
double value(const PortfolioProblem& problem, double lambda,
             const Eigen::VectorXd& x, double variance) {
  return lambda / 2 * variance - problem.mu().dot(x) +
         problem.l2Penalty() * x.squaredNorm() + problem.transactionCostOf(x);
}

Result solve(const SolveContext& c) {
  if (c.problem.factorModel())
    return solve_factor_within_tracking_error(
        c, factor_utility_program(c.problem, c.objective.value));
  const double lambda = c.objective.value;
  // Both builders capture λ by reference, which holds because they are used within this call.
  return solve_through_signs(
      c, [&] { return compact_utility_program(c.problem, lambda); },
      [&] { return utility_program(c.problem, lambda); });
}

}  // namespace

const ObjectiveRules kUtilityRules{
    {Objective::Kind::utility, "utility", "risk-aversion",
     std::numeric_limits<double>::quiet_NaN(), false, false},
    0,
    false,
    refusal,
    value,
    solve};

}  // namespace kelvra::portfolio::detail
