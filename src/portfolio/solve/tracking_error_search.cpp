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
// Steps of the search; the bracket (relative to its upper end) below which
// the solver's answers no longer tell its ends apart; how far out one step
// beyond the answers outside the cap may go, and the greatest η, relative
// to the scale, tried before the search gives up.
constexpr int kSearchSteps = 100;
constexpr double kNarrowestBracket = 1e-14;
constexpr double kReach = 16;
constexpr double kLargestEta = 1e24;
// A bracket with an end this close to the cap ends in the mix of its two
// answers: the mix is at the cap, and it misses the capped problem's
// conditions by the other end's weight (below this) times the ends'
// distance, far inside the KKT tolerance.
constexpr double kMixAccuracy = 1e-9;
// Steps without an answer within the cap before the least tracking error
// is measured, to tell a cap out of reach from one merely far.
constexpr int kStepsBeforeCheck = 2;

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

// A floor under the scale for programs whose quadratic term is slight
// beside their linear one (a utility at a small risk aversion, inside
// another search): a share of the η at which the penalty's gradient at the
// cap, about η·cap·σ̄, meets the linear term's largest entry.
constexpr double kLinearShare = 1e-2;
double linear_scale(const PortfolioProblem& problem,
                    const Eigen::VectorXd& linear) {
  const double spread =
      problem.assetVariances().cwiseSqrt().mean() * problem.maxTrackingError();
  return spread > 0 ? kLinearShare * linear.cwiseAbs().maxCoeff() / spread
                    : 0.0;
}

// The problem without its cap, to measure the least tracking error on.
PortfolioProblem uncapped(const PortfolioProblem& problem) {
  PortfolioProblem out = problem;
  out.setMaxTrackingError(std::numeric_limits<double>::infinity());
  return out;
}

Result search_cap(const SolveContext& c, const CappedForm& form) {
  // Without the penalty: a cap that does not bind costs one solve.
  CapFound found = search_tracking_error_cap(
      c.problem, form.solveAt, form.eta0, form.solveAt(0),
      [&] { return cap_below_least(c); });
  if (found.refused) return *std::move(found.refused);
  return form.read(std::move(found.answer), found.eta);
}

}  // namespace

CapFound search_tracking_error_cap(const PortfolioProblem& problem,
                                   const PenalisedAt& solveAt, double eta0,
                                   BackendResult free,
                                   const CapReachable& reachable) {
  const double cap = problem.maxTrackingError();
  int iterations = free.iterations;
  // h = cap/TE − 1 rises with η. While the active set holds, a program
  // whose quadratic term is s·Σ with a benchmark meeting its rows has
  // x − b = (x₀ − b)·s/(s + η): h is then linear in η, and the secant
  // steps below land on the root at once.
  struct Point {
    double eta;
    double h;
    BackendResult answer;
  };
  const auto at = [&](double eta) {
    BackendResult answer = solveAt(eta);
    iterations += answer.iterations;
    const double te = problem.trackingErrorOf(answer.x.head(problem.size()));
    return Point{eta, cap / te - 1, std::move(answer)};
  };
  const auto ends = [&](const Point& p) {
    return p.answer.status != Status::optimal || !std::isfinite(p.h) ||
           std::abs(p.h) <= kAccuracy;
  };
  const auto found = [&](BackendResult answer, double eta) {
    answer.iterations = iterations;
    return CapFound{std::move(answer), eta, std::nullopt};
  };
  // The mix of a bracket's answers at the cap, read at the η interpolated
  // between its ends (the mix's weight, to first order): a factor answer is
  // measured against the program at that η.
  const auto mixed = [&](const Point& outside, const Point& within) {
    const double t = -outside.h / (within.h - outside.h);
    return found(mix_to_cap(problem, outside.answer, within.answer,
                            problem.benchmark(), cap),
                 outside.eta + t * (within.eta - outside.eta));
  };
  const double freeError = problem.trackingErrorOf(free.x.head(problem.size()));
  Point low{0, cap / freeError - 1, std::move(free)};
  if (low.answer.status != Status::optimal || !(low.h < -kAccuracy))
    return found(std::move(low.answer), 0);

  // The model's root from the answer without the penalty, s = eta0.
  double eta = eta0 * (-low.h) / (1 + low.h);
  Point previous = low;
  std::optional<Point> high;
  double lowWeight = 1, highWeight = 1;
  int lastMoved = 0;  // −1: low moved last, 1: high
  bool checked = !reachable;
  for (int k = 0; k < kSearchSteps; ++k) {
    Point p = at(eta);
    if (ends(p)) return found(std::move(p.answer), p.eta);
    // The Illinois halving: an end kept twice in a row weighs half.
    if (p.h < 0) {
      previous = std::move(low);
      low = std::move(p);
      lowWeight = 1;
      if (lastMoved < 0) highWeight /= 2;
      lastMoved = -1;
    } else {
      high = std::move(p);
      highWeight = 1;
      if (lastMoved > 0) lowWeight /= 2;
      lastMoved = 1;
    }
    if (high) {
      // Regula falsi, bisection when the secant point leaves the bracket.
      const double width = high->eta - low.eta;
      if (width <= kNarrowestBracket * high->eta ||
          std::min(-low.h, high->h) <= kMixAccuracy)
        return mixed(low, *high);
      const double a = low.h * lowWeight, b = high->h * highWeight;
      eta = low.eta + width * a / (a - b);
      if (!(eta > low.eta && eta < high->eta)) eta = low.eta + width / 2;
      continue;
    }
    // No answer within the cap yet: the secant through the last two
    // answers outside it, at most kReach times further out.
    if (!checked && k >= kStepsBeforeCheck) {
      checked = true;
      if (std::optional<Result> refused = reachable())
        return CapFound{std::move(low.answer), low.eta, std::move(refused)};
    }
    const double slope = (low.h - previous.h) / (low.eta - previous.eta);
    const double secant = slope > 0 ? low.eta - low.h / slope : HUGE_VAL;
    eta = std::min(secant, kReach * low.eta);
    if (!(eta <= kLargestEta * eta0)) break;
  }
  if (high) return mixed(low, *high);
  low.answer.status = Status::numerical_failure;
  low.answer.solverStatus +=
      "; no multiplier brings the tracking error down to the cap";
  return found(std::move(low.answer), low.eta);
}

