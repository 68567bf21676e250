/*
 * Turns results and estimates into text: tables for a person, a CSV of weights, one line of JSON
 * and a failure message. Tables go through figure() or cleaned weights and lose digits; the CSV
 * and JSON take the stored weights as they are. Names and numbers are joined by position, so
 * names[i] must belong to entry i of the weights, means and variances. A NaN cvar, var or
 * diversification ratio is left out of the weights table and the JSON. Nothing is kept between
 * calls, though the tables leave the stream set to left alignment.
 */
#include "result_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <kelvra/portfolio/market_data/csv_field.hpp>
#include <kelvra/portfolio/solve/clean.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "output_files.hpp"

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

// The human forms: weights cleaned of dust below kWeightCutoff and shown to
// kWeightDecimals, other figures to six significant digits, in columns
// wide enough for "expected_return" and a space.
constexpr double kWeightCutoff = 1e-4;
constexpr int kWeightDecimals = 4;
constexpr int kFigureDigits = 6;
// The longest figure, such as -1.23457e-308, has 13 characters, so figures keep a gap too.
constexpr int kColumn = 18;

// %g counts significant digits and drops trailing zeros: 0.07123456 gives 0.0712346, 0.25 stays
// 0.25 and 0.00001234 gives 1.234e-05.
std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*g", kFigureDigits, value);
  return text;
}

// Seventeen significant digits let a reader get back the same double, at the price of forms such
// as 0.10000000000000001 for 0.1.
std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::size_t label_width(const std::vector<std::string>& names,
                        std::size_t least) {
  for (const std::string& n : names) least = std::max(least, n.size());
  return least + 2;
}

void print_row(std::ostream& out, std::size_t width, const std::string& label,
               const std::string& value) {
  // setw pads only the next item, the label, so the value gets no padding; left stays set on the
  // stream.
  out << std::left << std::setw(static_cast<int>(width)) << label << value
      << '\n';
}

}  // namespace

void print_weights_table(std::ostream& out, const pf::Result& result,
                         bool withSharpe) {
  // "diversification ratio" is the longest label at 21 characters and raises the least width to 23
  // when its row is printed; otherwise "expected return" gives 17. Longer asset names widen it
  // further.
  const std::size_t width = label_width(
      result.names, std::string(std::isnan(result.diversificationRatio)
                                    ? "expected return"
                                    : "diversification ratio")
                        .size());
  const Eigen::VectorXd shown =
      pf::clean_weights(result.weights, kWeightCutoff, kWeightDecimals);
  for (std::size_t i = 0; i < result.names.size(); ++i) {
    char weight[32];
    // Adding 0.0 turns a cleaned −0 into 0.
    std::snprintf(weight, sizeof weight, "%.*f", kWeightDecimals,
                  shown(static_cast<Eigen::Index>(i)) + 0.0);
    print_row(out, width, result.names[i], weight);
  }
  print_row(out, width, "expected return", figure(result.expectedReturn));
  print_row(out, width, "volatility", figure(result.volatility));
  if (withSharpe) print_row(out, width, "sharpe", figure(result.sharpe));
  // A NaN cost fails this test as well, and so prints no row.
  if (result.cost > 0) print_row(out, width, "cost", figure(result.cost));
  if (std::isfinite(result.trackingError))
    print_row(out, width, "tracking error", figure(result.trackingError));
  if (!std::isnan(result.cvar))
    print_row(out, width, "cvar", figure(result.cvar));
  if (!std::isnan(result.var)) print_row(out, width, "var", figure(result.var));
  if (!std::isnan(result.diversificationRatio))
    print_row(out, width, "diversification ratio",
              figure(result.diversificationRatio));
  print_row(out, width, "status", pf::status_name(result.status));
}

void write_weights_csv(const std::string& path, const pf::Result& result) {
  std::string text = "asset,weight\n";
  for (std::size_t i = 0; i < result.names.size(); ++i)
    text += pf::csv_field(result.names[i]) + ',' +
            exact(result.weights(static_cast<Eigen::Index>(i))) + '\n';
  write_file_atomically(path, text);
}

