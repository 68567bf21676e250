// PortfolioProblem and its setters (returning nothing: Python chains no
// calls). A new constraint is one binding here and one row in
// kelvra/_constraints.py.
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <utility>

#include "bindings.hpp"

namespace kelvra::python {

namespace py = pybind11;
namespace pf = kelvra::portfolio;

void bind_problem(py::module_& module) {
  // μ and Σ with their names, converted from Python once and kept, so that
  // each problem stated on them copies them within C++ only.
  py::class_<pf::Estimates>(module, "Inputs")
      .def(py::init([](std::vector<std::string> names, Eigen::VectorXd mu,
                       Eigen::MatrixXd sigma) {
             pf::Estimates e;
             e.names = std::move(names);
             e.mu = std::move(mu);
             e.sigma = std::move(sigma);
             return e;
           }),
           py::arg("names"), py::arg("mu"), py::arg("sigma"));
  using Problem = pf::PortfolioProblem;
  py::class_<Problem>(module, "PortfolioProblem")
      .def(py::init([](const pf::Estimates& e) {
             return Problem(e.names, e.mu, e.sigma);
           }),
           py::arg("inputs"))
      .def(
          "set_bounds",
          [](Problem& p, double lower, double upper) {
            p.setBounds(lower, upper);
          },
          py::arg("lower"), py::arg("upper"))
      .def(
          "set_asset_bounds",
          [](Problem& p, const std::string& asset, double lower, double upper) {
            p.setAssetBounds(asset, lower, upper);
          },
          py::arg("asset"), py::arg("lower"), py::arg("upper"))
      .def(
          "set_budget", [](Problem& p, double budget) { p.setBudget(budget); },
          py::arg("budget"))
      .def(
          "add_group",
          [](Problem& p, std::string name, std::vector<std::string> assets,
             double lower, double upper) {
            p.addGroup({std::move(name), std::move(assets), lower, upper});
          },
          py::arg("name"), py::arg("assets"), py::arg("lower"),
          py::arg("upper"))
      .def(
          "set_turnover",
          [](Problem& p, const Eigen::VectorXd& current, double limit) {
            p.setTurnover(current, limit);
          },
          py::arg("current"), py::arg("limit"))
      .def(
          "set_l2_penalty",
          [](Problem& p, double gamma) { p.setL2Penalty(gamma); },
          py::arg("gamma"));
}

}  // namespace kelvra::python
