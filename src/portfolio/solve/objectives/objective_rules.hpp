// One descriptor per objective: its spelling, what rules its value out, its
// value at the weights and its solve. A new objective is a Kind, a file in
// this folder defining its rules, and its line in objective_table.cpp.
#ifndef KELVRA_PORTFOLIO_OBJECTIVE_RULES_HPP
#define KELVRA_PORTFOLIO_OBJECTIVE_RULES_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <kelvra/qp/factor_qp.hpp>
#include <limits>
#include <optional>
#include <string>

#include "portfolio/solve/attempt.hpp"

namespace kelvra::portfolio::detail {

// What an objective's solve is given, with the readings every solve shares.
struct SolveContext {
  const PortfolioProblem& problem;
  const Objective& objective;
  Solver solver;
  double riskFree;
  const SolveOptions& options;

  // The attempt measured as this objective's answer.
  Result read(const Attempt& attempt) const;
  // The objective's program solved and measured; with a cardinality or a
  // minimum position, searched by branch and bound on the engine.
  Result run(qp::QuadraticProgram program, bool homogenised = false) const;
  // No solve: the constraints or the target cannot hold, for `reason`.
  Result infeasible(std::string reason) const;
  // The linear program for the achievable returns failed.
  Result lpFailed() const;
};

struct ObjectiveRules {
  ObjectiveSpelling spelling;
  // Variables beyond the weights and turnover variables (Sharpe's scale κ).
  Eigen::Index extraVariables;
  // The value is the risk-free rate of the reported Sharpe ratio too.
  bool valueIsRiskFree;
  // Why this value (or the problem) rules the objective out, or nothing;
  // the value is finite.
  std::optional<std::string> (*refusal)(const PortfolioProblem& problem,
                                        double value);
  // f of Objective's comment at the weights x, whose variance xᵀΣx is given.
  double (*value)(const PortfolioProblem& problem, double parameter,
                  const Eigen::VectorXd& x, double variance);
  // The solve of a problem whose constraints can hold.
  Result (*solve)(const SolveContext& context);
};

extern const ObjectiveRules kUtilityRules;
extern const ObjectiveRules kMinVarianceRules;
extern const ObjectiveRules kTargetReturnRules;
extern const ObjectiveRules kTargetVolatilityRules;
extern const ObjectiveRules kMaxSharpeRules;
extern const ObjectiveRules kMinTrackingErrorRules;
extern const ObjectiveRules kRiskParityRules;
extern const ObjectiveRules kHrpRules;
extern const ObjectiveRules kMinCvarRules;
extern const ObjectiveRules kMaxDiversificationRules;

// The rules of `kind`; throws std::logic_error for a kind without rules.
const ObjectiveRules& rules_of(Objective::Kind kind);

// xᵀΣx + γ‖x‖², the value of minimum variance and of a target return.
double variance_value(const PortfolioProblem& problem, double,
                      const Eigen::VectorXd& x, double variance);

// The program solved as it is, or under the problem's tracking-error cap
// when it has one (tracking_error_search.cpp); its variables are
// constrained_program's.
Result solve_within_tracking_error(const SolveContext& context,
                                   qp::QuadraticProgram program);
// The same for a program of the factor path.
Result solve_factor_within_tracking_error(
    const SolveContext& context, const qp::FactorQuadraticProgram& program);

// No refusal: every finite value is fine.
std::optional<std::string> any_value(const PortfolioProblem&, double);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_OBJECTIVE_RULES_HPP
