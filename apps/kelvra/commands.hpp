// The program's three subcommands: their flags, defaults and help, and the
// function that runs each on its parsed flags and returns the exit status.
#ifndef KELVRA_APPS_COMMANDS_HPP
#define KELVRA_APPS_COMMANDS_HPP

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

// Each throws UsageError, or the library's exceptions, for bad usage or input
// and NoSolution when the problem has no answer.
int run_estimate(const ParsedFlags& flags);
int run_optimize(const ParsedFlags& flags);
int run_frontier(const ParsedFlags& flags);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_COMMANDS_HPP
