#include "portfolio/solve/ratio_search.hpp"

#include <algorithm>
#include <cmath>

#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/solve/factor_attempt.hpp"
#include "portfolio/solve/factor_sign_search.hpp"
#include "portfolio/solve/multiplier_search.hpp"

namespace kelvra::portfolio::detail {
namespace {

// λ is matched to this relative accuracy: the answers' own rounding moves
// aᵀx / xᵀ(Σ + γI)x by about 1e-10.
constexpr double kRiskAversionAccuracy = 1e-10;

// ½λ·xᵀ(Σ + γI)x − aᵀx over the problem's constraints.
qp::FactorQuadraticProgram ratio_utility_program(
    const PortfolioProblem& problem, const Eigen::VectorXd& numerator,
    double lambda) {
  qp::FactorQuadraticProgram p =
      factor_constrained_program(problem, lambda, -numerator);
  // The formulation's penalty term is 2γ whatever the factor; here it
  // scales with λ as the ratio's denominator does.
  p.d.array() += (lambda - 2) * problem.l2Penalty();
  return p;
}

// That program's answer and the program it is measured on: with costs
// C·‖x − x⁰‖₁ (which the numerator then loses) or a leverage limit, the
// signed program the sign search settled on.
FactorSignAnswer ratio_utility_at(const PortfolioProblem& problem,
                                  const Eigen::VectorXd& numerator,
                                  double lambda) {
  qp::FactorQuadraticProgram p =
      ratio_utility_program(problem, numerator, lambda);
  if (problem.hasTransactionCost() || problem.hasLeverageLimit())
    return settle_factor_signs(problem, p, CostPlace::objective);
  BackendResult answer = solve_with_factor_qp(p);
  return {std::move(answer), std::move(p)};
}

}  // namespace

Result search_ratio_on_factor_form(const SolveContext& c,
                                   const Eigen::VectorXd& numerator) {
  const PortfolioProblem& problem = c.problem;
  int iterations = 0;
  // The excess of a point is E/(λ·V) − 1, E = aᵀx and V its risk with the
  // penalty: zero at the best ratio, falling in λ.
  const auto at = [&](double logLambda) {
    const double lambda = std::exp(logLambda);
    BackendResult answer = ratio_utility_at(problem, numerator, lambda).answer;
    iterations += answer.iterations;
    const Eigen::VectorXd x = answer.x.head(problem.size());
    const double excess = numerator.dot(x) - problem.transactionCostOf(x);
    const double risk =
        problem.variance(x) + problem.l2Penalty() * x.squaredNorm();
    return MultiplierPoint{logLambda, excess / (lambda * risk) - 1,
                           std::move(answer)};
  };
  // λ ≈ |a| / (the budget² times an average variance) as a start.
  const double spread = std::max(numerator.cwiseAbs().maxCoeff(), 1e-300);
  const double budget = problem.budget();
  const double scale =
      problem.assetVariances().mean() / static_cast<double>(problem.size());
  MultiplierSearch search = search_multiplier(
      at, std::log(spread / std::max(budget * budget * scale, 1e-300)),
      kRiskAversionAccuracy);
  using Ending = MultiplierSearch::Ending;
  // A closed bracket's two ends are the same answer to the engine's
  // accuracy: the one nearer the root is taken.
  const bool fromHigh =
      search.ending == Ending::above_everywhere ||
      (search.ending == Ending::bracket_closed &&
       std::abs(search.high.excess) < std::abs(search.low.excess));
  MultiplierPoint best = std::move(fromHigh ? search.high : search.low);
  best.answer.iterations = iterations;
  if (search.ending != Ending::at_point &&
      search.ending != Ending::bracket_closed) {
    best.answer.status = Status::numerical_failure;
    best.answer.solverStatus +=
        "; no risk aversion balances the ratio's two terms";
  }
  return read_factor_answer(
      problem, c.objective,
      ratio_utility_at(problem, numerator, std::exp(best.logEta)).program,
      best.answer, c.riskFree);
}

}  // namespace kelvra::portfolio::detail
