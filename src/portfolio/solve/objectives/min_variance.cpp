// min_variance(): minimise xᵀΣx + γ‖x‖² + C·Σ|x − x⁰|.
#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/sign_search.hpp"

namespace kelvra::portfolio::detail {

// Kept outside the unnamed namespace because the rules of target return and risk parity point to
// it as their value. Transaction costs are left out: variance 0.04, γ = 0.1 and ‖x‖² = 0.5 give
// 0.09.
double variance_value(const PortfolioProblem& problem, double,
                      const Eigen::VectorXd& x, double variance) {
  return variance + problem.l2Penalty() * x.squaredNorm();
}

namespace {

double value(const PortfolioProblem& problem, double parameter,
             const Eigen::VectorXd& x, double variance) {
  return variance_value(problem, parameter, x, variance) +
         problem.transactionCostOf(x);
}

Result solve(const SolveContext& c) {
  if (c.problem.factorModel())
    return solve_factor_within_tracking_error(
        c, factor_variance_program(c.problem));
  return solve_through_signs(
      c, [&] { return compact_variance_program(c.problem); },
      [&] { return variance_program(c.problem); });
}

}  // namespace

// A namespace-scope const has internal linkage by default; the extern declaration in
// objective_rules.hpp is what lets the table refer to this object.
const ObjectiveRules kMinVarianceRules{
    {Objective::Kind::min_variance, "min-variance", nullptr,
     std::numeric_limits<double>::quiet_NaN(), false, false},
    0,
    false,
    any_value,
    value,
    solve};

}  // namespace kelvra::portfolio::detail
