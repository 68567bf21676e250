#include "portfolio/solve/factor_selection.hpp"

#include <stdexcept>

#include "portfolio/integer_search/selection_search.hpp"
#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/problem/lifted_factor_program.hpp"
#include "portfolio/solve/factor_attempt.hpp"

namespace kelvra::portfolio::detail {
namespace {

qp::FactorQuadraticProgram factor_program(const PortfolioProblem& problem,
                                          const Objective& objective) {
  using Kind = Objective::Kind;
  switch (objective.kind) {
    case Kind::utility:
      return factor_utility_program(problem, objective.value);
    case Kind::min_variance:
      return factor_variance_program(problem);
    case Kind::target_return:
      return factor_target_return_program(problem, objective.value);
    case Kind::min_tracking_error:
      return factor_tracking_error_program(problem);
    default:
      throw std::logic_error(
          "a factor-model search over names for an objective it does not "
          "take");
  }
}

}  // namespace

bool factor_selection_takes(Objective::Kind kind) {
  using Kind = Objective::Kind;
  return kind == Kind::utility || kind == Kind::min_variance ||
         kind == Kind::target_return || kind == Kind::min_tracking_error;
}

Eigen::Index factor_selection_variables(const PortfolioProblem& problem) {
  return problem.size() + lifted_extra_variables(
                              problem.size(), problem.factorModel()->factors(),
                              effective_limits(problem).hasTurnover());
}

Result solve_factor_selection(const SolveContext& c) {
  const PortfolioProblem& problem = c.problem;
  const Eigen::Index n = problem.size();
  // The support's portfolio is the factor path's answer on the problem
  // whose bounds hold the support: the same optimum as the lifted
  // program's, measured in O(n k) as every factor answer is.
  const auto measure = [&](const qp::QuadraticProgram& restricted,
                           const qp::DenseQpResult&) {
    PortfolioProblem held = problem;
    held.setBounds(restricted.lower.head(n), restricted.upper.head(n));
    return solve_factor_attempt(held, c.objective,
                                factor_program(held, c.objective), c.riskFree);
  };
  return search_selection(
      problem, lifted_factor_program(factor_program(problem, c.objective)),
      c.options, measure);
}

}  // namespace kelvra::portfolio::detail
