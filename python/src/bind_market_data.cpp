// Returns and estimates of tables handed over as arrays.
#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <kelvra/portfolio/market_data/black_litterman.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "choice.hpp"
#include "table_from_arrays.hpp"

namespace kelvra::python {

namespace py = pybind11;
namespace pf = kelvra::portfolio;

namespace {

// The three table functions share one path: words become enum values, the arrays are moved into a
// table, the library computes with the GIL released, and the result is moved out into a tuple or
// dict. black_litterman takes matrices and a list of views instead, and returns a plain vector
// that pybind11 converts after the function has ended. No state is kept between calls.
py::tuple returns_of(Eigen::MatrixXd prices, std::vector<std::string> columns,
                     std::vector<std::string> labels, bool logarithmic,
                     const std::string& missing, std::size_t maxGap) {
  pf::ReturnsOptions options;
  options.kind =
      logarithmic ? pf::ReturnKind::logarithmic : pf::ReturnKind::simple;
  // The index of the word is cast to the enum, so the list must follow the order of MissingPrices:
  // "drop" is 0, "ffill" 1.
  options.missing = static_cast<pf::MissingPrices>(
      choice("missing", missing, {"drop", "ffill"}));
  options.maxGap = maxGap;
  const pf::Table table = table_from_arrays(
      std::move(prices), std::move(columns), std::move(labels));
  // Declared before the block because the tuple is built from it after the lock has been taken
  // back.
  pf::Returns returns;
  {
    py::gil_scoped_release unlocked;
    returns = pf::returns_from_prices(table, options);
  }
  // The order is the contract with Python, which unpacks by position: values, labels, dropped
  // rows, filled rows. The matrix and the labels are moved to avoid copying them.
  return py::make_tuple(std::move(returns.table.values),
                        std::move(returns.table.rowLabels), returns.droppedRows,
                        returns.filledRows);
}

py::dict estimates_of(Eigen::MatrixXd returns, std::vector<std::string> columns,
                      double frequency, const std::string& mean,
                      const std::string& covariance, double span) {
  pf::EstimateOptions options;
  options.mean = static_cast<pf::MeanEstimator>(
      choice("mean", mean, {"arithmetic", "geometric", "ewma"}));
  // "constant-correlation" is index 2 and becomes the enumerator of value 2; the list must change
  // together with CovarianceEstimator.
  options.covariance = static_cast<pf::CovarianceEstimator>(
      choice("cov_estimator", covariance,
             {"sample", "ledoit-wolf", "constant-correlation", "ewma"}));
  options.span = span;
  // The row labels are left empty: this function takes none, and its result reports none.
  const pf::Table table =
      table_from_arrays(std::move(returns), std::move(columns), {});
  pf::Estimates estimates;
  {
    py::gil_scoped_release unlocked;
    estimates = pf::estimate(table, frequency, options);
  }
  py::dict out;
  out["names"] = std::move(estimates.names);
  out["mu"] = std::move(estimates.mu);
  out["sigma"] = std::move(estimates.sigma);
  out["shrinkage"] = estimates.shrinkage;
  out["periods"] = estimates.periods;
  out["dropped_rows"] = estimates.droppedRows;
  // Handed back so that Python can pass the returns on to Inputs.set_returns, from where min-cvar
  // takes its scenarios.
  out["returns"] = std::move(estimates.returns);
  return out;
}

// There is no covariance word here, and options.covariance keeps its default: the covariance is
// answered in three parts, loadings, factor covariance and specific variances, with no n×n sigma
// in the dict.
py::dict factor_estimates_of(Eigen::MatrixXd returns,
                             std::vector<std::string> columns, int factors,
                             double frequency, const std::string& mean,
                             double span) {
  pf::EstimateOptions options;
  options.mean = static_cast<pf::MeanEstimator>(
      choice("mean", mean, {"arithmetic", "geometric", "ewma"}));
  options.span = span;
  const pf::Table table =
      table_from_arrays(std::move(returns), std::move(columns), {});
  // The lambda is called at once, so e is initialised directly from the estimate and its type
  // needs no default constructor. The lock is released inside the lambda only and is held again
  // when it returns, before the dict is made.
  pf::FactorEstimates e = [&] {
    py::gil_scoped_release unlocked;
    return pf::estimate_factor_model(table, factors, frequency, options);
  }();
  py::dict out;
  out["names"] = std::move(e.means.names);
  out["mu"] = std::move(e.means.mu);
  // Read from e.model, which the moves out of e.means leave untouched.
  out["loadings"] = e.model.loadings();
  out["factor_cov"] = e.model.factorCovariance();
  out["specific_var"] = e.model.specificVariance();
  out["periods"] = e.means.periods;
  out["dropped_rows"] = e.means.droppedRows;
  out["returns"] = std::move(e.means.returns);
  return out;
}

// The matrices and views are C++ copies of the Python data, so they can be read without the GIL.
Eigen::VectorXd posterior_of(
    const Eigen::MatrixXd& sigma, const Eigen::VectorXd& marketWeights,
    const std::vector<std::tuple<std::string, Eigen::VectorXd, double, double>>&
        views,
    double tau, double riskAversion) {
  // The tuple's order is that of View's members: name, portfolio, expected, variance. Expected and
  // variance are both doubles, so swapping them would compile unnoticed. An empty list is allowed
  // and leaves all empty.
  std::vector<pf::View> all;
  for (const auto& [name, portfolio, expected, variance] : views)
    all.push_back({name, portfolio, expected, variance});
  // Held to the end of the function, which is possible because nothing after it touches a Python
  // object. The lock is back before pybind11 converts the returned vector.
  py::gil_scoped_release unlocked;
  // The braces fill the options by position, tau first; both are doubles, so an exchange would not
  // be caught by the compiler.
  return pf::black_litterman(sigma, marketWeights, all, {tau, riskAversion})
      .posterior;
}

}  // namespace

// The py::arg names are matched to the parameters by position, so they must be kept in the order
// of the C++ signatures. No argument has a default here; the Python caller passes them all.
void bind_market_data(py::module_& module) {
  module.def("returns_from_prices", &returns_of, py::arg("prices"),
             py::arg("columns"), py::arg("labels"), py::arg("logarithmic"),
             py::arg("missing"), py::arg("max_gap"),
             "(returns, labels, dropped rows, filled rows) of a price table");
  module.def("estimate", &estimates_of, py::arg("returns"), py::arg("columns"),
             py::arg("frequency"), py::arg("mean"), py::arg("cov_estimator"),
             py::arg("span"),
             "names, mu, sigma, shrinkage, periods and dropped_rows of a "
             "table of returns");
  module.def("estimate_factor_model", &factor_estimates_of, py::arg("returns"),
             py::arg("columns"), py::arg("factors"), py::arg("frequency"),
             py::arg("mean"), py::arg("span"),
             "names, mu, loadings, factor_cov, specific_var, periods, "
             "dropped_rows and returns of the principal-component model");
  module.def("black_litterman", &posterior_of, py::arg("sigma"),
             py::arg("market_weights"), py::arg("views"), py::arg("tau"),
             py::arg("market_risk_aversion"),
             "the posterior expected returns (the prior without views)");
}

}  // namespace kelvra::python
