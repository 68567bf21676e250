#include "portfolio/solve/factor_selection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "portfolio/integer_search/selection_search.hpp"
#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/feasibility.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/problem/lifted_factor_program.hpp"
#include "portfolio/solve/factor_attempt.hpp"
#include "portfolio/solve/tracking_error_search.hpp"
#include "text/number_text.hpp"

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
    case Kind::target_volatility:  // the return's negative, under the cap
      return factor_utility_program(problem, 0);
    default:
      throw std::logic_error(
          "a factor-model search over names for an objective it does not "
          "take");
  }
}

// The one cap every node keeps, over the lifted variables: the target
// volatility's, or the problem's tracking-error cap.
std::optional<QuadraticConstraint> lifted_cap_of(
    const PortfolioProblem& problem, const Objective& objective,
    Eigen::Index variables) {
  const FactorModel& model = *problem.factorModel();
  const auto cap = [&](double limit, const Eigen::VectorXd& benchmark) {
    return lifted_risk_cap(model.specificVariance(), model.loadings(),
                           model.factorCovariance(), variables, limit * limit,
                           benchmark);
  };
  if (objective.kind == Objective::Kind::target_volatility)
    return cap(objective.value, {});
  if (problem.hasTrackingErrorLimit())
    return cap(problem.maxTrackingError(), problem.benchmark());
  return std::nullopt;
}

// The greatest Sharpe ratio: the homogenised lifted program searched, the
// support's portfolio y/κ measured against the utility program at the risk
// aversion its ratio's conditions name.
Result search_sharpe(const SolveContext& c) {
  const PortfolioProblem& problem = c.problem;
  const Eigen::Index n = problem.size();
  const Eigen::VectorXd excess = problem.mu().array() - c.objective.value;
  const double best = highest_net(problem, excess);
  if (std::isnan(best)) return c.lpFailed();
  if (best <= 0)
    return c.infeasible(
        "no portfolio under the constraints returns more than the "
        "risk-free rate " +
        text::number_text(c.objective.value) +
        ": the largest excess return achievable is " + text::number_text(best));
  const auto measure = [&](qp::QuadraticProgram restricted,
                           const qp::DenseQpResult& solution, double) {
    const double kappa = solution.x[solution.x.size() - 1];
    const Eigen::VectorXd x = solution.x.head(n) / kappa;
    // The names held out are y = 0; a held one is at least P on its side
    // (a row yᵢ ∓ Pκ in the program, a bound here).
    Eigen::VectorXd lower = problem.lower(), upper = problem.upper();
    const double P = problem.minPosition();
    for (Eigen::Index i = 0; i < n; ++i) {
      if (restricted.lower[i] == 0 && restricted.upper[i] == 0)
        lower[i] = upper[i] = 0;
      else if (P > 0 && x[i] > 0)
        lower[i] = std::max(lower[i], P);
      else if (P > 0 && x[i] < 0)
        upper[i] = std::min(upper[i], -P);
    }
    PortfolioProblem held = problem;
    held.setBounds(lower, upper);
    BackendResult answer;
    answer.status = solution.status;
    answer.solverStatus = status_name(solution.status);
    answer.x = x;
    const double risk =
        problem.variance(x) + problem.l2Penalty() * x.squaredNorm();
    return read_factor_answer(
        held, c.objective,
        factor_ratio_program(held, excess, excess.dot(x) / risk), answer,
        c.riskFree);
  };
  qp::QuadraticProgram lifted =
      lifted_factor_program(factor_variance_program(problem));
  // An upper bound that the budget and the others' lower bounds imply
  // (xᵢ ≤ b − Σ_{j≠i} lⱼ) would be one more dense row yᵢ − uᵢκ ≤ 0: left
  // out, as the dense ratio program leaves it.
  const double lowerSum = lifted.lower.head(n).sum();
  if (std::isfinite(lowerSum))
    for (Eigen::Index i = 0; i < n; ++i)
      if (lifted.upper[i] >= problem.budget() - (lowerSum - lifted.lower[i]))
        lifted.upper[i] = std::numeric_limits<double>::infinity();
  return search_selection(
      problem, c.objective,
      homogenised_program(lifted, excess, std::isfinite(best) ? best : 1.0),
      true, c.options, measure);
}

}  // namespace

bool factor_selection_takes(Objective::Kind kind) {
  using Kind = Objective::Kind;
  return kind == Kind::utility || kind == Kind::min_variance ||
         kind == Kind::target_return || kind == Kind::min_tracking_error ||
         kind == Kind::max_sharpe || kind == Kind::target_volatility;
}

Eigen::Index factor_selection_variables(const PortfolioProblem& problem) {
  return problem.size() + lifted_extra_variables(
                              problem.size(), problem.factorModel()->factors(),
                              effective_limits(problem).hasTurnover());
}

Result solve_factor_selection(const SolveContext& c) {
  if (c.objective.kind == Objective::Kind::max_sharpe) return search_sharpe(c);
  const PortfolioProblem& problem = c.problem;
  const Eigen::Index n = problem.size();
  qp::QuadraticProgram lifted =
      lifted_factor_program(factor_program(problem, c.objective));
  std::optional<QuadraticConstraint> cap =
      lifted_cap_of(problem, c.objective, lifted.variableCount());
  // The support's portfolio, the lifted program's weights, measured as
  // every factor answer is (in O(n k)) against the factor program whose
  // bounds hold the support. Under a cap that program carries its penalty
  // at the η the node's answer was found at (the capped problem's
  // conditions, the cap's multiplier being η/2), and the cap is checked
  // apart.
  const bool volatility =
      c.objective.kind == Objective::Kind::target_volatility;
  const auto measure = [&](qp::QuadraticProgram restricted,
                           const qp::DenseQpResult& solution, double eta) {
    PortfolioProblem held = problem;
    held.setBounds(restricted.lower.head(n), restricted.upper.head(n));
    BackendResult answer;
    answer.status = solution.status;
    answer.solverStatus = status_name(solution.status);
    answer.x = solution.x.head(n);
    if (volatility) {
      Result result = read_factor_answer(held, c.objective,
                                         factor_utility_program(held, eta),
                                         answer, c.riskFree);
      fail_above_cap(result, result.volatility, c.objective.value,
                     "volatility");
      return result;
    }
    if (!cap)
      return read_factor_answer(held, c.objective,
                                factor_program(held, c.objective), answer,
                                c.riskFree);
    Result result =
        read_factor_answer(held, c.objective,
                           with_factor_tracking_penalty(
                               held, factor_program(held, c.objective), eta),
                           answer, c.riskFree);
    fail_above_cap(result, result.trackingError, problem.maxTrackingError(),
                   "tracking error");
    return result;
  };
  return search_selection(problem, c.objective, std::move(lifted), false,
                          c.options, measure, std::move(cap));
}

}  // namespace kelvra::portfolio::detail
