/*
 * Gate and finishing step for allocations that have no room for constraints.
 * beyond_default_constraints walks the problem's settings in a fixed order and words a refusal
 * around the first that departs from the defaults, then looks at the asset variances.
 * checked_allocation copies in the weights and derives the figures from them, without testing
 * anything itself, so a caller refuses and checks first.
 */
#include "portfolio/solve/objectives/default_constraints.hpp"

#include <cmath>

#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The first constraint beyond the defaults, or "".
std::string set_constraint(const PortfolioProblem& p) {
  // An upper bound of 1.5 passes and one of 0.4 is refused; the negated comparison also refuses a
  // NaN upper bound.
  for (Eigen::Index i = 0; i < p.size(); ++i)
    if (p.lower()(i) != 0 || !(p.upper()(i) >= 1))
      return "the bounds [" + text::number_text(p.lower()(i)) + ", " +
             text::number_text(p.upper()(i)) + "] of " +
             p.names()[static_cast<std::size_t>(i)];
  if (p.budget() != 1) return "a budget of " + text::number_text(p.budget());
  if (!p.groups().empty()) return "the group " + p.groups().front().name;
  if (p.hasTurnover()) return "a turnover limit";
  if (p.l2Penalty() != 0) return "an L2 penalty";
  if (p.hasTransactionCost()) return "transaction costs";
  if (p.hasLeverageLimit()) return "a leverage limit";
  if (p.hasMaxAssets()) return "a limit on the names";
  if (p.minPosition() > 0) return "a minimum position";
  if (p.hasTrackingErrorLimit()) return "a tracking-error cap";
  return "";
}

}  // namespace

std::optional<std::string> beyond_default_constraints(
    const PortfolioProblem& problem, const std::string& objective,
    const std::string& why) {
  const std::string constraint = set_constraint(problem);
  if (!constraint.empty())
    return objective +
           " takes no constraint but long-only weights summing "
           "to 1, and the problem sets " +
           constraint + ": " + why;
  const Eigen::VectorXd variances = problem.assetVariances();
  // Negated so that a NaN variance is refused along with zero and negative ones.
  for (Eigen::Index i = 0; i < problem.size(); ++i)
    if (!(variances[i] > 0))
      return objective + " needs every asset's variance above 0, and " +
             problem.names()[static_cast<std::size_t>(i)] + "'s is " +
             text::number_text(variances[i]);
  return std::nullopt;
}

Result checked_allocation(Result result, const PortfolioProblem& problem,
                          const Eigen::VectorXd& x, double riskFree) {
  const double variance = problem.variance(x);
  result.status = Status::optimal;
  result.weights = x;
  result.objective = variance;
  result.expectedReturn = problem.mu().dot(x);
  result.volatility = std::sqrt(variance);
  // The risk-free rate is subtracted whole because the weights here sum to 1; another budget would
  // need it scaled by that sum.
  result.sharpe = (result.expectedReturn - riskFree) / result.volatility;
  return result;
}

}  // namespace kelvra::portfolio::detail
