// solve and the frontier, answering each Result as a dict whose members are
// the program's --json members in its order (the weights in the order of
// the problem's names, which the caller has).
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <cmath>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "spellings.hpp"

namespace kelvra::python {

namespace py = pybind11;
namespace pf = kelvra::portfolio;

namespace {

// Python dicts keep insertion order, so the order of these assignments is what the caller sees.
// The keys up to nodes, and weights at the end, are set whatever the status; those between depend
// on the figures. It creates Python objects, so the caller must hold the GIL.
py::dict result_dict(const pf::Result& r) {
  py::dict out;
  out["status"] = pf::status_name(r.status);
  out["message"] = r.message;
  out["solver"] = pf::solver_name(r.solver);
  out["solver_status"] = r.solverStatus;
  out["objective"] = r.objective;
  out["expected_return"] = r.expectedReturn;
  out["volatility"] = r.volatility;
  out["sharpe"] = r.sharpe;
  out["seconds"] = r.seconds;
  out["budget_residual"] = r.budgetResidual;
  out["max_violation"] = r.maxViolation;
  out["kkt_residual"] = r.kktResidual;
  out["iterations"] = r.iterations;
  out["cost"] = r.cost;
  out["tracking_error"] = r.trackingError;
  out["bound"] = r.bound;
  out["gap"] = r.gap;
  out["nodes"] = r.nodes;
  // The figures of one objective, there only when it made them.
  if (r.riskContributions.size() > 0) {
    // An empty vector means no contributions, and the deviation hangs on the same test, so the two
    // keys appear together or not at all.
    out["risk_contributions"] = r.riskContributions;
    out["max_budget_deviation"] = r.maxBudgetDeviation;
  }
  if (!r.order.empty()) out["order"] = r.order;
  // NaN marks a figure that was not made, and its key is then left out, so Python must test for
  // the key and not for NaN.
  if (!std::isnan(r.cvar)) out["cvar"] = r.cvar;
  if (!std::isnan(r.var)) out["var"] = r.var;
  if (!std::isnan(r.diversificationRatio))
    out["diversification_ratio"] = r.diversificationRatio;
  out["weights"] = r.weights;
  return out;
}

// The names are resolved before the solve starts, so an unknown objective or solver throws
// std::invalid_argument, which pybind11 raises as ValueError.
py::dict solve_one(const pf::PortfolioProblem& problem,
                   const std::string& objective, double value,
                   const std::string& solver, double riskFree,
                   Eigen::VectorXd riskBudgets, double returnFloor,
                   double timeLimit, long nodeLimit) {
  pf::Objective chosen = objective_of(objective, value);
  chosen.riskBudgets = std::move(riskBudgets);
  chosen.returnFloor = returnFloor;
  pf::SolveOptions options = solve_options_of(solver, riskFree);
  options.timeLimit = timeLimit;
  options.nodeLimit = nodeLimit;
  pf::Result result;
  {
    // Other Python threads may run in this scope, so nothing in it may touch a Python object. The
    // GIL is taken back at the closing brace, also when solve throws, and result is declared
    // outside so that result_dict can read it afterwards.
    py::gil_scoped_release unlocked;
    result = pf::solve(problem, chosen, options);
  }
  return result_dict(result);
}

py::list frontier_of(const pf::PortfolioProblem& problem, int points,
                     const std::string& solver, double riskFree,
                     double timeLimit, long nodeLimit) {
  pf::SolveOptions options = solve_options_of(solver, riskFree);
  options.timeLimit = timeLimit;
  options.nodeLimit = nodeLimit;
  std::vector<pf::Result> results;
  {
    // As in solve_one, the results are gathered as C++ values first; the list and its dicts are
    // built only once the GIL is held again.
    py::gil_scoped_release unlocked;
    results = pf::efficient_frontier(problem, points, options);
  }
  py::list out;
  for (const pf::Result& r : results) out.append(result_dict(r));
  return out;
}

py::list spellings() {
  py::list out;
  for (const pf::ObjectiveSpelling& s : pf::objective_spellings()) {
    py::dict d;
    d["name"] = s.name;
    // An unset parameter becomes None. The py::object cast gives both arms of the conditional one
    // type, which py::str and py::none lack.
    d["parameter"] =
        s.parameter ? py::object(py::str(s.parameter)) : py::none();
    d["absent_value"] = s.absentValue;
    d["positive_value"] = s.positiveValue;
    d["positive_budget"] = s.positiveBudget;
    d["floor_parameter"] =
        s.floorParameter ? py::object(py::str(s.floorParameter)) : py::none();
    out.append(d);
  }
  return out;
}

}  // namespace

// The py::arg names are the keywords Python uses and must follow the order of the C++ parameters.
// None has a default, so the caller passes each one.
void bind_solve(py::module_& module) {
  module.def("objective_spellings", &spellings,
             "every objective's name, value keyword (the program's flag), "
             "its value when absent and its sign rules");
  module.def("solver_names", &solver_names, "the solvers' spellings");
  module.def("solve", &solve_one, py::arg("problem"), py::arg("objective"),
             py::arg("value"), py::arg("solver"), py::arg("risk_free"),
             py::arg("risk_budgets"), py::arg("return_floor"),
             py::arg("time_limit"), py::arg("node_limit"),
             "one solve's result as a dict (the GIL released meanwhile)");
  module.def("efficient_frontier", &frontier_of, py::arg("problem"),
             py::arg("points"), py::arg("solver"), py::arg("risk_free"),
             py::arg("time_limit"), py::arg("node_limit"),
             "the frontier's results, each as solve's dict");
}

}  // namespace kelvra::python
