#include "portfolio/solve/volatility_search.hpp"

#include <algorithm>
#include <cmath>

#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/multiplier_search.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The volatility is matched to this relative accuracy, well inside what the
// weights' own tolerances can tell apart.
constexpr double kVolatilityAccuracy = 1e-12;

}  // namespace

RiskAversionFound search_risk_aversion(const PortfolioProblem& problem,
                                       double volatility,
                                       const UtilityAt& utilityAt) {
  int iterations = 0;
  const auto at = [&](double logEta) {
    BackendResult answer = utilityAt(std::exp(logEta));
    iterations += answer.iterations;
    const Eigen::VectorXd x = answer.x.head(problem.size());
    const double excess = std::sqrt(problem.variance(x)) - volatility;
    return MultiplierPoint{logEta, excess, std::move(answer)};
  };
  const auto found = [&](BackendResult answer, double logEta) {
    answer.iterations = iterations;
    return RiskAversionFound{std::move(answer), std::exp(logEta)};
  };
  const auto failure = [&](MultiplierPoint point, const char* why) {
    point.answer.status = Status::numerical_failure;
    point.answer.solverStatus += why;
    return found(std::move(point.answer), point.logEta);
  };

  // η ≈ |μ|/σ² balances the two terms of the utility's gradient.
  const double spread = std::max(problem.mu().cwiseAbs().maxCoeff(), 1e-300);
  MultiplierSearch search =
      search_multiplier(at, std::log(spread / (volatility * volatility)),
                        kVolatilityAccuracy * volatility);
  using Ending = MultiplierSearch::Ending;
  switch (search.ending) {
    case Ending::at_point:
    // The cap does not bind even as η → 0: the least-risk-averse answer is
    // the unconstrained maximum.
    case Ending::below_everywhere:
      return found(std::move(search.low.answer), search.low.logEta);
    case Ending::above_everywhere:
      return failure(std::move(search.high),
                     "; no risk aversion brings the volatility down to the "
                     "target");
    case Ending::bracket_closed:
      return found(
          mix_to_cap(problem, search.low.answer, search.high.answer,
                     Eigen::VectorXd::Zero(problem.size()), volatility),
          search.high.logEta);
    case Ending::steps_ran_out:
      break;
  }
  return failure(std::move(search.high),
                 "; the volatility search did not settle");
}

Attempt search_volatility(const PortfolioProblem& problem, double volatility,
                          Solver solver) {
  // Each risk aversion's program starts from the last one's active set.
  WarmStart warm;
  RiskAversionFound found =
      search_risk_aversion(problem, volatility, [&](double eta) {
        return run_solver(utility_program(problem, eta), std::nullopt, solver,
                          false, &warm)
            .answer;
      });
  return Attempt{return_program(problem), volatility_cap(problem, volatility),
                 false, std::move(found.answer)};
}

}  // namespace kelvra::portfolio::detail
