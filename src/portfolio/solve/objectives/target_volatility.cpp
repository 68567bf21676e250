// target_volatility(σ): maximise μᵀx − γ‖x‖² − C·Σ|x − x⁰| subject to
// xᵀΣx ≤ σ².
#include "portfolio/problem/factor_formulation.hpp"
#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/factor_attempt.hpp"
#include "portfolio/solve/factor_sign_search.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"
#include "portfolio/solve/tracking_error_search.hpp"
#include "portfolio/solve/volatility_search.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

std::optional<std::string> refusal(const PortfolioProblem& /*problem*/,
                                   double sigma) {
  if (sigma > 0) return std::nullopt;
  return "the target volatility is not positive (" + text::number_text(sigma) +
         ")";
}

double value(const PortfolioProblem& problem, double, const Eigen::VectorXd& x,
             double) {
  return problem.mu().dot(x) - problem.l2Penalty() * x.squaredNorm() -
         problem.transactionCostOf(x);
}

// The least variance on a factor model: a leverage limit is a constraint
// of it (by the sign search, without the costs, which do not bound the
// volatility).
Result factor_least_variance(const SolveContext& c) {
  if (!c.problem.hasLeverageLimit())
    return solve_factor_attempt(c.problem, Objective::min_variance(),
                                factor_variance_program(c.problem), c.riskFree);
  PortfolioProblem plain = c.problem;
  if (plain.hasTransactionCost())
    plain.setTransactionCost(plain.currentWeights(), 0.0);
  const FactorSignAnswer settled = settle_factor_signs(
      plain, factor_variance_program(plain), CostPlace::objective);
  return read_factor_answer(plain, Objective::min_variance(), settled.program,
                            settled.answer, c.riskFree);
}

// The least volatility the constraints (and the tracking-error cap) allow,
// which bounds the target from below, on the path the problem's form takes;
// costs do not bound the volatility.
Result least_variance(const SolveContext& c) {
  if (c.problem.hasTrackingErrorLimit()) {
    PortfolioProblem plain = c.problem;
    if (plain.hasTransactionCost())
      plain.setTransactionCost(plain.currentWeights(), 0.0);
    const Objective minVariance = Objective::min_variance();
    const SolveContext capped{plain, minVariance, c.solver, c.riskFree,
                              c.options};
    return plain.factorModel()
               ? solve_factor_within_tracking_error(
                     capped, factor_variance_program(plain))
               : solve_within_tracking_error(capped, variance_program(plain));
  }
  if (c.problem.factorModel()) return factor_least_variance(c);
  return read_attempt(c.problem, Objective::min_variance(),
                      run_solver(variance_program(c.problem), {}, c.solver),
                      c.solver, c.riskFree);
}

// The factor path's utility program at η, with the costs and the leverage
// limit by the sign search when the problem has them: its answer and the
// program it is measured on (the signed one it settled on).
FactorSignAnswer factor_utility_at(const PortfolioProblem& problem,
                                   double eta) {
  qp::FactorQuadraticProgram program = factor_utility_program(problem, eta);
  if (problem.hasTransactionCost() || problem.hasLeverageLimit())
    return settle_factor_signs(problem, program, CostPlace::objective);
  BackendResult answer = solve_with_factor_qp(program);
  return {std::move(answer), std::move(program)};
}

// The search over the factor path's utility programs, its answer measured
// against the program at the risk aversion found (whose conditions are the
// capped problem's, the cap's multiplier being η/2; with costs or leverage
// the signed program settled at that η, solved once more to state it) and
// its volatility against the target.
Result search_on_factor_form(const SolveContext& c, double sigma) {
  const RiskAversionFound found = search_risk_aversion(
      c.problem, sigma,
      [&](double eta) { return factor_utility_at(c.problem, eta).answer; });
  Result result = read_factor_answer(
      c.problem, c.objective,
      factor_utility_at(c.problem, found.riskAversion).program, found.answer,
      c.riskFree);
  fail_above_cap(result, result.volatility, sigma, "volatility");
  return result;
}

