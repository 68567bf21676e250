// min_cvar(α, R): minimise CVaR_α of the loss over the problem's scenarios,
// μᵀx ≥ R, as the Rockafellar–Uryasev linear program solved by Clp. Its
// answer is optimal only when Clp's point and duals meet the LP's own
// optimality conditions and the CVaR recomputed from the scenarios at the
// weights equals the program's value.
#include <cmath>
#include <kelvra/portfolio/risk_measures/tail_loss.hpp>

#include "portfolio/problem/feasibility.hpp"
#include "portfolio/risk_measures/cvar_program.hpp"
#include "portfolio/solve/measures.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The recomputed CVaR and the program's value agree to this, relative to
// the largest loss of a scenario (at least 1e-12, for a book that never
// loses or gains).
constexpr double kCvarAgreement = 1e-9;

std::optional<std::string> refusal(const PortfolioProblem& problem,
                                   double alpha) {
  // Written as a negation so that a NaN alpha is refused too.
  if (!(alpha > 0 && alpha < 1))
    return "the CVaR level alpha " + text::number_text(alpha) +
           " is not in (0, 1)";
  // The remaining refusals run before any solve: without scenarios there is no tail to measure,
  // and the other settings would take the problem out of linear programming.
  if (problem.scenarios().rows() == 0)
    return std::string(
        "min_cvar needs the problem's scenarios (setScenarios): the "
        "per-period returns whose tail it measures");
  if (problem.l2Penalty() > 0)
    return "min_cvar takes no L2 penalty (gamma " +
           text::number_text(problem.l2Penalty()) +
           "): CVaR plus gamma·‖x‖² is no longer a linear program";
  if (problem.hasSelection())
    return std::string(
        "min_cvar takes neither a limit on the names nor a minimum position "
        "(its linear program has no search over supports)");
  if (problem.hasTrackingErrorLimit())
    return std::string(
        "min_cvar takes no tracking-error cap (a quadratic cap is no longer a "
        "linear program)");
  return std::nullopt;
}

// Ignores the variance it is passed and recomputes from the scenarios with the same tail_loss that
// solve uses for its objective, so the two figures are comparable.
double value(const PortfolioProblem& problem, double alpha,
             const Eigen::VectorXd& x, double) {
  return tail_loss(problem.scenarios(), x, alpha).cvar;
}

// −infinity when the floor binds no portfolio; NaN when it cannot hold or
// the range's linear program failed (the result says which).
double effective_floor(const SolveContext& c, Result& refused) {
  const double floor = c.objective.returnFloor;
  // No floor was asked for, so the linear programs behind the range are skipped.
  if (floor == -std::numeric_limits<double>::infinity()) return floor;
  const LinearRange returns = linear_range(c.problem, c.problem.mu());
  if (std::isnan(returns.lowest) || std::isnan(returns.highest)) {
    refused = c.lpFailed();
    return std::nan("");
  }
  // The slack scales with the largest |μᵢ|, so a floor that tops the highest return by rounding
  // alone is still handed to the program instead of being refused.
  const double slack =
      kFeasibilityTolerance * c.problem.mu().cwiseAbs().maxCoeff();
  if (floor > returns.highest + slack) {
    refused = c.infeasible("the target return " + text::number_text(floor) +
                           " is above the largest achievable under the "
                           "constraints (achievable [" +
                           text::number_text(returns.lowest) + ", " +
                           text::number_text(returns.highest) + "])");
    return std::nan("");
  }
  // A floor at or below the lowest achievable return is met by every portfolio and is dropped.
  // With returns in [0.02, 0.08], a floor of 0.01 becomes −infinity, 0.05 is kept and 0.09 is
  // refused above.
  return floor <= returns.lowest ? -std::numeric_limits<double>::infinity()
                                 : floor;
}

