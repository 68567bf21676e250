// min_variance(): minimise xᵀΣx + γ‖x‖².
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

double variance_value(const PortfolioProblem& problem, double,
                      const Eigen::VectorXd& x, double variance) {
  return variance + problem.l2Penalty() * x.squaredNorm();
}

namespace {

Result solve(const SolveContext& c) {
  return c.run(variance_program(c.problem));
}

}  // namespace

const ObjectiveRules kMinVarianceRules{
    {Objective::Kind::min_variance, "min-variance", nullptr,
     std::numeric_limits<double>::quiet_NaN(), false, false},
    0,
    false,
    any_value,
    variance_value,
    solve};

}  // namespace kelvra::portfolio::detail
