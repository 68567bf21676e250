// kelvra._kelvra: the companion library as the pure-Python package `kelvra`
// calls it. Every call that solves or estimates releases the GIL.
#include "bindings.hpp"

PYBIND11_MODULE(_kelvra, module) {
  module.doc() = "kelvra's companion library; use the kelvra package";
  kelvra::python::bind_market_data(module);
  kelvra::python::bind_problem(module);
  kelvra::python::bind_solve(module);
  kelvra::python::bind_backtest(module);
  kelvra::python::bind_allocation(module);
}
