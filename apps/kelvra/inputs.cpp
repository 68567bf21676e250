#include "inputs.hpp"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "commands.hpp"
#include "errors.hpp"

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

const std::vector<std::string> kEstimationFlags{
    "log-returns", "mean", "cov-estimator", "span", "frequency"};

pf::EstimateOptions estimate_options(const ParsedFlags& flags) {
  pf::EstimateOptions options;
  options.mean = static_cast<pf::MeanEstimator>(
      flags.choice("mean", {"arithmetic", "geometric", "ewma"}));
  options.covariance = static_cast<pf::CovarianceEstimator>(
      flags.choice("cov-estimator",
                   {"sample", "ledoit-wolf", "constant-correlation", "ewma"}));
  const bool weighted = options.mean == pf::MeanEstimator::ewma ||
                        options.covariance == pf::CovarianceEstimator::ewma;
  if (flags.has("span") && !weighted)
    throw UsageError("--span applies to --mean ewma and --cov-estimator ewma");
  options.span = flags.number("span");
  return options;
}

// --assets, else the assets.txt beside --mu, as the examples and `kelvra
// estimate` leave it, else "" for the names asset1, asset2, ...
std::string assets_file(const ParsedFlags& flags) {
  if (flags.has("assets")) return flags.text("assets");
  const std::filesystem::path beside =
      std::filesystem::path(flags.text("mu")).parent_path() / "assets.txt";
  return std::filesystem::exists(beside) ? beside.string() : "";
}

pf::Estimates read_given_estimates(const ParsedFlags& flags) {
  if (!flags.has("mu") || !flags.has("cov"))
    throw UsageError("--mu and --cov go together");
  for (const std::string& name : kEstimationFlags)
    if (flags.has(name))
      throw UsageError("--" + name +
                       " applies to --prices and --returns; estimates from "
                       "--mu and --cov are used as they are");
  return pf::read_estimates(flags.text("mu"), flags.text("cov"),
                            assets_file(flags));
}

// Rows left out for a missing value are worth a line: the estimates then
// rest on fewer periods than the file has.
void note_dropped(ProgressLine& progress, const std::string& path,
                  std::size_t rows, const char* what) {
  if (rows == 0) return;
  progress.clear();
  std::cerr << "kelvra: " << path << ": " << rows << " rows with a missing "
            << what << " left out\n";
}

pf::Estimates estimate_from_table(const ParsedFlags& flags,
                                  ProgressLine& progress) {
  const bool prices = flags.has("prices");
  if (flags.has("assets"))
    throw UsageError(
        "--assets goes with --mu and --cov; a table names its "
        "assets in its header");
  if (!prices && flags.has("log-returns"))
    throw UsageError("--log-returns applies to --prices");
  const pf::EstimateOptions options = estimate_options(flags);
  const double frequency = flags.number("frequency");
  if (!(frequency > 0 && std::isfinite(frequency)))
    throw UsageError("--frequency needs a positive number of periods a year");

  const std::string path = flags.text(prices ? "prices" : "returns");
  progress.show("reading " + path);
  pf::Table table = pf::read_table(path);
  if (prices) {
    progress.show("computing returns");
    pf::Returns returns = pf::returns_from_prices(
        table, flags.has("log-returns") ? pf::ReturnKind::logarithmic
                                        : pf::ReturnKind::simple);
    note_dropped(progress, path, returns.droppedRows, "price");
    table = std::move(returns.table);
  }
  progress.show("estimating " + std::to_string(table.columns.size()) +
                " assets from " + std::to_string(table.values.rows()) +
                " periods");
  pf::Estimates estimates = pf::estimate(table, frequency, options);
  note_dropped(progress, path, estimates.droppedRows, "return");
  return estimates;
}

// One row per asset of a small CSV whose header is "asset," then `columns`;
// throws naming the file for another header, a missing value or an asset
// listed twice.
pf::Table read_asset_table(const std::string& path,
                           const std::vector<std::string>& columns) {
  pf::Table table = pf::read_table(path);
  std::string header = "asset";
  for (const std::string& c : columns) header += "," + c;
  if (table.columns != columns ||
      table.rowLabels.size() != static_cast<std::size_t>(table.values.rows()))
    throw std::invalid_argument(path + ": the header must be " + header);
  std::set<std::string> seen;
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const std::string& asset = table.rowLabels[r];
    if (!seen.insert(asset).second)
      throw std::invalid_argument(path + ": asset " + asset +
                                  " is listed twice");
    if (!table.values.row(static_cast<Eigen::Index>(r)).allFinite())
      throw std::invalid_argument(path + ": asset " + asset +
                                  " needs a number in every column of " +
                                  header);
  }
  return table;
}

