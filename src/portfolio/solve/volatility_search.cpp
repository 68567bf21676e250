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
// The bracket, in log η, below which the solver's answers no longer tell
// its ends apart: an active-set solver stops anywhere within its own
// accuracy, and BLEIC's volatility wanders by 1e-8 between neighbouring η.
constexpr double kNarrowestBracket = 1e-14;

struct Point {
  double logEta;
  double excess;         // √(xᵀΣx) − σ, falling in η
  BackendResult answer;  // of the utility program at η
};

// The mix θ·low + (1 − θ)·high of the answers at the ends of a closed
// bracket whose volatility is σ: feasible, as both ends are (every row and
// bound is linear), and as near optimal as they are. v(θ) = σ² is a
// quadratic in θ with v(0) < σ² < v(1), solved in the form without
// cancellation.
BackendResult mix_to_volatility(const PortfolioProblem& problem,
                                const Point& low, const Point& high,
                                double volatility) {
  const Eigen::Index n = problem.size();
  const Eigen::VectorXd d = low.answer.x - high.answer.x;
  const Eigen::VectorXd sigmaHigh =
      problem.covarianceTimes(high.answer.x.head(n));
  const double a = problem.variance(d.head(n));
  const double b = d.head(n).dot(sigmaHigh);
  const double c =
      high.answer.x.head(n).dot(sigmaHigh) - volatility * volatility;
  const double theta = -c / (b + std::sqrt(b * b - a * c));
  BackendResult mixed = theta < 0.5 ? high.answer : low.answer;
  mixed.x = high.answer.x + theta * d;
  return mixed;
}

}  // namespace

Attempt search_volatility(const PortfolioProblem& problem, double volatility,
                          Solver solver) {
  int iterations = 0;
  const auto at = [&](double logEta) {
    BackendResult answer =
        run_solver(utility_program(problem, std::exp(logEta)), std::nullopt,
                   solver)
            .answer;
    iterations += answer.iterations;
    const Eigen::VectorXd x = answer.x.head(problem.size());
    const double excess = std::sqrt(problem.variance(x)) - volatility;
    return Point{logEta, excess, std::move(answer)};
  };
  const auto finish = [&](BackendResult answer) {
    answer.iterations = iterations;
    return Attempt{return_program(problem), volatility_cap(problem, volatility),
                   false, std::move(answer)};
  };
  const auto failed = [](const Point& p) {
    return p.answer.status != Status::optimal || !std::isfinite(p.excess);
  };
  const auto close = [&](const Point& p) {
    return std::abs(p.excess) <= kVolatilityAccuracy * volatility;
  };

  // η ≈ |μ|/σ² balances the two terms of the utility's gradient.
  const double spread = std::max(problem.mu().cwiseAbs().maxCoeff(), 1e-300);
  Point high = at(std::log(spread / (volatility * volatility)));
  if (failed(high) || close(high)) return finish(std::move(high.answer));
  Point low = high;
  const double step = std::log(kBracketFactor);
  for (int k = 0; k < kBracketSteps && high.excess > 0; ++k) {
    low = std::move(high);
    high = at(low.logEta + step);
    if (failed(high) || close(high)) return finish(std::move(high.answer));
  }
  for (int k = 0; k < kBracketSteps && low.excess < 0; ++k) {
    high = std::move(low);
    low = at(high.logEta - step);
    if (failed(low) || close(low)) return finish(std::move(low.answer));
  }
  // The cap does not bind even as η → 0: the least-risk-averse answer is
  // the unconstrained maximum.
  if (low.excess < 0) return finish(std::move(low.answer));
  if (high.excess > 0) {
    high.answer.status = Status::numerical_failure;
    high.answer.solverStatus +=
        "; no risk aversion brings the volatility down to the target";
    return finish(std::move(high.answer));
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
    if (failed(mid) || close(mid)) return finish(std::move(mid.answer));
    if (width < kNarrowestBracket)
      return finish(mix_to_volatility(problem, low, high, volatility));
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
  high.answer.status = Status::numerical_failure;
  high.answer.solverStatus += "; the volatility search did not settle";
  return finish(std::move(high.answer));
}

}  // namespace kelvra::portfolio::detail
