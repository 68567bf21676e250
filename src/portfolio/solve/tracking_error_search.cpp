// A tracking-error cap for solvers that take linear constraints only: a
// one-dimensional search over the multiplier of the cap, whose tracking
// error falls as the multiplier grows.
#include <algorithm>
#include <cmath>
#include <limits>

#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The tracking error is matched to this relative accuracy, well inside what
// the weights' own tolerances can tell apart (as the volatility search's).
constexpr double kAccuracy = 1e-12;
// Bracketing steps multiply η by 4; 40 of them span 1e±24 around the start.
constexpr double kBracketFactor = 4;
constexpr int kBracketSteps = 40;
constexpr int kSearchSteps = 100;
// The bracket, in log η, below which the solver's answers no longer tell
// its ends apart.
constexpr double kNarrowestBracket = 1e-14;

struct Point {
  double logEta;
  double excess;  // tracking error − cap, falling in η
  BackendResult answer;
};

// The mix θ·low + (1 − θ)·high of the answers at the ends of a closed
// bracket whose tracking error is the cap: feasible, as both ends are
// (every row and bound is linear). With e = x_high − b and d = x_low −
// x_high, eᵀΣe + 2θdᵀΣe + θ²dᵀΣd = TE², solved without cancellation.
BackendResult mix_to_cap(const PortfolioProblem& problem, const Point& low,
                         const Point& high, double cap) {
  const Eigen::Index n = problem.size();
  const Eigen::VectorXd d = low.answer.x - high.answer.x;
  const Eigen::VectorXd e = high.answer.x.head(n) - problem.benchmark();
  const Eigen::VectorXd sigmaE = problem.sigma() * e;
  const double a = d.head(n).dot(problem.sigma() * d.head(n));
  const double b = d.head(n).dot(sigmaE);
  const double c = e.dot(sigmaE) - cap * cap;
  const double theta = -c / (b + std::sqrt(b * b - a * c));
  BackendResult mixed = theta < 0.5 ? high.answer : low.answer;
  mixed.x = high.answer.x + theta * d;
  return mixed;
}

// The scale of η at which the penalty weighs as much as the program's own
// quadratic term (1 for a program without one).
double starting_eta(const PortfolioProblem& problem,
                    const qp::QuadraticProgram& program) {
  const Eigen::Index n = problem.size();
  const double own = program.Q.topLeftCorner(n, n).trace();
  const double sigma = problem.sigma().trace();
  return own > 0 && sigma > 0 ? own / sigma : 1.0;
}

// The least tracking error the other constraints allow, measured as the
// min_tracking_error objective of the problem without the cap, costs or
// penalty.
Result least_tracking_error(const SolveContext& c) {
  PortfolioProblem uncapped = c.problem;
  uncapped.setMaxTrackingError(std::numeric_limits<double>::infinity());
  const Eigen::Index n = uncapped.size();
  qp::QuadraticProgram program =
      constrained_program(uncapped, 2 * uncapped.sigma(),
                          -2 * (uncapped.sigma() * uncapped.benchmark()));
  program.c.tail(program.c.size() - n).setZero();
  return read_attempt(uncapped, Objective::min_tracking_error(),
                      run_solver(std::move(program), {}, c.solver), c.solver,
                      c.riskFree);
}

}  // namespace

Result solve_within_tracking_error(const SolveContext& c,
                                   qp::QuadraticProgram program) {
  const PortfolioProblem& problem = c.problem;
  if (!problem.hasTrackingErrorLimit()) return c.run(std::move(program));
  const double cap = problem.maxTrackingError();
  int iterations = 0;
  const double eta0 = starting_eta(problem, program);
  const auto at = [&](double logEta) {
    BackendResult answer =
        run_solver(with_tracking_penalty(
                       problem, program,
                       std::isfinite(logEta) ? eta0 * std::exp(logEta) : 0.0),
                   std::nullopt, c.solver)
            .answer;
    iterations += answer.iterations;
    const Eigen::VectorXd x = answer.x.head(problem.size());
    const double excess = problem.trackingErrorOf(x) - cap;
    return Point{logEta, excess, std::move(answer)};
  };
  const auto finish = [&](BackendResult answer) {
    answer.iterations = iterations;
    return c.read(Attempt{program, tracking_error_cap(problem, cap), false,
                          std::move(answer)});
  };
  const auto failed = [](const Point& p) {
    return p.answer.status != Status::optimal || !std::isfinite(p.excess);
  };
  const auto close = [&](const Point& p) {
    return std::abs(p.excess) <= kAccuracy * cap;
  };

  // Without the penalty: a cap that does not bind costs one solve.
  Point free = at(-HUGE_VAL);
  if (failed(free) || free.excess <= kAccuracy * cap)
    return finish(std::move(free.answer));
  const Result least = least_tracking_error(c);
  if (least.status != Status::optimal) {
    Result out = least;
    out.message =
        "the least tracking error the constraints allow, which bounds the "
        "cap from below, failed: " +
        least.message;
    return out;
  }
  if (least.trackingError > cap * (1 + kFeasibilityTolerance))
    return c.infeasible("the tracking-error cap " + text::number_text(cap) +
                        " is below the least tracking error " +
                        text::number_text(least.trackingError) +
                        " that the constraints allow");

  Point high = at(0);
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
  if (low.excess < 0) low = std::move(free);
  if (high.excess > 0) {
    high.answer.status = Status::numerical_failure;
    high.answer.solverStatus +=
        "; no multiplier brings the tracking error down to the cap";
    return finish(std::move(high.answer));
  }
  // Regula falsi with the Illinois halving, falling back to bisection when
  // the secant point crowds an end of the bracket.
  double lowWeight = 1, highWeight = 1;
  for (int k = 0; k < kSearchSteps && std::isfinite(low.logEta); ++k) {
    const double a = low.excess * lowWeight, b = high.excess * highWeight;
    double t = low.logEta + (high.logEta - low.logEta) * a / (a - b);
    const double width = high.logEta - low.logEta;
    if (!(t > low.logEta + 0.01 * width && t < high.logEta - 0.01 * width))
      t = low.logEta + width / 2;
    Point mid = at(t);
    if (failed(mid) || close(mid)) return finish(std::move(mid.answer));
    if (width < kNarrowestBracket) break;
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
  return finish(mix_to_cap(problem, low, high, cap));
}

}  // namespace kelvra::portfolio::detail
