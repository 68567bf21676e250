// run_backtest on a table handed over as arrays, its plan read from a dict
// through one table of settings, its result answered as columns.
#include <pybind11/eigen.h>
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <functional>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "choice.hpp"
#include "spellings.hpp"
#include "table_from_arrays.hpp"

namespace kelvra::python {

namespace py = pybind11;
namespace pf = kelvra::portfolio;

namespace {

// backtest_of is the one entry: it builds a plan from the constraints, the objective and the
// solver options, lets apply_settings overwrite plan members from the dict, and makes the table
// from the arrays. The walk then runs without the GIL, and result_dict turns its list of
// rebalances into parallel columns. Settings go through the table in plan_settings, whose
// rebalance entry calls schedule_of because that value may be a word or a number of rows.
pf::Schedule schedule_of(const py::handle& value) {
  // Text is tested first because the cast to int below throws for a str. The word list and the
  // cases go together: "weekly" is index 0, "monthly" 1.
  if (py::isinstance<py::str>(value)) {
    switch (choice("rebalance", value.cast<std::string>(),
                   {"weekly", "monthly", "quarterly"})) {
      case 0:
        return pf::Schedule::weekly();
      case 1:
        return pf::Schedule::monthly();
      // Index 2, "quarterly". As the default it also gives the switch a return on every path.
      default:
        return pf::Schedule::quarterly();
    }
  }
  // A float such as 2.5 does not convert to int and throws a cast error here instead of being cut
  // to 2.
  const int rows = value.cast<int>();
  // 1 is the smallest accepted step, so 21 gives every(21), while 0 and -5 throw with the value in
  // the message.
  if (rows < 1)
    throw std::invalid_argument(
        "rebalance needs a whole number of rows >= 1, weekly, monthly or "
        "quarterly, not " +
        std::to_string(rows));
  return pf::Schedule::every(rows);
}

using Setting = std::function<void(pf::BacktestPlan&, const py::handle&)>;

// Every setting of a plan but its constraints and objective, by the
// keyword that carries it.
const std::vector<std::pair<std::string, Setting>>& plan_settings() {
  // Built on the first call and shared by later ones, which is sound because the setters capture
  // nothing and write only to the plan they are given. A new setting needs just one more entry
  // here.
  static const std::vector<std::pair<std::string, Setting>> settings{
      {"mean",
       [](pf::BacktestPlan& p, const py::handle& v) {
         // The position in the word list becomes the enum value, so the list must keep the order
         // of MeanEstimator: "geometric" is index 1 and turns into the enumerator of value 1.
         // Reordering either side alone would still compile and pick another estimator.
         p.estimation.mean = static_cast<pf::MeanEstimator>(
             choice("mean", v.cast<std::string>(),
                    {"arithmetic", "geometric", "ewma"}));
       }},
      {"cov_estimator",
       [](pf::BacktestPlan& p, const py::handle& v) {
         // The same index-to-enum rule with a list of its own: "ewma" is 3 here but 2 among the
         // means, so the two lists cannot be shared.
         p.estimation.covariance = static_cast<pf::CovarianceEstimator>(
             choice("cov_estimator", v.cast<std::string>(),
                    {"sample", "ledoit-wolf", "constant-correlation", "ewma"}));
       }},
      {"span",
       [](pf::BacktestPlan& p, const py::handle& v) {
         p.estimation.span = v.cast<double>();
       }},
      {"log_returns",
       [](pf::BacktestPlan& p, const py::handle& v) {
         p.logReturns = v.cast<bool>();
       }},
      {"missing",
       [](pf::BacktestPlan& p, const py::handle& v) {
         // "drop" must stay first and "ffill" second, to match the values 0 and 1 of
         // MissingPrices.
         p.missing = static_cast<pf::MissingPrices>(
             choice("missing", v.cast<std::string>(), {"drop", "ffill"}));
       }},
      {"max_gap",
       [](pf::BacktestPlan& p, const py::handle& v) {
         // A negative Python int does not convert to an unsigned type, so -1 throws a cast error
         // instead of wrapping round to a huge gap.
         p.maxGap = v.cast<std::size_t>();
       }},
      {"frequency",
       [](pf::BacktestPlan& p, const py::handle& v) {
         p.frequency = v.cast<double>();
       }},
      {"window", [](pf::BacktestPlan& p,
                    const py::handle& v) { p.window = v.cast<int>(); }},
      {"rebalance", [](pf::BacktestPlan& p,
                       const py::handle& v) { p.rebalance = schedule_of(v); }},
      {"cost", [](pf::BacktestPlan& p,
                  const py::handle& v) { p.costBps = v.cast<double>(); }},
      {"turnover",
       [](pf::BacktestPlan& p, const py::handle& v) {
         p.turnoverLimit = v.cast<double>();
       }},
      {"risk_free", [](pf::BacktestPlan& p,
                       const py::handle& v) { p.riskFree = v.cast<double>(); }},
      {"start", [](pf::BacktestPlan& p,
                   const py::handle& v) { p.start = v.cast<std::string>(); }},
      {"end", [](pf::BacktestPlan& p,
                 const py::handle& v) { p.end = v.cast<std::string>(); }},
  };
  return settings;
}

// A keyword missing from the dict leaves the plan's member as it was constructed. The dict's order
// does not matter, since no two setters write the same member.
void apply_settings(pf::BacktestPlan& plan, const py::dict& settings) {
  for (const auto& [key, value] : settings) {
    const std::string name = key.cast<std::string>();
    bool known = false;
    // A linear search through a short table. It runs on after a match, which changes nothing
    // because the keywords are distinct.
    for (const auto& [keyword, set] : plan_settings())
      if (keyword == name) {
        set(plan, value);
        known = true;
      }
    // A misspelt keyword such as "windw" stops the run instead of being ignored. Settings applied
    // before it are lost with the caller's local plan.
    if (!known)
      throw std::invalid_argument("backtest takes no setting '" + name + "'");
  }
}

// Serves both the strategy and the benchmark, so the two summaries carry the same keys and can be
// compared key by key.
py::dict summary_dict(const pf::BacktestSummary& s) {
  py::dict out;
  out["periods"] = s.periods;
  out["rebalances"] = s.rebalances;
  out["failed_rebalances"] = s.failedRebalances;
  out["final_wealth"] = s.finalWealth;
  out["annual_return"] = s.annualReturn;
  out["annual_volatility"] = s.annualVolatility;
  out["sharpe"] = s.sharpe;
  out["max_drawdown"] = s.maxDrawdown;
  out["mean_turnover"] = s.meanTurnover;
  out["total_cost"] = s.totalCost;
  return out;
}

// Entry i of every rebalance column and row i of weights describe the same rebalance, so a new
// column must be filled in the same loop. It creates Python objects and therefore needs the GIL.
py::dict result_dict(const pf::BacktestResult& r) {
  const auto k = static_cast<Eigen::Index>(r.rebalances.size());
  const auto n = static_cast<Eigen::Index>(r.names.size());
  // Eigen leaves the new matrix uninitialised; the loop below writes all k rows. Without
  // rebalances it is 0×n, which still tells Python the number of assets.
  Eigen::MatrixXd weights(k, n);
  std::vector<std::string> dates, statuses, messages;
  std::vector<std::size_t> rows;
  std::vector<double> turnover, cost;
  for (Eigen::Index i = 0; i < k; ++i) {
    const pf::Rebalance& b = r.rebalances[static_cast<std::size_t>(i)];
    // The weights are a column and are transposed to fit a row. They must hold n values whatever
    // the rebalance's status, or the row would not match.
    weights.row(i) = b.weights.transpose();
    rows.push_back(b.row);
    dates.push_back(b.date);
    // Python receives the status as text, so it needs no binding of the enum.
    statuses.emplace_back(pf::status_name(b.status));
    messages.push_back(b.message);
    turnover.push_back(b.turnover);
    cost.push_back(b.cost);
  }
  py::dict rebalances;
  rebalances["row"] = rows;
  rebalances["date"] = dates;
  rebalances["status"] = statuses;
  rebalances["turnover"] = turnover;
  rebalances["cost"] = cost;
  rebalances["message"] = messages;
  py::dict out;
  // r is const, so its arrays are copied and the dict stays valid after the result is destroyed.
  out["names"] = r.names;
  out["dates"] = r.dates;
  out["returns"] = r.returns;
  out["benchmark_returns"] = r.benchmarkReturns;
  out["wealth"] = r.wealth;
  out["benchmark_wealth"] = r.benchmarkWealth;
  out["rebalances"] = rebalances;
  out["weights"] = weights;
  py::dict summary;
  summary["strategy"] = summary_dict(r.strategy);
  summary["benchmark"] = summary_dict(r.benchmark);
  out["summary"] = summary;
  out["dropped_rows"] = r.droppedRows;
  out["filled_rows"] = r.filledRows;
  return out;
}

// The plan is completed before the table is built, so a bad objective or setting fails before the
// table is made or the walk starts.
py::dict backtest_of(Eigen::MatrixXd prices, std::vector<std::string> columns,
                     std::vector<std::string> labels,
                     const pf::PortfolioProblem& constraints,
                     const std::string& objective, double value,
                     const std::string& solver, double solveRiskFree,
                     const py::dict& settings) {
  pf::BacktestPlan plan(constraints, objective_of(objective, value));
  // solveRiskFree goes to the solver options only; the plan's own riskFree comes from the
  // "risk_free" setting. The two are separate values and neither fills in the other.
  plan.solve = solve_options_of(solver, solveRiskFree);
  // Must come before the GIL is released, because it reads Python objects. Each value is cast to a
  // C++ one here, so the walk has no need of the dict.
  apply_settings(plan, settings);
  const pf::Table table = table_from_arrays(
      std::move(prices), std::move(columns), std::move(labels));
  pf::BacktestResult result;
  {
    // Covers the walk alone; the lock is back before result_dict creates its first Python object.
    py::gil_scoped_release unlocked;
    result = pf::run_backtest(table, plan);
  }
  return result_dict(result);
}

}  // namespace

void bind_backtest(py::module_& module) {
  module.def("run_backtest", &backtest_of, py::arg("prices"),
             py::arg("columns"), py::arg("labels"), py::arg("constraints"),
             py::arg("objective"), py::arg("value"), py::arg("solver"),
             py::arg("solve_risk_free"), py::arg("settings"),
             "one walk's result as columns (the GIL released meanwhile)");
}

}  // namespace kelvra::python
