// The feasibility analysis's linear programs, solved by Clp in the module
// libkelvra_lp.so, opened at the first one: most problems need none, and Clp
// brings CoinUtils, LAPACK and OpenBLAS into the process.
#ifndef KELVRA_PORTFOLIO_LP_MODULE_HPP
#define KELVRA_PORTFOLIO_LP_MODULE_HPP

#include <cstddef>
#include <vector>

namespace kelvra::portfolio::detail {

enum class LpOutcome { optimal, infeasible, unbounded, failed };

struct LpAnswer {
  LpOutcome outcome;
  double value;  // the minimum when optimal
};

// A linear program in the terms of LpOptimizer's sparse constructor
// (<kelvra/lpoptimizer.hpp>): coefficient k is values[k] at (rows[k],
// columns[k]).
struct LinearProgram {
  std::vector<std::size_t> rows, columns;
  std::vector<double> values;
  std::vector<double> rowLower, rowUpper;
  std::vector<double> lower, upper, cost;
};

// The module's entry: Clp's answer to *program in *answer.
using LpEntry = void (*)(const LinearProgram* program, LpAnswer* answer);
inline constexpr const char* kLpEntryName = "kelvra_module_lp_minimum";

// Runs the module's entry (opening the module first); throws
// std::runtime_error when the module cannot be opened, and what Clp's
// wrapper throws for misshapen data.
LpAnswer lp_minimum_in_module(const LinearProgram& program);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_LP_MODULE_HPP
