// Clp's dual simplex with a clean-up pass, for the risk measures' linear
// programs, as an entry of the module libkelvra_lp.so: Clp and what it
// brings load only when such a program is solved.
#ifndef KELVRA_PORTFOLIO_DUAL_SIMPLEX_MODULE_HPP
#define KELVRA_PORTFOLIO_DUAL_SIMPLEX_MODULE_HPP

#include <string>
#include <vector>

namespace kelvra::portfolio::detail {

// A linear program in LpOptimizer's terms (<kelvra/lpoptimizer.hpp>): each
// row's coefficients then its two sides, and the columns' bounds and costs.
struct SimplexProgram {
  std::vector<double> rows, lower, upper, cost;
};

// Clp's answer: its status (0 optimal, 1 primal infeasible, 2 dual
// infeasible, 3 stopped on a limit, other codes as Clp gives them), its
// words, the iterations, the row duals and the columns' values.
struct SimplexAnswer {
  int status = -1;
  std::string words;
  int iterations = 0;
  std::vector<double> rowDuals;
  std::vector<double> columns;
};

using SimplexEntry = void (*)(const SimplexProgram* program,
                              SimplexAnswer* answer);
inline constexpr const char* kSimplexEntryName = "kelvra_module_dual_simplex";

// Runs the module's entry (opening the module first); throws
// std::runtime_error when the module cannot be opened, and what Clp's
// wrapper throws for a value Clp cannot take.
SimplexAnswer dual_simplex_in_module(const SimplexProgram& program);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_DUAL_SIMPLEX_MODULE_HPP
