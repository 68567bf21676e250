// The pieces of the extension module, one per room of the companion library
// it wraps; module.cpp calls each to fill the module.
#ifndef KELVRA_PYTHON_BINDINGS_HPP
#define KELVRA_PYTHON_BINDINGS_HPP

#include <pybind11/pybind11.h>

namespace kelvra::python {

// Tables from arrays, returns from prices, μ and Σ.
void bind_market_data(pybind11::module_& module);
// PortfolioProblem with its setters, one binding each.
void bind_problem(pybind11::module_& module);
// solve, the frontier, the objectives' and solvers' spellings, Result.
void bind_solve(pybind11::module_& module);
// BacktestPlan and run_backtest.
void bind_backtest(pybind11::module_& module);
// Whole shares of a capital.
void bind_allocation(pybind11::module_& module);

}  // namespace kelvra::python

#endif  // KELVRA_PYTHON_BINDINGS_HPP