Result solve(const SolveContext& c) {
  const double alpha = c.objective.value;
  Result refused;
  const double floor = effective_floor(c, refused);
  // NaN is the signal that refused has been filled in; −infinity is a valid floor and goes on to
  // the program.
  if (std::isnan(floor)) return refused;
  const LinearProgram program = cvar_program(c.problem, alpha, floor);
  const LpAnswer answer = solve_lp(program);

  Result result = failed_result(c.problem, answer.status, Solver::clp, "");
  result.solverStatus = answer.solverStatus;
  result.iterations = answer.iterations;
  // The sizes are checked before anything reads the answer, because head() below needs at least as
  // many entries as there are assets.
  if (answer.v.size() != program.c.size() || !answer.v.allFinite() ||
      !answer.rowDuals.allFinite()) {
    // A solver that claims success without a usable point must not leave the result optimal; other
    // statuses are kept as they came.
    if (result.status == Status::optimal)
      result.status = Status::numerical_failure;
    result.message = "the solver (" + answer.solverStatus +
                     ") left no finite point and duals";
    return result;
  }
  // The program's variables start with the asset weights; the rest serve the linear form of the
  // CVaR and are needed only by the checks on the whole point.
  const Eigen::VectorXd x = answer.v.head(c.problem.size());
  result.budgetResidual = budget_residual(c.problem, x);
  result.maxViolation = max_violation(c.problem, x);
  const LpMeasure lp = lp_measure(program, answer.v, answer.rowDuals);
  result.kktResidual = lp.dual;
  result.complementarityGap = lp.gap;
  // Comes after the measures, so a solve that stopped early still reports how far its point was
  // from feasible and optimal.
  if (answer.status != Status::optimal) {
    result.message = std::string("the solver stopped: ") +
                     status_name(answer.status) + " (" + answer.solverStatus +
                     ")" +
                     (answer.status == Status::unbounded
                          ? ": the CVaR has no finite minimum under the "
                            "constraints"
                          : "");
    return result;
  }
  const TailLoss tail = tail_loss(c.problem.scenarios(), x, alpha);
  // The largest absolute scenario return, gains included, sets the scale. At 0.05 the two CVaR
  // values may differ by 5e-11; the 1e-12 minimum avoids dividing by zero when every scenario
  // returns 0.
  const double largestLoss =
      (c.problem.scenarios() * x).lpNorm<Eigen::Infinity>();
  const double disagreement = std::abs(tail.cvar - program.c.dot(answer.v)) /
                              std::max(largestLoss, 1e-12);
  // The solver's own claim of optimality is not enough: the weights, the program's optimality
  // measures and the recomputed CVaR must all be within tolerance before any weights are stored.
  if (fails_tolerances(
          result, answer.solverStatus,
          {{"budget residual", result.budgetResidual, kFeasibilityTolerance},
           {"constraint violation", result.maxViolation, kFeasibilityTolerance},
           {"primal residual", lp.primal, kFeasibilityTolerance},
           {"dual residual", lp.dual, kKktTolerance},
           {"duality gap", lp.gap, kGapTolerance},
           {"CVaR recomputed from the scenarios differs by", disagreement,
            kCvarAgreement}}))
    return result;
  result.status = Status::optimal;
  result.weights = x;
  const double variance = c.problem.variance(x);
  // The objective is the recomputed CVaR, not the program's value, so it belongs exactly to the
  // weights returned.
  result.objective = tail.cvar;
  result.cvar = tail.cvar;
  result.var = tail.var;
  result.expectedReturn = c.problem.mu().dot(x);
  result.volatility = std::sqrt(variance);
  // The budget need not be 1, so the risk-free rate is charged on the sum invested: at 0.02 and a
  // budget of 0.5 it takes off 0.01.
  result.sharpe =
      (result.expectedReturn - c.riskFree * x.sum()) / result.volatility;
  return result;
}

}  // namespace

// Alpha defaults to 0.95, which leaves the worst 5% of the scenarios as the tail.
const ObjectiveRules kMinCvarRules{{Objective::Kind::min_cvar, "min-cvar",
                                    "alpha", 0.95, false, false, "target"},
                                   1,
                                   false,
                                   refusal,
                                   value,
                                   solve};

}  // namespace kelvra::portfolio::detail
