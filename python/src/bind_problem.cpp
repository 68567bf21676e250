// PortfolioProblem and its setters (returning nothing: Python chains no
// calls). A new constraint is one binding here and one row in
// kelvra/_constraints.py.
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace kelvra::python {

namespace py = pybind11;
namespace pf = kelvra::portfolio;

// Inputs and FactorInputs hold converted estimates, and a PortfolioProblem is constructed from
// either; its setters then add the constraints one call at a time. The constructor and
// set_scenarios_of are overloaded on the type of inputs, so the Python side calls them alike for a
// full covariance and for a factor model. For min-cvar, set_returns must be called on the inputs
// before set_scenarios_of, which reads the returns stored at that moment.
void bind_problem(py::module_& module) {
  // μ and Σ with their names, converted from Python once and kept, so that
  // each problem stated on them copies them within C++ only.
  py::class_<pf::Estimates>(module, "Inputs")
      .def(py::init([](std::vector<std::string> names, Eigen::VectorXd mu,
                       Eigen::MatrixXd sigma) {
             // Only the three fields below are filled; the rest, the returns among them, keep
             // their defaults until set_returns is called.
             pf::Estimates e;
             e.names = std::move(names);
             e.mu = std::move(mu);
             e.sigma = std::move(sigma);
             return e;
           }),
           py::arg("names"), py::arg("mu"), py::arg("sigma"))
      // The returns the estimates came from, min-cvar's scenarios.
      .def(
          "set_returns",
          [](pf::Estimates& e, Eigen::MatrixXd returns) {
            // Replaces any returns set before. A problem that has already taken its scenarios has
            // to call set_scenarios_of again to be given the new ones.
            e.returns = std::move(returns);
          },
          py::arg("returns"));
  // μ and Σ in factor form, checked as the library checks a FactorModel.
  py::class_<pf::FactorEstimates>(module, "FactorInputs")
      .def(py::init([](std::vector<std::string> names, Eigen::VectorXd mu,
                       Eigen::MatrixXd loadings, Eigen::MatrixXd factorCov,
                       Eigen::VectorXd specificVar) {
             // Carries the names and μ only. Its sigma stays unset, because the covariance is
             // described by the FactorModel beside it.
             pf::Estimates means;
             means.names = std::move(names);
             means.mu = std::move(mu);
             // Both members are built in place, as the model is constructed from its three parts
             // at once. If that constructor throws, Python gets the exception and no half-made
             // object.
             return pf::FactorEstimates{
                 std::move(means),
                 pf::FactorModel(std::move(loadings), std::move(factorCov),
                                 std::move(specificVar))};
           }),
           py::arg("names"), py::arg("mu"), py::arg("loadings"),
           py::arg("factor_cov"), py::arg("specific_var"))
      .def(
          "set_returns",
          [](pf::FactorEstimates& e, Eigen::MatrixXd returns) {
            e.means.returns = std::move(returns);
          },
          py::arg("returns"));
  using Problem = pf::PortfolioProblem;
  py::class_<Problem>(module, "PortfolioProblem")
      .def(py::init([](const pf::Estimates& e) {
             // pybind11 picks the constructor by the argument's type: Inputs comes here,
             // FactorInputs to the next one. e is const, so the same inputs can serve any number
             // of problems.
             return Problem(e.names, e.mu, e.sigma);
           }),
           py::arg("inputs"))
      .def(py::init([](const pf::FactorEstimates& e) {
             // Passing the model in place of a matrix selects the factor-form constructor, so no
             // n×n covariance is formed here.
             return Problem(e.means.names, e.means.mu, e.model);
           }),
           py::arg("inputs"))
      // The returns the inputs came from as the scenarios of min-cvar, set
      // for that objective only: the others never read them.
      .def(
          "set_scenarios_of",
          [](Problem& p, const pf::Estimates& e) { p.setScenarios(e.returns); },
          py::arg("inputs"))
      .def(
          "set_scenarios_of",
          [](Problem& p, const pf::FactorEstimates& e) {
            // In factor form the returns sit inside means, where FactorInputs.set_returns put
            // them.
            p.setScenarios(e.means.returns);
          },
          py::arg("inputs"))
      .def(
          "set_bounds",
          [](Problem& p, double lower, double upper) {
            // One pair for the whole problem, whereas set_asset_bounds names a single asset. Both
            // numbers are passed on as given.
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
            // The braces follow Group's member order: name, assets, lower, upper. The text is
            // moved, since the lambda owns its by-value parameters.
            p.addGroup({std::move(name), std::move(assets), lower, upper});
          },
          py::arg("name"), py::arg("assets"), py::arg("lower"),
          py::arg("upper"))
      .def(
          "set_turnover",
          [](Problem& p, const Eigen::VectorXd& current, double limit) {
            // current is converted for this call and destroyed after it, so whatever the problem
            // keeps of it must be a copy of its own.
            p.setTurnover(current, limit);
          },
          py::arg("current"), py::arg("limit"))
      .def(
          "set_l2_penalty",
          [](Problem& p, double gamma) { p.setL2Penalty(gamma); },
          py::arg("gamma"))
      .def(
          "set_transaction_cost",
          [](Problem& p, const Eigen::VectorXd& current, double cost) {
            // Takes its own current weights, separate from those of set_turnover; a caller who
            // uses both passes the holdings to each.
            p.setTransactionCost(current, cost);
          },
          py::arg("current"), py::arg("cost"))
      .def(
          "set_max_leverage",
          [](Problem& p, double limit) { p.setMaxLeverage(limit); },
          py::arg("limit"))
      .def(
          "set_benchmark",
          [](Problem& p, const Eigen::VectorXd& weights) {
            // set_max_tracking_error passes only a number, so the weights of the benchmark have to
            // come through this call.
            p.setBenchmark(weights);
          },
          py::arg("weights"))
      .def(
          "set_max_tracking_error",
          [](Problem& p, double limit) { p.setMaxTrackingError(limit); },
          py::arg("limit"))
      .def(
          "add_groups",
          [](Problem& p,
             std::vector<std::tuple<std::string, std::vector<std::string>,
                                    double, double>>
                 groups) {
            // Many groups in one call from Python instead of one call for each. The whole list is
            // converted before this body runs, so a malformed tuple raises a TypeError and leaves
            // the problem untouched.
            std::vector<pf::Group> all;
            // A non-const reference, so that the moves really take the strings out of groups; with
            // const auto& they would silently become copies.
            for (auto& [name, assets, lower, upper] : groups)
              all.push_back({std::move(name), std::move(assets), lower, upper});
            // The groups reach the problem together, in the order of the Python list, and all is
            // not used afterwards.
            p.addGroups(std::move(all));
          },
          py::arg("groups"))
      .def(
          "set_max_assets", [](Problem& p, int k) { p.setMaxAssets(k); },
          py::arg("max_assets"))
      .def(
          "set_min_position",
          [](Problem& p, double position) { p.setMinPosition(position); },
          py::arg("min_position"));
}

}  // namespace kelvra::python
