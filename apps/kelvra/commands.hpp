// The program's subcommands: their flags, defaults and help, and the
// function that runs each on its parsed flags and returns the exit status.
#ifndef KELVRA_APPS_COMMANDS_HPP
#define KELVRA_APPS_COMMANDS_HPP

#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/solve/status.hpp>
#include <vector>

#include "command_line.hpp"

namespace kelvra::cli {

// The solvers --solver can name, by solver_name, in the order its help
// lists them; a new solver of the library is added here.
extern const std::vector<portfolio::Solver> kSolverChoices;

extern const Command kEstimateCommand;
extern const Command kOptimizeCommand;
extern const Command kFrontierCommand;
extern const Command kBacktestCommand;
extern const Command kAllocateCommand;

// Each throws UsageError, or the library's exceptions, for bad usage or input
// and NoSolution when the problem has no answer.
int run_estimate(const ParsedFlags& flags);
int run_optimize(const ParsedFlags& flags);
int run_frontier(const ParsedFlags& flags);
// 0 when every rebalance was optimal, 1 when some failed (each on stderr).
int run_backtest(const ParsedFlags& flags);
// 0 for a proven allocation, 1 when the capital buys nothing or a limit
// stopped the search (its best allocation is written all the same).
int run_allocate(const ParsedFlags& flags);

// The objective of --objective and its flags (optimize, backtest); the flags
// of other objectives are refused rather than ignored. Throws UsageError.
portfolio::Objective objective_from(const ParsedFlags& flags);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_COMMANDS_HPP