// Under a tracking-error cap as well: each risk aversion's utility answer
// is the cap's own search (its volatility still falls as η grows, the set
// within the cap being convex). The answer is measured against the return
// program with the cap's penalty at the multiplier found, the volatility
// cap's multiplier fitted (on the factor path, against the utility program
// with that penalty), and both caps checked.
Result search_within_tracking_error(const SolveContext& c, double sigma) {
  const PortfolioProblem& problem = c.problem;
  CapMultipliers multipliers;
  Result result;
  if (problem.factorModel()) {
    const RiskAversionFound found =
        search_risk_aversion(problem, sigma, [&](double eta) {
          const qp::FactorQuadraticProgram program =
              factor_utility_program(problem, eta);
          CapFound capped = solve_under_tracking_error_cap(
              problem,
              [&](double nu) {
                return solve_with_factor_qp(
                    with_factor_tracking_penalty(problem, program, nu));
              },
              factor_cap_scale(problem, program));
          multipliers.record(eta, capped.eta);
          return std::move(capped.answer);
        });
    result = read_factor_answer(
        problem, c.objective,
        with_factor_tracking_penalty(
            problem, factor_utility_program(problem, found.riskAversion),
            multipliers.at(found.riskAversion)),
        found.answer, c.riskFree);
  } else {
    // Every program of the search starts from the last one's active set.
    WarmStart warm;
    RiskAversionFound found =
        search_risk_aversion(problem, sigma, [&](double eta) {
          const qp::QuadraticProgram program = utility_program(problem, eta);
          CapFound capped = solve_under_tracking_error_cap(
              problem,
              [&](double nu) {
                return run_solver(with_tracking_penalty(problem, program, nu),
                                  std::nullopt, c.solver, false, &warm)
                    .answer;
              },
              dense_cap_scale(problem, program));
          multipliers.record(eta, capped.eta);
          return std::move(capped.answer);
        });
    result = c.read(Attempt{
        with_tracking_penalty(problem, return_program(problem),
                              multipliers.at(found.riskAversion)),
        volatility_cap(problem, sigma), false, std::move(found.answer)});
  }
  fail_above_cap(result, result.volatility, sigma, "volatility");
  fail_above_cap(result, result.trackingError, problem.maxTrackingError(),
                 "tracking error");
  return result;
}

// Ipopt takes the cap as it is, the other solvers search for it.
Result solve(const SolveContext& c) {
  const double sigma = c.objective.value;
  const Result least = least_variance(c);
  // A tracking-error cap below what the constraints allow.
  if (least.status == Status::infeasible) return least;
  if (least.status != Status::optimal) {
    Result failed = least;
    failed.message =
        "the minimum-variance portfolio, which bounds the "
        "target from below, failed: " +
        least.message;
    return failed;
  }
  if (sigma < least.volatility * (1 - kFeasibilityTolerance)) {
    const std::string floor = text::number_text(least.volatility);
    return c.infeasible("the target volatility " + text::number_text(sigma) +
                        " is below the minimum-variance volatility " + floor +
                        " under the constraints" +
                        (c.problem.hasTrackingErrorLimit()
                             ? " and the tracking-error cap"
                             : "") +
                        " (achievable: from " + floor + " up)");
  }
  // With K names or P, each node of the search keeps the cap itself.
  if (c.problem.hasSelection()) {
    Result result = c.run(return_program(c.problem));
    result.iterations += least.iterations;
    return result;
  }
  Result result =
      c.problem.hasTrackingErrorLimit() ? search_within_tracking_error(c, sigma)
      : c.problem.factorModel()         ? search_on_factor_form(c, sigma)
      : c.solver == Solver::ipopt
          ? c.read(run_solver(return_program(c.problem),
                              volatility_cap(c.problem, sigma), c.solver))
          : c.read(search_volatility(c.problem, sigma, c.solver));
  result.iterations += least.iterations;
  return result;
}

}  // namespace

const ObjectiveRules kTargetVolatilityRules{
    {Objective::Kind::target_volatility, "target-volatility", "target",
     std::numeric_limits<double>::quiet_NaN(), true, false},
    0,
    false,
    refusal,
    value,
    solve};

}  // namespace kelvra::portfolio::detail
