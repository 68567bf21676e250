// kelvra optimize INPUT --objective KIND [flags]: one solve, its weights and
// figures as a table, CSV or JSON.
#include <cmath>
#include <iostream>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "errors.hpp"
#include "inputs.hpp"
#include "progress_line.hpp"
#include "result_output.hpp"

namespace kelvra::cli {

namespace pf = kelvra::portfolio;

namespace {

// The flag's number, which this objective needs above 0.
double positive(const ParsedFlags& flags, const char* name) {
  const double value = flags.number(name);
  if (!(value > 0))
    throw UsageError(std::string("--") + name +
                     " must be > 0 for --objective " + flags.text("objective") +
                     ", not " + flags.text(name));
  return value;
}

}  // namespace

// The objective of the flags, as the library spells it; the value flags of
// other objectives are refused rather than ignored (--risk-free also gives
// the other objectives' Sharpe ratio).
pf::Objective objective_from(const ParsedFlags& flags) {
  const std::vector<pf::ObjectiveSpelling> spellings =
      pf::objective_spellings();
  std::vector<std::string> names;
  for (const pf::ObjectiveSpelling& s : spellings) names.push_back(s.name);
  const pf::ObjectiveSpelling& chosen =
      spellings[flags.choice("objective", names)];
  for (const pf::ObjectiveSpelling& other : spellings) {
    const char* flag = other.parameter;
    if (!flag || std::string(flag) == "risk-free" || !flags.has(flag) ||
        (chosen.parameter && std::string(flag) == chosen.parameter) ||
        (chosen.floorParameter && std::string(flag) == chosen.floorParameter))
      continue;
    std::string users;
    for (const pf::ObjectiveSpelling& s : spellings)
      if ((s.parameter && std::string(s.parameter) == flag) ||
          (s.floorParameter && std::string(s.floorParameter) == flag))
        users += (users.empty() ? "" : " and ") + std::string(s.name);
    throw UsageError("--" + std::string(flag) + " applies to --objective " +
                     users + " only");
  }
  double value = 0.0;
  if (chosen.parameter) {
    value = !flags.has(chosen.parameter) && !std::isnan(chosen.absentValue)
                ? chosen.absentValue
            : chosen.positiveValue ? positive(flags, chosen.parameter)
                                   : flags.number(chosen.parameter);
  }
  // The Sharpe ratio of a book that invests nothing has no scale.
  if (chosen.positiveBudget) positive(flags, "budget");
  if (chosen.kind == pf::Objective::Kind::min_tracking_error &&
      !flags.has("benchmark"))
    throw UsageError("--objective min-tracking-error needs --benchmark");
  if (flags.has("risk-budget") &&
      chosen.kind != pf::Objective::Kind::risk_parity)
    throw UsageError("--risk-budget applies to --objective risk-parity only");
  const bool ownAlgorithm = chosen.kind == pf::Objective::Kind::risk_parity ||
                            chosen.kind == pf::Objective::Kind::hrp;
  if (ownAlgorithm && flags.has("solver"))
    throw UsageError("--solver does not apply to --objective " +
                     std::string(chosen.name) +
                     ": it runs its own algorithm, not a solver's");
  if (chosen.kind == pf::Objective::Kind::min_cvar && !(value < 1))
    throw UsageError("--alpha must be < 1 for --objective min-cvar, not " +
                     flags.text("alpha"));
  pf::Objective objective{chosen.kind, value};
  if (chosen.floorParameter && flags.has(chosen.floorParameter))
    objective.returnFloor = flags.number(chosen.floorParameter);
  if (objective.kind == pf::Objective::Kind::min_cvar && flags.has("l2") &&
      flags.number("l2") > 0)
    throw UsageError(
        "--l2 does not apply to --objective min-cvar: CVaR plus an L2 "
        "penalty is no longer a linear program");
  return objective;
}

int run_optimize(const ParsedFlags& flags) {
  pf::Objective objective = objective_from(flags);
  // Estimates read as they are come without the returns they were made from.
  if (objective.kind == pf::Objective::Kind::min_cvar &&
      (flags.has("mu") || flags.has("cov") || flags.has("factor-model")))
    throw UsageError(
        "--objective min-cvar measures the loss on the per-period returns "
        "the estimates come from: give --prices or --returns, not --mu, "
        "--cov or --factor-model (estimates files hold no returns)");
  // An objective whose value is the risk-free rate (max Sharpe) always has a
  // rate, its own; the others only when given.
  const char* parameter =
      pf::objective_spellings()[static_cast<std::size_t>(objective.kind)]
          .parameter;
  const bool valueIsRate = parameter && std::string(parameter) == "risk-free";
  const pf::SolveOptions options = solve_options(
      flags,
      valueIsRate ? objective.value : std::numeric_limits<double>::quiet_NaN());
  ProgressLine progress;
  const pf::PortfolioProblem problem =
      build_problem(flags, load_inputs(flags, progress));
  objective = with_risk_budgets(flags, std::move(objective), problem.names());
  progress.show("solving");
  const pf::Result result = pf::solve(problem, objective, options);
  progress.clear();

  const bool json = flags.has("json");
  if (json)
    print_result_json(
        std::cout, result,
        problem.factorModel() ? problem.factorModel()->factors() : -1);
  // A search stopped by a limit still gives its best portfolio, marked with
  // its status, and exits 1.
  const bool stopped = (result.status == pf::Status::time_limit ||
                        result.status == pf::Status::node_limit) &&
                       result.weights.allFinite();
  if (result.status != pf::Status::optimal && !stopped)
    throw NoSolution(failure_message(result));
  if (flags.has("out")) write_weights_csv(flags.text("out"), result);
  if (!json)
    print_weights_table(std::cout, result, std::isfinite(options.riskFree));
  if (stopped) throw NoSolution(failure_message(result));
  return kExitOptimal;
}

}  // namespace kelvra::cli
