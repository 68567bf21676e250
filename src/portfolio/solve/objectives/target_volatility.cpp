// target_volatility(σ): maximise μᵀx − γ‖x‖² − C·Σ|x − x⁰| subject to
// xᵀΣx ≤ σ².
#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/factor_attempt.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/volatility_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

std::optional<std::string> refusal(const PortfolioProblem& problem,
                                   double sigma) {
  if (problem.hasTrackingErrorLimit())
    return std::string(
        "target_volatility takes no tracking-error cap (its volatility cap "
        "is the one quadratic constraint it can have)");
  if (sigma > 0) return std::nullopt;
  return "the target volatility is not positive (" + text::number_text(sigma) +
         ")";
}

double value(const PortfolioProblem& problem, double, const Eigen::VectorXd& x,
             double) {
  return problem.mu().dot(x) - problem.l2Penalty() * x.squaredNorm() -
         problem.transactionCostOf(x);
}

// The least volatility the constraints allow, which bounds the target from
// below, on the path the problem's form takes.
Result least_variance(const SolveContext& c) {
  if (c.problem.factorModel())
    return solve_factor_attempt(c.problem, Objective::min_variance(),
                                factor_variance_program(c.problem), c.riskFree);
  return read_attempt(c.problem, Objective::min_variance(),
                      run_solver(variance_program(c.problem), {}, c.solver),
                      c.solver, c.riskFree);
}

// The search over the factor path's utility programs, its answer measured
// against the program at the risk aversion found (whose conditions are the
// capped problem's, the cap's multiplier being η/2) and its volatility
// against the target.
Result search_on_factor_form(const SolveContext& c, double sigma) {
  const RiskAversionFound found =
      search_risk_aversion(c.problem, sigma, [&](double eta) {
        return solve_with_factor_qp(factor_utility_program(c.problem, eta));
      });
  Result result =
      read_factor_answer(c.problem, c.objective,
                         factor_utility_program(c.problem, found.riskAversion),
                         found.answer, c.riskFree);
  fail_above_cap(result, result.volatility, sigma, "volatility");
  return result;
}

// Ipopt takes the cap as it is, the other solvers search for it.
Result solve(const SolveContext& c) {
  const double sigma = c.objective.value;
  const Result least = least_variance(c);
  if (least.status != Status::optimal) {
    Result failed = least;
    failed.message =
        "the minimum-variance portfolio, which bounds the "
        "target from below, failed: " +
        least.message;
    return failed;
  }
  if (sigma < least.volatility * (1 - kFeasibilityTolerance)) {
    const std::string floor = text::number_text(least.volatility);
    return c.infeasible("the target volatility " + text::number_text(sigma) +
                        " is below the minimum-variance volatility " + floor +
                        " under the constraints (achievable: from " + floor +
                        " up)");
  }
  // With K names or P, each node of the search keeps the cap itself.
  if (c.problem.hasSelection()) {
    Result result = c.run(return_program(c.problem));
    result.iterations += least.iterations;
    return result;
  }
  Result result =
      c.problem.factorModel() ? search_on_factor_form(c, sigma)
      : c.solver == Solver::ipopt
          ? c.read(run_solver(return_program(c.problem),
                              volatility_cap(c.problem, sigma), c.solver))
          : c.read(search_volatility(c.problem, sigma, c.solver));
  result.iterations += least.iterations;
  return result;
}

}  // namespace

const ObjectiveRules kTargetVolatilityRules{
    {Objective::Kind::target_volatility, "target-volatility", "target",
     std::numeric_limits<double>::quiet_NaN(), true, false},
    0,
    false,
    refusal,
    value,
    solve};

}  // namespace kelvra::portfolio::detail
