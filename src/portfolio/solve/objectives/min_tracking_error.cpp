// min_tracking_error(): minimise (x − b)ᵀΣ(x − b) + γ‖x‖² + C·Σ|x − x⁰|
// against the problem's benchmark b.
#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/sign_search.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The number passed in is ignored, because this objective has no parameter: what can rule it out
// is a problem without a benchmark, since x − b is then undefined.
std::optional<std::string> refusal(const PortfolioProblem& problem, double) {
  if (problem.hasBenchmark()) return std::nullopt;
  return std::string(
      "min_tracking_error needs a benchmark (PortfolioProblem::setBenchmark)");
}

// The variance argument goes unused because it is xᵀΣx, while this objective needs the variance of
// x − b. The tracking error is a root, so it is squared: 0.02 contributes 0.0004, before the
// penalty and the costs are added.
double value(const PortfolioProblem& problem, double, const Eigen::VectorXd& x,
             double) {
  const double trackingError = problem.trackingErrorOf(x);
  return trackingError * trackingError + problem.l2Penalty() * x.squaredNorm() +
         problem.transactionCostOf(x);
}

Result solve(const SolveContext& c) {
  // A factor model settles the path before any dense program is built; the dense builders are
  // passed as callables, so building is left to the sign search.
  if (c.problem.factorModel())
    return solve_factor_within_tracking_error(
        c, factor_tracking_error_program(c.problem));
  return solve_through_signs(
      c, [&] { return compact_tracking_error_program(c.problem); },
      [&] { return tracking_error_program(c.problem); });
}

}  // namespace

const ObjectiveRules kMinTrackingErrorRules{
    {Objective::Kind::min_tracking_error, "min-tracking-error", nullptr,
     std::numeric_limits<double>::quiet_NaN(), false, false},
    0,
    false,
    refusal,
    value,
    solve};

}  // namespace kelvra::portfolio::detail