CapFound solve_under_tracking_error_cap(const PortfolioProblem& problem,
                                        const PenalisedAt& solveAt,
                                        double eta0) {
  return search_tracking_error_cap(problem, solveAt, eta0, solveAt(0), {});
}

double dense_cap_scale(const PortfolioProblem& problem,
                       const qp::QuadraticProgram& program) {
  const Eigen::Index n = problem.size();
  return std::max(trace_ratio(program.Q.topLeftCorner(n, n).trace(), problem),
                  linear_scale(problem, program.c.head(n)));
}

double factor_cap_scale(const PortfolioProblem& problem,
                        const qp::FactorQuadraticProgram& program) {
  const Eigen::VectorXd ownDiagonal =
      program.d +
      (program.B * program.F).cwiseProduct(program.B).rowwise().sum();
  return std::max(trace_ratio(ownDiagonal.sum(), problem),
                  linear_scale(problem, program.c.head(problem.size())));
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
    // The costs do not bound the tracking error; a leverage limit does.
    PortfolioProblem plain = free;
    if (plain.hasTransactionCost())
      plain.setTransactionCost(plain.currentWeights(), 0.0);
    const qp::FactorQuadraticProgram program =
        factor_tracking_error_program(plain);
    if (plain.hasLeverageLimit()) {
      const FactorSignAnswer settled =
          settle_factor_signs(plain, program, CostPlace::objective);
      least = read_factor_answer(plain, Objective::min_tracking_error(),
                                 settled.program, settled.answer, c.riskFree);
    } else {
      least = solve_factor_attempt(plain, Objective::min_tracking_error(),
                                   program, c.riskFree);
    }
  } else {
    qp::QuadraticProgram program = constrained_program(
        free, 2 * free.sigma(), -2 * (free.sigma() * free.benchmark()));
    program.c.tail(program.c.size() - problem.size()).setZero();
    least = read_attempt(free, Objective::min_tracking_error(),
                         run_solver(std::move(program), {}, c.solver), c.solver,
                         c.riskFree);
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
  // With K names or P, each node of the search keeps the cap itself.
  if (!problem.hasTrackingErrorLimit() || problem.hasSelection())
    return c.run(std::move(program));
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
  const bool signs = problem.hasTransactionCost() || problem.hasLeverageLimit();
  if (!problem.hasTrackingErrorLimit())
    return signs ? solve_factor_by_signs(c, program)
                 : solve_factor_attempt(problem, c.objective, program,
                                        c.riskFree);
  const double cap = problem.maxTrackingError();
  const CostPlace place = c.objective.kind == Objective::Kind::target_return
                              ? CostPlace::floor_row
                              : CostPlace::objective;
  CappedForm form;
  form.solveAt = [&](double eta) {
    qp::FactorQuadraticProgram p =
        with_factor_tracking_penalty(problem, program, eta);
    return signs ? settle_factor_signs(problem, p, place).answer
                 : solve_with_factor_qp(p);
  };
  // The penalised program's conditions are the capped problem's, the cap's
  // multiplier being η/2 (with costs or leverage, those of the signed
  // program settled at η, solved once more to state it); the cap itself is
  // checked apart.
  form.read = [&](BackendResult answer, double eta) {
    qp::FactorQuadraticProgram p =
        with_factor_tracking_penalty(problem, program, eta);
    if (signs) p = settle_factor_signs(problem, p, place).program;
    Result result =
        read_factor_answer(problem, c.objective, p, answer, c.riskFree);
    fail_above_cap(result, result.trackingError, cap, "tracking error");
    return result;
  };
  form.eta0 = factor_cap_scale(problem, program);
  return search_cap(c, form);
}

}  // namespace kelvra::portfolio::detail
