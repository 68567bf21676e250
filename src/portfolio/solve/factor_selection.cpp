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
  // The support's portfolio, the lifted program's weights, measured as
  // every factor answer is (in O(n k)) against the factor program whose
  // bounds hold the support.
  const auto measure = [&](qp::QuadraticProgram restricted,
                           const qp::DenseQpResult& solution) {
    PortfolioProblem held = problem;
    held.setBounds(restricted.lower.head(n), restricted.upper.head(n));
    BackendResult answer;
    answer.status = solution.status;
    answer.solverStatus = status_name(solution.status);
    answer.x = solution.x.head(n);
    return read_factor_answer(held, c.objective,
                              factor_program(held, c.objective), answer,
                              c.riskFree);
  };
  return search_selection(
      problem, lifted_factor_program(factor_program(problem, c.objective)),
      c.options, measure);
}

}  // namespace kelvra::portfolio::detail
