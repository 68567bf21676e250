/*
 * Dispatches from an objective's kind to its rules and gives the solves their common ways to
 * finish. The table holds pointers to descriptors defined in the objectives' own files, and both
 * the lookup and the public list of spellings walk it. A solve ends through SolveContext, either
 * by measuring an attempt or by reporting a failure with its status and reason.
 */
#include <stdexcept>

#include "portfolio/integer_search/selection_search.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio {
namespace detail {
namespace {

// In Kind's order.
const ObjectiveRules* const kTable[] = {
    &kUtilityRules,           &kMinVarianceRules, &kTargetReturnRules,
    &kTargetVolatilityRules,  &kMaxSharpeRules,   &kMinTrackingErrorRules,
    &kRiskParityRules,        &kHrpRules,         &kMinCvarRules,
    &kMaxDiversificationRules};

}  // namespace

const ObjectiveRules& rules_of(Objective::Kind kind) {
  // The match is on the spelling's kind, not on the position in the table, so a misplaced entry is
  // still found.
  for (const ObjectiveRules* rules : kTable)
    if (rules->spelling.kind == kind) return *rules;
  throw std::logic_error("an objective kind without rules");
}

std::optional<std::string> any_value(const PortfolioProblem&, double) {
  return std::nullopt;
}

Result SolveContext::read(const Attempt& attempt) const {
  return read_attempt(problem, objective, attempt, solver, riskFree);
}

Result SolveContext::run(qp::QuadraticProgram program, bool homogenised) const {
  // With a selection the search runs the solves itself, so the context's solver choice is not
  // handed on. The program is moved in exactly one of the two branches.
  if (problem.hasSelection())
    return search_selection(problem, objective, std::move(program), homogenised,
                            riskFree, options);
  // The empty second argument means no quadratic cap, the place where target_volatility passes its
  // volatility cap. The warm start is only lent: the options keep ownership.
  return read(run_solver(std::move(program), {}, solver, homogenised,
                         options.warmStart.get()));
}

Result SolveContext::infeasible(std::string reason) const {
  return failed_result(problem, Status::infeasible, solver, std::move(reason));
}

Result SolveContext::lpFailed() const {
  return failed_result(problem, Status::numerical_failure, solver,
                       "the linear program for the achievable returns "
                       "failed");
}

}  // namespace detail

std::vector<ObjectiveSpelling> objective_spellings() {
  std::vector<ObjectiveSpelling> spellings;
  for (const detail::ObjectiveRules* rules : detail::kTable)
    spellings.push_back(rules->spelling);
  return spellings;
}

}  // namespace kelvra::portfolio
