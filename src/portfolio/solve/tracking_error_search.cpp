// A tracking-error cap for solvers that take linear constraints only: a
// one-dimensional search over the multiplier of the cap, whose tracking
// error falls as the multiplier grows. The dense program and the factor
// path's differ only in how a penalised program is solved and read.
#include "portfolio/solve/tracking_error_search.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/factor_attempt.hpp"
#include "portfolio/solve/factor_sign_search.hpp"
#include "portfolio/solve/multiplier_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The tracking error is matched to this relative accuracy, well inside what
// the weights' own tolerances can tell apart (as the volatility search's).
constexpr double kAccuracy = 1e-12;

// What the search needs of the program's form: its answer with the penalty
// added, that answer read as the capped problem's, and the η at which the
// penalty weighs as much as the program's own quadratic term.
struct CappedForm {
  PenalisedAt solveAt;
  std::function<Result(BackendResult answer, double eta)> read;
  double eta0;
};

// The ratio of the two quadratic terms' traces (1 for a program without
// one of its own).
double trace_ratio(double own, const PortfolioProblem& problem) {
  const double sigma = problem.assetVariances().sum();
  return own > 0 && sigma > 0 ? own / sigma : 1.0;
}

// The problem without its cap, to measure the least tracking error on.
PortfolioProblem uncapped(const PortfolioProblem& problem) {
  PortfolioProblem out = problem;
  out.setMaxTrackingError(std::numeric_limits<double>::infinity());
  return out;
}

// An answer the search stops at: a failed solve, or one within the cap.
bool settles(const PortfolioProblem& problem, const BackendResult& answer) {
  if (answer.status != Status::optimal) return true;
  const double excess =
      problem.trackingErrorOf(answer.x.head(problem.size())) -
      problem.maxTrackingError();
  return !std::isfinite(excess) ||
         excess <= kAccuracy * problem.maxTrackingError();
}

Result search_cap(const SolveContext& c, const CappedForm& form) {
  // Without the penalty: a cap that does not bind costs one solve.
  BackendResult free = form.solveAt(0);
  if (!settles(c.problem, free))
    if (std::optional<Result> refused = cap_below_least(c)) return *refused;
  CapFound found = search_tracking_error_cap(c.problem, form.solveAt,
                                             form.eta0, std::move(free));
  return form.read(std::move(found.answer), found.eta);
}

}  // namespace

CapFound search_tracking_error_cap(const PortfolioProblem& problem,
                                   const PenalisedAt& solveAt, double eta0,
                                   BackendResult free) {
  const double cap = problem.maxTrackingError();
  int iterations = free.iterations;
  const auto etaOf = [&](double logEta) {
    return std::isfinite(logEta) ? eta0 * std::exp(logEta) : 0.0;
  };
  const auto at = [&](double logEta) {
    BackendResult answer = solveAt(etaOf(logEta));
    iterations += answer.iterations;
    const Eigen::VectorXd x = answer.x.head(problem.size());
    const double excess = problem.trackingErrorOf(x) - cap;
    return MultiplierPoint{logEta, excess, std::move(answer)};
  };
  const auto found = [&](BackendResult answer, double logEta) {
    answer.iterations = iterations;
    return CapFound{std::move(answer), etaOf(logEta)};
  };
  if (settles(problem, free)) return found(std::move(free), -HUGE_VAL);

  MultiplierSearch search = search_multiplier(at, 0, kAccuracy * cap);
  using Ending = MultiplierSearch::Ending;
  switch (search.ending) {
    case Ending::at_point:
      return found(std::move(search.low.answer), search.low.logEta);
    case Ending::below_everywhere:
      // Even the least multiplier tried leaves the cap slack: the root lies
      // between it and no penalty at all.
      return found(mix_to_cap(problem, free, search.low.answer,
                              problem.benchmark(), cap),
                   search.low.logEta);
    case Ending::above_everywhere: {
      BackendResult answer = std::move(search.high.answer);
      answer.status = Status::numerical_failure;
      answer.solverStatus +=
          "; no multiplier brings the tracking error down to the cap";
      return found(std::move(answer), search.high.logEta);
    }
    case Ending::bracket_closed:
    case Ending::steps_ran_out:
      break;
  }
  return found(mix_to_cap(problem, search.low.answer, search.high.answer,
                          problem.benchmark(), cap),
               search.high.logEta);
}

