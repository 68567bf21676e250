#include "portfolio/solve/ratio_search.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/factor_attempt.hpp"
#include "portfolio/solve/factor_sign_search.hpp"
#include "portfolio/solve/multiplier_search.hpp"
#include "portfolio/solve/tracking_error_search.hpp"

namespace kelvra::portfolio::detail {
namespace {

// λ is matched to this relative accuracy: the answers' own rounding moves
// aᵀx / xᵀ(Σ + γI)x by about 1e-10.
constexpr double kRiskAversionAccuracy = 1e-10;
// Fixed-point and secant steps before the bracketing search.
constexpr int kFixedPointSteps = 12;

// That program's answer and the program it is measured on: with costs
// C·‖x − x⁰‖₁ (which the numerator then loses) or a leverage limit, the
// signed program the sign search settled on.
FactorSignAnswer factor_utility_answer(const PortfolioProblem& problem,
                                       qp::FactorQuadraticProgram p) {
  if (problem.hasTransactionCost() || problem.hasLeverageLimit())
    return settle_factor_signs(problem, p, CostPlace::objective);
  BackendResult answer = solve_with_factor_qp(p);
  return {std::move(answer), std::move(p)};
}

// The ratio's utility program as a dense program, the costs C·Σt with it.
qp::QuadraticProgram dense_ratio_program(const PortfolioProblem& problem,
                                         const Eigen::VectorXd& numerator,
                                         double lambda) {
  Eigen::MatrixXd Q = lambda * problem.sigma();
  Q.diagonal().array() += lambda * problem.l2Penalty();
  return constrained_program(problem, std::move(Q), -numerator);
}

// Under the cap: each λ's utility answer is itself the cap's search.
Result search_under_cap(const SolveContext& c,
                        const Eigen::VectorXd& numerator) {
  if (std::optional<Result> refused = cap_below_least(c)) return *refused;
  const PortfolioProblem& problem = c.problem;
  CapMultipliers multipliers;
  if (problem.factorModel()) {
    const RatioFound found =
        search_ratio(problem, numerator, [&](double lambda) {
          const qp::FactorQuadraticProgram program =
              factor_ratio_program(problem, numerator, lambda);
          CapFound capped = solve_under_tracking_error_cap(
              problem,
              [&](double eta) {
                return factor_utility_answer(
                           problem,
                           with_factor_tracking_penalty(problem, program, eta))
                    .answer;
              },
              factor_cap_scale(problem, program));
          multipliers.record(lambda, capped.eta);
          return std::move(capped.answer);
        });
    Result result = read_factor_answer(
        problem, c.objective,
        factor_utility_answer(
            problem,
            with_factor_tracking_penalty(
                problem, factor_ratio_program(problem, numerator, found.lambda),
                multipliers.at(found.lambda)))
            .program,
        found.answer, c.riskFree);
    fail_above_cap(result, result.trackingError, problem.maxTrackingError(),
                   "tracking error");
    return result;
  }
  // Every program of the search starts from the last one's active set.
  WarmStart warm;
  RatioFound found = search_ratio(problem, numerator, [&](double lambda) {
    const qp::QuadraticProgram program =
        dense_ratio_program(problem, numerator, lambda);
    return solve_under_tracking_error_cap(
               problem,
               [&](double eta) {
                 return run_solver(with_tracking_penalty(problem, program, eta),
                                   std::nullopt, c.solver, false, &warm)
                     .answer;
               },
               dense_cap_scale(problem, program))
        .answer;
  });
  return c.read(Attempt{dense_ratio_program(problem, numerator, found.lambda),
                        tracking_error_cap(problem, problem.maxTrackingError()),
                        false, std::move(found.answer)});
}

}  // namespace

RatioFound search_ratio(const PortfolioProblem& problem,
                        const Eigen::VectorXd& numerator,
                        const RatioUtilityAt& utilityAt) {
  int iterations = 0;
  // The excess of a point is E/(λ·V) − 1, E = aᵀx − C·Σ|x − x⁰| and V its
  // risk with the penalty: zero at the best ratio, falling in λ.
  const auto at = [&](double logLambda) {
    const double lambda = std::exp(logLambda);
    BackendResult answer = utilityAt(lambda);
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
  MultiplierPoint point =
      at(std::log(spread / std::max(budget * budget * scale, 1e-300)));
  // λ ← E/V is a contraction towards the root (with the budget alone its
  // slope there is u/(V₀ + u) < 1, V₀ the least risk and u the rest), and
  // secant steps on log(1 + excess) over log λ speed it up: 4–6 solves
  // where the bracketing search below, which takes over if they stall,
  // took 20–35.
  std::optional<MultiplierPoint> before;
  for (int step = 0; step < kFixedPointSteps; ++step) {
    if (point.answer.status != Status::optimal || !(point.excess > -1)) break;
    if (std::abs(point.excess) <= kRiskAversionAccuracy) {
      point.answer.iterations = iterations;
      return RatioFound{std::move(point.answer), std::exp(point.logEta)};
    }
    const double h = std::log1p(point.excess);
    double next = point.logEta + h;
    if (before) {
      const double h0 = std::log1p(before->excess);
      const double secant =
          point.logEta - h * (point.logEta - before->logEta) / (h - h0);
      if (std::isfinite(secant)) next = secant;
    }
    MultiplierPoint after = at(next);
    // A step that gained nothing is followed by a plain one.
    if (std::abs(after.excess) < std::abs(point.excess))
      before = std::move(point);
    else
      before.reset();
    point = std::move(after);
  }
  MultiplierSearch search =
      search_multiplier(at, point.logEta, kRiskAversionAccuracy);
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
  return RatioFound{std::move(best.answer), std::exp(best.logEta)};
}

Result search_ratio_objective(const SolveContext& c,
                              const Eigen::VectorXd& numerator) {
  if (c.problem.hasTrackingErrorLimit()) return search_under_cap(c, numerator);
  const PortfolioProblem& problem = c.problem;
  RatioFound found = search_ratio(problem, numerator, [&](double lambda) {
    return factor_utility_answer(
               problem, factor_ratio_program(problem, numerator, lambda))
        .answer;
  });
  return read_factor_answer(
      problem, c.objective,
      factor_utility_answer(
          problem, factor_ratio_program(problem, numerator, found.lambda))
          .program,
      found.answer, c.riskFree);
}

}  // namespace kelvra::portfolio::detail
