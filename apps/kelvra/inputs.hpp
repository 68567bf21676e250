// What a run works on, from its flags: the estimates, from whichever input
// the flags name, and the portfolio problem with the constraint flags set.
#ifndef KELVRA_APPS_INPUTS_HPP
#define KELVRA_APPS_INPUTS_HPP

#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <optional>

#include "command_line.hpp"
#include "progress_line.hpp"

namespace kelvra::cli {

// μ and Σ from --prices or --returns (estimated and annualised as the
// estimation flags say) or from --mu/--cov/--assets as they are. Throws
// UsageError for a missing or ambiguous input or a flag that does not apply,
// and the library's exceptions for a file that does not read.
portfolio::Estimates load_estimates(const ParsedFlags& flags,
                                    ProgressLine& progress);

// What a run works on: μ and the names, and Σ as estimates.sigma or, with
// --factor-model or --factors, as a factor model (estimates.sigma empty).
struct RunInputs {
  portfolio::Estimates estimates;
  std::optional<portfolio::FactorModel> factorModel;
};

// load_estimates, or with --factor-model DIR the folder's model and μ from
// DIR/mu.csv (or --mu), or with --factors K the K-factor model estimated
// from --prices or --returns. Throws UsageError for --factor-model with
// --cov or a table, --factors without a table or with another covariance
// estimator, and what load_estimates and the library's readers throw.
RunInputs load_inputs(const ParsedFlags& flags, ProgressLine& progress);

// build_problem below on the inputs, in factor form when they hold a factor
// model; throws as it does.
portfolio::PortfolioProblem build_problem(const ParsedFlags& flags,
                                          RunInputs inputs,
                                          bool withCurrent = true);

// The problem on `estimates` with the bounds, budget, groups, turnover, L2
// penalty, costs, leverage and benchmark of the flags; the turnover limit
// and the costs against --current only when `withCurrent` (a backtest
// bounds its turnover against its own holdings and has its own --cost). Throws
// UsageError for a malformed --group or flags that go together given alone,
// and std::invalid_argument naming the file or flag for a value the library
// refuses.
portfolio::PortfolioProblem build_problem(const ParsedFlags& flags,
                                          portfolio::Estimates estimates,
                                          bool withCurrent = true);

// The table of --prices or --returns as --labels, --max-line-mb and
// --max-input-mb say (dates put oldest first). Throws the library's
// TableError, and std::runtime_error with the flag that helps for a limit
// or a label column of numbers.
portfolio::Table read_input_table(const ParsedFlags& flags,
                                  const std::string& path);

// How --prices become returns: --log-returns, --missing and --max-gap.
// Throws UsageError for --max-gap without --missing ffill.
portfolio::ReturnsOptions returns_options(const ParsedFlags& flags);

// The estimators and span of --mean, --cov-estimator and --span. Throws
// UsageError for --span without an exponentially weighted estimator.
portfolio::EstimateOptions estimation_options(const ParsedFlags& flags);

// The solver and the risk-free rate of the flags; `defaultRiskFree` is used
// without --risk-free.
portfolio::SolveOptions solve_options(const ParsedFlags& flags,
                                      double defaultRiskFree);

// The objective with the budgets of --risk-budget for `names`, when given.
// Throws std::invalid_argument naming the file and line for a fault in it.
portfolio::Objective with_risk_budgets(const ParsedFlags& flags,
                                       portfolio::Objective objective,
                                       const std::vector<std::string>& names);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_INPUTS_HPP
