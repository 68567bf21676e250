// A tracking-error cap for solvers that take linear constraints only: a
// one-dimensional search over the multiplier of the cap, whose tracking
// error falls as the multiplier grows.
#include <algorithm>
#include <cmath>
#include <limits>

#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/multiplier_search.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The tracking error is matched to this relative accuracy, well inside what
// the weights' own tolerances can tell apart (as the volatility search's).
constexpr double kAccuracy = 1e-12;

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
    return MultiplierPoint{logEta, excess, std::move(answer)};
  };
  const auto finish = [&](BackendResult answer) {
    answer.iterations = iterations;
    return c.read(Attempt{program, tracking_error_cap(problem, cap), false,
                          std::move(answer)});
  };
  // Without the penalty: a cap that does not bind costs one solve.
  MultiplierPoint free = at(-HUGE_VAL);
  if (free.answer.status != Status::optimal || !std::isfinite(free.excess) ||
      free.excess <= kAccuracy * cap)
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

  MultiplierSearch search = search_multiplier(at, 0, kAccuracy * cap);
  using Ending = MultiplierSearch::Ending;
  switch (search.ending) {
    case Ending::at_point:
      return finish(std::move(search.low.answer));
    case Ending::below_everywhere:
      // Even the least multiplier tried leaves the cap slack: the root lies
      // between it and no penalty at all.
      return finish(mix_to_cap(problem, free.answer, search.low.answer,
                               problem.benchmark(), cap));
    case Ending::above_everywhere: {
      BackendResult answer = std::move(search.high.answer);
      answer.status = Status::numerical_failure;
      answer.solverStatus +=
          "; no multiplier brings the tracking error down to the cap";
      return finish(std::move(answer));
    }
    case Ending::bracket_closed:
    case Ending::steps_ran_out:
      break;
  }
  return finish(mix_to_cap(problem, search.low.answer, search.high.answer,
                           problem.benchmark(), cap));
}

}  // namespace kelvra::portfolio::detail