void apply_bounds_file(pf::PortfolioProblem& problem, const std::string& path) {
  const pf::Table table = read_asset_table(path, {"lower", "upper"});
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const auto row = static_cast<Eigen::Index>(r);
    try {
      problem.setAssetBounds(table.rowLabels[r], table.values(row, 0),
                             table.values(row, 1));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(path + ": " + e.what());
    }
  }
}

Eigen::VectorXd read_current_weights(const std::vector<std::string>& names,
                                     const std::string& path) {
  const pf::Table table = read_asset_table(path, {"weight"});
  std::map<std::string, Eigen::Index> position;
  for (std::size_t i = 0; i < names.size(); ++i)
    position.emplace(names[i], static_cast<Eigen::Index>(i));
  Eigen::VectorXd current =
      Eigen::VectorXd::Zero(static_cast<Eigen::Index>(names.size()));
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const auto it = position.find(table.rowLabels[r]);
    if (it == position.end())
      throw std::invalid_argument(path + ": asset " + table.rowLabels[r] +
                                  " is not among the input's assets");
    current(it->second) = table.values(static_cast<Eigen::Index>(r), 0);
  }
  return current;
}

// NAME=LOWER:UPPER:TICKER,TICKER,...
pf::Group parse_group(const std::string& text) {
  const auto malformed = [&text] {
    return UsageError("--group '" + text +
                      "' needs the form NAME=LOWER:UPPER:TICKER,TICKER,...");
  };
  const std::size_t equals = text.find('=');
  const std::size_t colon1 =
      equals == std::string::npos ? equals : text.find(':', equals + 1);
  const std::size_t colon2 =
      colon1 == std::string::npos ? colon1 : text.find(':', colon1 + 1);
  if (colon2 == std::string::npos || equals == 0) throw malformed();
  const std::optional<double> lower =
      parse_number(text.substr(equals + 1, colon1 - equals - 1));
  const std::optional<double> upper =
      parse_number(text.substr(colon1 + 1, colon2 - colon1 - 1));
  if (!lower || !upper) throw malformed();
  pf::Group group{text.substr(0, equals), {}, *lower, *upper};
  const std::string tickers = text.substr(colon2 + 1) + ",";
  for (std::size_t begin = 0, end;
       (end = tickers.find(',', begin)) != std::string::npos; begin = end + 1) {
    if (end == begin) throw malformed();
    group.assets.push_back(tickers.substr(begin, end - begin));
  }
  return group;
}

}  // namespace

pf::Estimates load_estimates(const ParsedFlags& flags, ProgressLine& progress) {
  const int inputs = int{flags.has("prices")} + int{flags.has("returns")} +
                     int{flags.has("mu") || flags.has("cov")};
  if (inputs != 1)
    throw UsageError(
        "give one input: --prices FILE, --returns FILE, or "
        "--mu FILE --cov FILE");
  if (flags.has("mu") || flags.has("cov")) return read_given_estimates(flags);
  return estimate_from_table(flags, progress);
}

pf::PortfolioProblem build_problem(const ParsedFlags& flags,
                                   pf::Estimates estimates, bool withCurrent) {
  if (withCurrent && flags.has("turnover") != flags.has("current"))
    throw UsageError("--turnover and --current go together");
  pf::PortfolioProblem problem(std::move(estimates.names),
                               std::move(estimates.mu),
                               std::move(estimates.sigma));
  problem.setBounds(flags.number("min-weight"), flags.number("max-weight"));
  if (flags.has("bounds")) apply_bounds_file(problem, flags.text("bounds"));
  problem.setBudget(flags.number("budget"));
  for (const std::string& text : flags.all("group")) {
    pf::Group group = parse_group(text);
    try {
      problem.addGroup(std::move(group));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("--group " + text + ": " + e.what());
    }
  }
  if (withCurrent && flags.has("turnover"))
    problem.setTurnover(
        read_current_weights(problem.names(), flags.text("current")),
        flags.number("turnover"));
  problem.setL2Penalty(flags.number("l2"));
  return problem;
}

pf::EstimateOptions estimation_options(const ParsedFlags& flags) {
  return estimate_options(flags);
}

pf::SolveOptions solve_options(const ParsedFlags& flags,
                               double defaultRiskFree) {
  std::vector<std::string> names;
  for (const pf::Solver s : kSolverChoices)
    names.emplace_back(pf::solver_name(s));
  pf::SolveOptions options;
  options.solver = kSolverChoices[flags.choice("solver", names)];
  options.riskFree =
      flags.has("risk-free") ? flags.number("risk-free") : defaultRiskFree;
  return options;
}

}  // namespace kelvra::cli
