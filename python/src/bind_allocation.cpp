// Whole shares of a capital for weights, as a dict of the search's answer.
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <kelvra/portfolio/allocation/whole_shares.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace kelvra::python {

namespace py = pybind11;
namespace pf = kelvra::portfolio;

namespace {

// Python's arguments arrive as C++ values of this function's own, are moved into an order and a
// set of limits, and go through one search run with the GIL released. The answer is turned into a
// dict once the lock is held again. The capital and both limits pass through as given.
py::dict whole_shares_of(std::vector<std::string> names,
                         Eigen::VectorXd weights, Eigen::VectorXd prices,
                         std::vector<std::int64_t> lots, double capital,
                         double seconds, std::int64_t nodes) {
  pf::WholeShareOrder order;
  order.names = std::move(names);
  order.weights = std::move(weights);
  order.prices = std::move(prices);
  order.lots = std::move(lots);
  order.capital = capital;
  pf::WholeShareLimits limits;
  limits.seconds = seconds;
  limits.nodes = nodes;
  // Declared outside the block so that it outlives the unlocked scope and can still be read below.
  pf::WholeShares answer;
  {
    // Lets other Python threads run during the search. The destructor takes the lock back at the
    // closing brace, also when the search throws, so the dict below and any exception's
    // translation happen with the GIL held.
    py::gil_scoped_release unlocked;
    answer = pf::allocate_whole_shares(order, limits);
  }
  py::dict out;
  out["status"] = pf::status_name(answer.status);
  // Moved, as answer is local and its shares and values are not read again.
  out["shares"] = std::move(answer.shares);
  out["values"] = std::move(answer.values);
  out["spent"] = answer.spent;
  out["leftover"] = answer.leftover;
  out["distance"] = answer.distance;
  out["bound"] = answer.bound;
  out["gap"] = answer.gap;
  out["nodes"] = answer.nodes;
  out["seconds"] = answer.seconds;
  return out;
}

}  // namespace

void bind_allocation(py::module_& module) {
  module.def("allocate_whole_shares", &whole_shares_of, py::arg("names"),
             py::arg("weights"), py::arg("prices"), py::arg("lots"),
             py::arg("capital"), py::arg("seconds"), py::arg("nodes"),
             "the search's shares, values and figures as a dict (the GIL "
             "released meanwhile)");
}

}  // namespace kelvra::python