void print_result_json(std::ostream& out, const pf::Result& result,
                       Eigen::Index factors) {
  // Members in the order written; NaN and the infinities, which JSON cannot
  // spell, come out as null.
  nlohmann::ordered_json json{{"status", pf::status_name(result.status)},
                              {"message", result.message},
                              {"solver", pf::solver_name(result.solver)},
                              {"solver_status", result.solverStatus},
                              {"objective", result.objective},
                              {"expected_return", result.expectedReturn},
                              {"volatility", result.volatility},
                              {"sharpe", result.sharpe},
                              {"seconds", result.seconds},
                              {"budget_residual", result.budgetResidual},
                              {"max_violation", result.maxViolation},
                              {"kkt_residual", result.kktResidual},
                              {"iterations", result.iterations},
                              {"cost", result.cost},
                              {"tracking_error", result.trackingError},
                              {"bound", result.bound},
                              {"gap", result.gap},
                              {"nodes", result.nodes}};
  // run_optimize passes -1 when the problem has no factor model; 0 or more is written.
  if (factors >= 0) json["factors"] = factors;
  // Risk parity's shares of the variance and HRP's order, when measured.
  if (result.riskContributions.size() > 0) {
    // Assignment returns the stored member, so `shares` fills it in place. ordered_json keeps
    // members in a vector, so adding another to `json` may move them: `shares` must not be used
    // after the loop.
    nlohmann::ordered_json& shares = json["risk_contributions"] =
        nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < result.names.size(); ++i)
      shares[result.names[i]] =
          result.riskContributions(static_cast<Eigen::Index>(i));
    json["max_budget_deviation"] = result.maxBudgetDeviation;
  }
  if (!result.order.empty()) json["order"] = result.order;
  // The figures of one objective, there only when it made them.
  if (!std::isnan(result.cvar)) json["cvar"] = result.cvar;
  if (!std::isnan(result.var)) json["var"] = result.var;
  if (!std::isnan(result.diversificationRatio))
    json["diversification_ratio"] = result.diversificationRatio;
  // A message may quote a file's bytes: any that are not UTF-8 are replaced
  // so that the output stays valid JSON.
  const auto dump = [](const auto& value) {
    // -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // The weights last, written member by member: an ordered_json object finds
  // each new key by a linear search, quadratic in 10^5 assets.
  std::string text = dump(json);
  // Drops the closing brace to append one more member: {"status":S} becomes
  // {"status":S,"weights":{"A":0.5}}. The comma is right because `json` is never empty.
  text.pop_back();
  text += ",\"weights\":{";
  for (std::size_t i = 0; i < result.names.size(); ++i) {
    if (i > 0) text += ',';
    text += dump(nlohmann::json(result.names[i]));
    text += ':';
    // Goes through the library like the name, so a NaN weight becomes null as the figures above
    // do.
    text += dump(nlohmann::json(result.weights(static_cast<Eigen::Index>(i))));
  }
  out << text << "}}\n";
}

void print_estimates_table(std::ostream& out, const pf::Estimates& estimates) {
  // Needs a dense sigma; the diagonal is copied into a temporary vector for the call.
  print_estimates_table(out, estimates, estimates.sigma.diagonal());
}

void print_estimates_table(std::ostream& out, const pf::Estimates& estimates,
                           const Eigen::VectorXd& variances) {
  const std::size_t width =
      label_width(estimates.names, std::string("shrinkage").size());
  out << std::left << std::setw(static_cast<int>(width)) << "asset"
      << std::setw(kColumn) << "expected_return"
      << "volatility\n";
  for (std::size_t i = 0; i < estimates.names.size(); ++i) {
    const auto k = static_cast<Eigen::Index>(i);
    // Left alignment still holds from the header. Volatility is the root of the variance: 0.04
    // prints as 0.2.
    out << std::setw(static_cast<int>(width)) << estimates.names[i]
        << std::setw(kColumn) << figure(estimates.mu(k))
        << figure(std::sqrt(variances(k))) << '\n';
  }
  if (std::isfinite(estimates.shrinkage))
    print_row(out, width, "shrinkage", figure(estimates.shrinkage));
}

void print_frontier_table(std::ostream& out,
                          const std::vector<pf::Result>& points,
                          bool withSharpe) {
  out << std::left << std::setw(kColumn) << "expected_return"
      << std::setw(kColumn) << "volatility";
  if (withSharpe) out << std::setw(kColumn) << "sharpe";
  out << "status\n";
  for (const pf::Result& p : points) {
    out << std::setw(kColumn) << figure(p.expectedReturn) << std::setw(kColumn)
        << figure(p.volatility);
    // Follows the header's own test, so that columns and titles stay matched.
    if (withSharpe) out << std::setw(kColumn) << figure(p.sharpe);
    out << pf::status_name(p.status) << '\n';
  }
}

std::string failure_message(const pf::Result& result) {
  // Only these two statuses blame the solver by name; others, such as a time limit, read "no
  // solution".
  const bool solverFailed = result.status == pf::Status::iteration_limit ||
                            result.status == pf::Status::numerical_failure;
  // The finished form is "solver NAME failed: STATUS (WORDS): MESSAGE" or "no solution: STATUS:
  // MESSAGE", where empty words or an empty message take their punctuation with them.
  std::string text = solverFailed
                         ? std::string("solver ") +
                               pf::solver_name(result.solver) + " failed: "
                         : std::string("no solution: ");
  text += pf::status_name(result.status);
  // The solver's own words, unless the message already quotes them.
  if (solverFailed && !result.solverStatus.empty() &&
      result.message.find(result.solverStatus) == std::string::npos)
    text += " (" + result.solverStatus + ")";
  if (!result.message.empty()) text += ": " + result.message;
  return text;
}

}  // namespace kelvra::cli
