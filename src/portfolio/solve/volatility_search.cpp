#include "portfolio/solve/volatility_search.hpp"

#include <algorithm>
#include <cmath>

#include "portfolio/problem/formulation.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The volatility is matched to this relative accuracy, well inside what the
// weights' own tolerances can tell apart.
constexpr double kVolatilityAccuracy = 1e-12;
// Bracketing steps multiply η by 4; 40 of them span 1e±24 around the start.
constexpr double kBracketFactor = 4;
constexpr int kBracketSteps = 40;
constexpr int kSearchSteps = 100;

struct Point {
  double logEta;
  double excess;  // √(xᵀΣx) − σ, falling in η
  Attempt attempt;
};

}  // namespace

Attempt search_volatility(const PortfolioProblem& problem, double volatility,
                          Solver solver) {
  int iterations = 0;
  const auto at = [&](double logEta) {
    Attempt attempt = run_solver(utility_program(problem, std::exp(logEta)),
                                 std::nullopt, solver);
    iterations += attempt.answer.iterations;
    const Eigen::VectorXd x = attempt.answer.x.head(problem.size());
    const double excess = std::sqrt(x.dot(problem.sigma() * x)) - volatility;
    return Point{logEta, excess, std::move(attempt)};
  };
  const auto finish = [&](Attempt attempt) {
    attempt.program = return_program(problem);
    attempt.cap = volatility_cap(problem, volatility);
    attempt.answer.iterations = iterations;
    return attempt;
  };
  const auto failed = [](const Point& p) {
    return p.attempt.answer.status != Status::optimal ||
           !std::isfinite(p.excess);
  };
  const auto close = [&](const Point& p) {
    return std::abs(p.excess) <= kVolatilityAccuracy * volatility;
  };

  // η ≈ |μ|/σ² balances the two terms of the utility's gradient.
  const double spread = std::max(problem.mu().cwiseAbs().maxCoeff(), 1e-300);
  Point high = at(std::log(spread / (volatility * volatility)));
  if (failed(high) || close(high)) return finish(std::move(high.attempt));
  Point low = high;
  const double step = std::log(kBracketFactor);
  for (int k = 0; k < kBracketSteps && high.excess > 0; ++k) {
    low = std::move(high);
    high = at(low.logEta + step);
    if (failed(high) || close(high)) return finish(std::move(high.attempt));
  }
  for (int k = 0; k < kBracketSteps && low.excess < 0; ++k) {
    high = std::move(low);
    low = at(high.logEta - step);
    if (failed(low) || close(low)) return finish(std::move(low.attempt));
  }
  // The cap does not bind even as η → 0: the least-risk-averse answer is
  // the unconstrained maximum.
  if (low.excess < 0) return finish(std::move(low.attempt));
  if (high.excess > 0) {
    high.attempt.answer.status = Status::numerical_failure;
    high.attempt.answer.solverStatus +=
        "; no risk aversion brings the volatility down to the target";
    return finish(std::move(high.attempt));
  }
  // Regula falsi with the Illinois halving, falling back to bisection when
  // the secant point crowds an end of the bracket.
  double lowWeight = 1, highWeight = 1;
  for (int k = 0; k < kSearchSteps; ++k) {
    const double a = low.excess * lowWeight, b = high.excess * highWeight;
    double t = low.logEta + (high.logEta - low.logEta) * a / (a - b);
    const double width = high.logEta - low.logEta;
    if (!(t > low.logEta + 0.01 * width && t < high.logEta - 0.01 * width))
      t = low.logEta + width / 2;
    Point mid = at(t);
    if (failed(mid) || close(mid) || width < 1e-14)
      return finish(std::move(mid.attempt));
    if (mid.excess > 0) {
      low = std::move(mid);
      lowWeight = 1;
      highWeight /= 2;
    } else {
      high = std::move(mid);
      highWeight = 1;
      lowWeight /= 2;
    }
  }
  high.attempt.answer.status = Status::numerical_failure;
  high.attempt.answer.solverStatus += "; the volatility search did not settle";
  return finish(std::move(high.attempt));
}

}  // namespace kelvra::portfolio::detail
