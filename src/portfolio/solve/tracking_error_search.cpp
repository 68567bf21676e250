// A tracking-error cap for solvers that take linear constraints only: a
// one-dimensional search over the multiplier of the cap, whose tracking
// error falls as the multiplier grows. The dense program and the factor
// path's differ only in how a penalised program is solved and read.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/factor_attempt.hpp"
#include "portfolio/solve/factor_sign_search.hpp"
#include "portfolio/solve/multiplier_search.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The tracking error is matched to this relative accuracy, well inside what
// the weights' own tolerances can tell apart (as the volatility search's).
constexpr double kAccuracy = 1e-12;

// What the search needs of the program's form: its answer with the penalty
// (η/2)(x − b)ᵀΣ(x − b) added (η = 0: the program alone), that answer read
// as the capped problem's, the least tracking error the constraints allow,
// and the η at which the penalty weighs as much as the program's own
// quadratic term.
struct CappedForm {
  std::function<BackendResult(double eta)> solveAt;
  std::function<Result(BackendResult answer, double eta)> read;
  std::function<Result()> least;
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

Result search_cap(const SolveContext& c, const CappedForm& form) {
  const PortfolioProblem& problem = c.problem;
  const double cap = problem.maxTrackingError();
  int iterations = 0;
  const auto etaOf = [&](double logEta) {
    return std::isfinite(logEta) ? form.eta0 * std::exp(logEta) : 0.0;
  };
  const auto at = [&](double logEta) {
    BackendResult answer = form.solveAt(etaOf(logEta));
    iterations += answer.iterations;
    const Eigen::VectorXd x = answer.x.head(problem.size());
    const double excess = problem.trackingErrorOf(x) - cap;
    return MultiplierPoint{logEta, excess, std::move(answer)};
  };
  const auto finish = [&](BackendResult answer, double logEta) {
    answer.iterations = iterations;
    return form.read(std::move(answer), etaOf(logEta));
  };
  // Without the penalty: a cap that does not bind costs one solve.
  MultiplierPoint free = at(-HUGE_VAL);
  if (free.answer.status != Status::optimal || !std::isfinite(free.excess) ||
      free.excess <= kAccuracy * cap)
    return finish(std::move(free.answer), free.logEta);
  const Result least = form.least();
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
      return finish(std::move(search.low.answer), search.low.logEta);
    case Ending::below_everywhere:
      // Even the least multiplier tried leaves the cap slack: the root lies
      // between it and no penalty at all.
      return finish(mix_to_cap(problem, free.answer, search.low.answer,
                               problem.benchmark(), cap),
                    search.low.logEta);
    case Ending::above_everywhere: {
      BackendResult answer = std::move(search.high.answer);
      answer.status = Status::numerical_failure;
      answer.solverStatus +=
          "; no multiplier brings the tracking error down to the cap";
      return finish(std::move(answer), search.high.logEta);
    }
    case Ending::bracket_closed:
    case Ending::steps_ran_out:
      break;
  }
  return finish(mix_to_cap(problem, search.low.answer, search.high.answer,
                           problem.benchmark(), cap),
                search.high.logEta);
}

// The factor program with the penalty (η/2)(x − b)ᵀΣ(x − b) added.
qp::FactorQuadraticProgram with_factor_tracking_penalty(
    const PortfolioProblem& problem, qp::FactorQuadraticProgram program,
    double eta) {
  const FactorModel& model = *problem.factorModel();
  program.d += eta * model.specificVariance();
  program.F += eta * model.factorCovariance();
  program.c -= eta * problem.covarianceTimes(problem.benchmark());
  return program;
}

}  // namespace

Result solve_within_tracking_error(const SolveContext& c,
                                   qp::QuadraticProgram program) {
  const PortfolioProblem& problem = c.problem;
  // With K names or P, each node of the search keeps the cap itself.
  if (!problem.hasTrackingErrorLimit() || problem.hasSelection())
    return c.run(std::move(program));
  const Eigen::Index n = problem.size();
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
  form.least = [&] {
    const PortfolioProblem free = uncapped(problem);
    qp::QuadraticProgram least = constrained_program(
        free, 2 * free.sigma(), -2 * (free.sigma() * free.benchmark()));
    least.c.tail(least.c.size() - n).setZero();
    return read_attempt(free, Objective::min_tracking_error(),
                        run_solver(std::move(least), {}, c.solver), c.solver,
                        c.riskFree);
  };
  form.eta0 = trace_ratio(program.Q.topLeftCorner(n, n).trace(), problem);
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
  form.least = [&] {
    const PortfolioProblem free = uncapped(problem);
    return solve_factor_attempt(free, Objective::min_tracking_error(),
                                factor_tracking_error_program(free),
                                c.riskFree);
  };
  const Eigen::VectorXd ownDiagonal =
      program.d +
      (program.B * program.F).cwiseProduct(program.B).rowwise().sum();
  form.eta0 = trace_ratio(ownDiagonal.sum(), problem);
  return search_cap(c, form);
}

}  // namespace kelvra::portfolio::detail