CapFound solve_under_tracking_error_cap(const PortfolioProblem& problem,
                                        const PenalisedAt& solveAt,
                                        double eta0) {
  return search_tracking_error_cap(problem, solveAt, eta0, solveAt(0));
}

double dense_cap_scale(const PortfolioProblem& problem,
                       const qp::QuadraticProgram& program) {
  const Eigen::Index n = problem.size();
  return trace_ratio(program.Q.topLeftCorner(n, n).trace(), problem);
}

double factor_cap_scale(const PortfolioProblem& problem,
                        const qp::FactorQuadraticProgram& program) {
  const Eigen::VectorXd ownDiagonal =
      program.d +
      (program.B * program.F).cwiseProduct(program.B).rowwise().sum();
  return trace_ratio(ownDiagonal.sum(), problem);
}

qp::FactorQuadraticProgram with_factor_tracking_penalty(
    const PortfolioProblem& problem, qp::FactorQuadraticProgram program,
    double eta) {
  const FactorModel& model = *problem.factorModel();
  program.d += eta * model.specificVariance();
  program.F += eta * model.factorCovariance();
  program.c -= eta * problem.covarianceTimes(problem.benchmark());
  return program;
}

std::optional<Result> cap_below_least(const SolveContext& c) {
  const PortfolioProblem& problem = c.problem;
  const PortfolioProblem free = uncapped(problem);
  Result least;
  if (problem.factorModel()) {
    least = solve_factor_attempt(free, Objective::min_tracking_error(),
                                 factor_tracking_error_program(free),
                                 c.riskFree);
  } else {
    qp::QuadraticProgram program = constrained_program(
        free, 2 * free.sigma(), -2 * (free.sigma() * free.benchmark()));
    program.c.tail(program.c.size() - problem.size()).setZero();
    least = read_attempt(free, Objective::min_tracking_error(),
                         run_solver(std::move(program), {}, c.solver),
                         c.solver, c.riskFree);
  }
  if (least.status != Status::optimal) {
    least.message =
        "the least tracking error the constraints allow, which bounds the "
        "cap from below, failed: " +
        least.message;
    return least;
  }
  const double cap = problem.maxTrackingError();
  if (least.trackingError > cap * (1 + kFeasibilityTolerance))
    return c.infeasible("the tracking-error cap " + text::number_text(cap) +
                        " is below the least tracking error " +
                        text::number_text(least.trackingError) +
                        " that the constraints allow");
  return std::nullopt;
}

Result solve_within_tracking_error(const SolveContext& c,
                                   qp::QuadraticProgram program) {
  const PortfolioProblem& problem = c.problem;
  if (!problem.hasTrackingErrorLimit()) return c.run(std::move(program));
  const double cap = problem.maxTrackingError();
  CappedForm form;
  // Each multiplier's program starts from the last one's active set.
  WarmStart warm;
  form.solveAt = [&](double eta) {
    return run_solver(with_tracking_penalty(problem, program, eta),
                      std::nullopt, c.solver, false, &warm)
        .answer;
  };
  form.read = [&](BackendResult answer, double) {
    return c.read(Attempt{program, tracking_error_cap(problem, cap), false,
                          std::move(answer)});
  };
  form.eta0 = dense_cap_scale(problem, program);
  return search_cap(c, form);
}

Result solve_factor_within_tracking_error(
    const SolveContext& c, const qp::FactorQuadraticProgram& program) {
  const PortfolioProblem& problem = c.problem;
  if (problem.hasTransactionCost() || problem.hasLeverageLimit())
    return solve_factor_by_signs(c, program);
  if (!problem.hasTrackingErrorLimit())
    return solve_factor_attempt(problem, c.objective, program, c.riskFree);
  const double cap = problem.maxTrackingError();
  CappedForm form;
  form.solveAt = [&](double eta) {
    return solve_with_factor_qp(
        with_factor_tracking_penalty(problem, program, eta));
  };
  // The penalised program's conditions are the capped problem's, the cap's
  // multiplier being η/2; the cap itself is checked apart.
  form.read = [&](BackendResult answer, double eta) {
    Result result =
        read_factor_answer(problem, c.objective,
                           with_factor_tracking_penalty(problem, program, eta),
                           answer, c.riskFree);
    fail_above_cap(result, result.trackingError, cap, "tracking error");
    return result;
  };
  form.eta0 = factor_cap_scale(problem, program);
  return search_cap(c, form);
}

}  // namespace kelvra::portfolio::detail
