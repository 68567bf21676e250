// kelvra optimize INPUT --objective KIND [flags]: one solve, its weights and
// figures as a table, CSV or JSON.
#include <cmath>
#include <iostream>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>

#include "commands.hpp"
#include "errors.hpp"
#include "inputs.hpp"
#include "progress_line.hpp"
#include "result_output.hpp"

namespace kelvra::cli {

namespace pf = kelvra::portfolio;
using Kind = pf::Objective::Kind;

pf::Objective objective_from(const ParsedFlags& flags) {
  const auto kind = static_cast<Kind>(
      flags.choice("objective", {"utility", "min-variance", "target-return",
                                 "target-volatility", "max-sharpe"}));
  const bool targeted =
      kind == Kind::target_return || kind == Kind::target_volatility;
  if (flags.has("target") && !targeted)
    throw UsageError(
        "--target applies to target-return and "
        "target-volatility only");
  if (flags.has("risk-aversion") && kind != Kind::utility)
    throw UsageError("--risk-aversion applies to --objective utility only");
  switch (kind) {
    case Kind::utility:
      return pf::Objective::utility(flags.number("risk-aversion"));
    case Kind::min_variance:
      return pf::Objective::min_variance();
    case Kind::target_return:
      return pf::Objective::target_return(flags.number("target"));
    case Kind::target_volatility:
      return pf::Objective::target_volatility(flags.number("target"));
    case Kind::max_sharpe:
      break;
  }
  return pf::Objective::max_sharpe(
      flags.has("risk-free") ? flags.number("risk-free") : 0.0);
}

int run_optimize(const ParsedFlags& flags) {
  const pf::Objective objective = objective_from(flags);
  // Max Sharpe always has a rate, its own; the others only when given.
  const pf::SolveOptions options =
      solve_options(flags, objective.kind == Kind::max_sharpe
                               ? objective.value
                               : std::numeric_limits<double>::quiet_NaN());
  ProgressLine progress;
  const pf::PortfolioProblem problem =
      build_problem(flags, load_estimates(flags, progress));
  progress.show("solving");
  const pf::Result result = pf::solve(problem, objective, options);
  progress.clear();

  const bool json = flags.has("json");
  if (json) print_result_json(std::cout, result);
  if (result.status != pf::Status::optimal)
    throw NoSolution(failure_message(result));
  if (flags.has("out")) write_weights_csv(flags.text("out"), result);
  if (!json)
    print_weights_table(std::cout, result, std::isfinite(options.riskFree));
  return kExitOptimal;
}

}  // namespace kelvra::cli
