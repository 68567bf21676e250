/*
 * Turns the parsed flags into what the library works on: estimates or a factor model, the problem
 * with its constraints, and the options for reading, estimating and solving. load_inputs picks the
 * source and returns RunInputs, which build_problem consumes to make the problem before it adds
 * bounds, groups and the other limits in a fixed order. Flags that do not go together end in
 * UsageError, mostly before a file is read. When the library refuses the data, its message is
 * reworded to name the file or flag the data came from. Notes on standard error first clear the
 * progress line.
 */
#include "inputs.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/problem/sectors.hpp>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "asset_files.hpp"
#include "commands.hpp"
#include "errors.hpp"

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

// The library's reason without the name of the function that gave it
// ("PortfolioProblem::addGroup: ..."): the user called no function.
std::string reason_of(const std::exception& error) {
  constexpr const char* kNameLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_:";
  // "a::b: x" has its first ": " at 4 and its first character outside the letters, the space, at
  // 5, so it counts as named and gives "x". "p.csv: x" stays whole: the '.' at 1 comes before the
  // colon, so a file's name is not cut off.
  const std::string what = error.what();
  const std::size_t colon = what.find(": ");
  // The ':' of ": " is among the letters, so the name ends at its space.
  const bool named = colon != std::string::npos && colon > 0 &&
                     what.find_first_not_of(kNameLetters) == colon + 1;
  return named ? what.substr(colon + 2) : what;
}

// Flags that matter only when a table is read and estimated. read_given_estimates and
// read_factor_inputs refuse each of them, so a new estimation flag has to be listed here or those
// two inputs would ignore it silently.
const std::vector<std::string> kEstimationFlags{
    "log-returns", "mean",         "cov-estimator", "span",
    "frequency",   "labels",       "missing",       "max-gap",
    "max-line-mb", "max-input-mb", "factors"};

// Also the check of --span, which is why returns_table calls it before reading and drops the
// result.
pf::EstimateOptions estimate_options(const ParsedFlags& flags) {
  pf::EstimateOptions options;
  // choice gives the position of the flag's value in the list, and the cast takes that position as
  // the enumerator. The lists must therefore keep the order of the enums: ewma is 2 here but 3
  // among the covariance estimators.
  options.mean = static_cast<pf::MeanEstimator>(
      flags.choice("mean", {"arithmetic", "geometric", "ewma"}));
  options.covariance = static_cast<pf::CovarianceEstimator>(
      flags.choice("cov-estimator",
                   {"sample", "ledoit-wolf", "constant-correlation", "ewma"}));
  // One ewma estimator of the two is enough for --span to have an effect.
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
  // --mu data/mu.csv looks for data/assets.txt; --mu mu.csv has an empty parent path and looks for
  // assets.txt in the current folder.
  const std::filesystem::path beside =
      std::filesystem::path(flags.text("mu")).parent_path() / "assets.txt";
  return std::filesystem::exists(beside) ? beside.string() : "";
}

// Reached when either --mu or --cov is given, so the first check is the one that catches a missing
// half. Nothing is estimated on this path, hence the refusal of the estimation flags.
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

// Rows left out or filled for a missing value are worth a line: the
// estimates then rest on other periods than the file has.
void note_rows(ProgressLine& progress, const std::string& file,
               std::size_t rows, const std::string& what) {
  if (rows == 0) return;
  // The progress text has to go first, or the note would run into it.
  progress.clear();
  std::cerr << "kelvra: " << file << ": " << rows << " rows with a missing "
            << what << "\n";
}

// The returns of --prices or --returns, read and turned as the flags say,
// after every check of the flags.
pf::Table returns_table(const ParsedFlags& flags, ProgressLine& progress) {
  // Both callers have refused a run with neither flag, so no --prices means --returns.
  const bool prices = flags.has("prices");
  if (flags.has("assets"))
    throw UsageError(
        "--assets goes with --mu and --cov; a table names its "
        "assets in its header");
  for (const char* name : {"log-returns", "missing", "max-gap"})
    if (!prices && flags.has(name))
      throw UsageError("--" + std::string(name) + " applies to --prices");
  // This call and the next are made for their checks alone: a bad --mean, --cov-estimator, --span
  // or --frequency should fail before a long read, not after. The callers ask for the values again
  // when they estimate.
  estimate_options(flags);
  flags.number("frequency");
  const pf::ReturnsOptions returnsOptions = returns_options(flags);

  const std::string path = flags.text(prices ? "prices" : "returns");
  progress.show("reading " + path);
  pf::Table table = read_input_table(flags, path);
  const std::string file = table.file;
  if (table.reversed) {
    progress.clear();
    std::cerr << "kelvra: " << file
              << ": the dates run newest first; the rows are used oldest "
                 "first\n";
  }
  if (prices) {
    progress.show("computing returns");
    pf::Returns returns = pf::returns_from_prices(table, returnsOptions);
    note_rows(progress, file, returns.droppedRows, "price left out");
    note_rows(progress, file, returns.filledRows,
              "price filled forward from the row before");
    table = std::move(returns.table);
  }
  // Counted after the conversion, so for --prices these are periods of returns and not rows of the
  // file.
  progress.show("estimating " + std::to_string(table.columns.size()) +
                " assets from " + std::to_string(table.values.rows()) +
                " periods");
  return table;
}

// The library's refusal of a table's estimate (too few complete rows, say):
// the file's fault, in the user's words.
[[noreturn]] void refuse_table(const std::string& file,
                               const std::invalid_argument& e) {
  // A reason that already starts with the file's name is passed on as it is, so "r.csv: x" does
  // not become "r.csv: r.csv: x", while "estimate: x" becomes "r.csv: x". Being noreturn lets
  // estimate_factors_from_table end in its catch without a value.
  const std::string reason = reason_of(e);
  throw std::invalid_argument(
      reason.rfind(file + ":", 0) == 0 ? reason : file + ": " + reason);
}

pf::Estimates estimate_from_table(const ParsedFlags& flags,
                                  ProgressLine& progress) {
  const pf::Table table = returns_table(flags, progress);
  pf::Estimates estimates;
  // Only the estimate is inside the try. What returns_table throws passes through unchanged, and
  // the table is declared outside so that the catch can still name its file.
  try {
    estimates =
        pf::estimate(table, flags.number("frequency"), estimate_options(flags));
  } catch (const std::invalid_argument& e) {
    refuse_table(table.file, e);
  }
  note_rows(progress, table.file, estimates.droppedRows, "return left out");
  return estimates;
}

// --factors K on --prices or --returns: the principal-component model of
// the sample covariance, and μ as the estimation flags say.
RunInputs estimate_factors_from_table(const ParsedFlags& flags,
                                      ProgressLine& progress) {
  // load_inputs comes here on --factors alone, before load_estimates has looked at which input was
  // given, so the input is checked here.
  if (!flags.has("prices") && !flags.has("returns"))
    throw UsageError(
        "--factors applies to --prices and --returns; --mu with --cov or "
        "--factor-model are used as they are");
  // The estimator is compared after parsing, so --cov-estimator sample may be given explicitly;
  // only the others are refused.
  if (estimate_options(flags).covariance != pf::CovarianceEstimator::sample)
    throw UsageError(
        "--cov-estimator " + flags.text("cov-estimator") +
        " does not go with --factors: the factors are the principal "
        "components of the sample covariance");
  const int factors = flags.integer("factors", 0);
  const pf::Table table = returns_table(flags, progress);
  try {
    pf::FactorEstimates e = pf::estimate_factor_model(
        table, factors, flags.number("frequency"), estimate_options(flags));
    // The count is read before the next line moves the means away.
    note_rows(progress, table.file, e.means.droppedRows, "return left out");
    return {std::move(e.means), std::move(e.model)};
  } catch (const std::invalid_argument& e) {
    refuse_table(table.file, e);
  }
}

// --factor-model DIR: its model, μ from DIR/mu.csv or --mu, the names from
// --assets or the assets.txt beside the μ file read.
RunInputs read_factor_inputs(const ParsedFlags& flags) {
  // --mu is allowed here, unlike --cov: it takes the place of DIR/mu.csv and leaves the model as
  // it is.
  if (flags.has("cov"))
    throw UsageError("--factor-model replaces --cov: give one of them");
  if (flags.has("prices") || flags.has("returns"))
    throw UsageError(
        "give one input: --prices FILE, --returns FILE, --mu FILE --cov "
        "FILE, or --factor-model DIR");
  for (const std::string& name : kEstimationFlags)
    if (flags.has(name))
      throw UsageError("--" + name +
                       " applies to --prices and --returns; the model of "
                       "--factor-model is used as it is");
  const std::string dir = flags.text("factor-model");
  const std::string muFile =
      flags.has("mu") ? flags.text("mu")
                      : (std::filesystem::path(dir) / "mu.csv").string();
  // The names follow the μ file, not the model: --factor-model fm alone looks for fm/assets.txt,
  // but with --mu other/mu.csv it looks for other/assets.txt.
  const std::filesystem::path beside =
      std::filesystem::path(muFile).parent_path() / "assets.txt";
  const std::string assets = flags.has("assets") ? flags.text("assets")
                             : std::filesystem::exists(beside) ? beside.string()
                                                               : "";
  pf::FactorModel model = pf::read_factor_model(dir);
  pf::Estimates means = pf::read_mean(muFile, assets);
  // The model and μ are read separately and may come from different folders, so their sizes are
  // compared here, where the message can name both: 9 numbers for a model of 10 assets are
  // refused.
  if (means.mu.size() != model.assets())
    throw std::invalid_argument(
        muFile + " holds " + std::to_string(means.mu.size()) +
        " numbers, expected " + std::to_string(model.assets()) +
        " (as --factor-model " + dir + " has " +
        std::to_string(model.assets()) + " assets)");
  return {std::move(means), std::move(model)};
}

// One row per asset of a small CSV whose header is "asset," then `columns`;
// throws naming the file for another header, a missing value or an asset
// listed twice.
pf::Table read_asset_table(const std::string& path,
                           const std::vector<std::string>& columns) {
  pf::Table table = pf::read_table(path, pf::RowLabels::names);
  std::string header = "asset";
  for (const std::string& c : columns) header += "," + c;
  // Labels and rows must pair up one to one, because the loop below and the callers use the same r
  // for both. The exact columns let callers address values by a fixed column number.
  if (table.columns != columns ||
      table.rowLabels.size() != static_cast<std::size_t>(table.values.rows()))
    throw std::invalid_argument(path + ": the header must be " + header);
  std::set<std::string> seen;
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const std::string& asset = table.rowLabels[r];
    // insert reports false for a name already in the set. Without this check the later of two rows
    // would silently win in the callers.
    if (!seen.insert(asset).second)
      throw std::invalid_argument(path + ": asset " + asset +
                                  " is listed twice");
    // allFinite turns away infinities along with NaN, so callers get finite numbers only. How the
    // columns relate, such as lower to upper, is not looked at here.
    if (!table.values.row(static_cast<Eigen::Index>(r)).allFinite())
      throw std::invalid_argument(path + ": asset " + asset +
                                  " needs a number in every column of " +
                                  header);
  }
  return table;
}

// One look-up table and one setBounds: a file of 10^5 rows by name would
// take quadratic time asset by asset.
void apply_bounds_file(pf::PortfolioProblem& problem, const std::string& path) {
  const pf::Table table = read_asset_table(path, {"lower", "upper"});
  const std::vector<std::string>& names = problem.names();
  // The keys are views of the strings in names, which must stay unchanged as long as the map is
  // used. Looking up a row's label needs no copy of it.
  std::unordered_map<std::string_view, Eigen::Index> position;
  position.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    position.emplace(names[i], static_cast<Eigen::Index>(i));
  // Starts from the bounds the problem already has, so assets the file does not list keep them.
  // With bounds 0 and 0.4 and the single row B,0.1,0.2, only B changes.
  Eigen::VectorXd lower = problem.lower();
  Eigen::VectorXd upper = problem.upper();
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const auto it = position.find(table.rowLabels[r]);
    if (it == position.end())
      throw std::invalid_argument(path + ": no asset is named '" +
                                  table.rowLabels[r] + "'");
    const auto row = static_cast<Eigen::Index>(r);
    lower[it->second] = table.values(row, 0);
    upper[it->second] = table.values(row, 1);
  }
  problem.setBounds(lower, upper);
}

// The present holdings in the order of names, from a CSV asset,weight; assets not listed are held
// at 0. For A, B, C and the rows B,0.6 and A,0.4 it gives 0.4, 0.6, 0. A holding the input does
// not have is refused, since dropping it would leave it out of turnover and cost.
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

// The benchmark of --benchmark: CSV asset,weight, unlisted assets 0. An
// asset the input does not have is named with its line.
Eigen::VectorXd read_benchmark(const std::vector<std::string>& names,
                               const std::string& path) {
  const pf::Table table = read_asset_table(path, {"weight"});
  std::map<std::string, Eigen::Index> position;
  for (std::size_t i = 0; i < names.size(); ++i)
    position.emplace(names[i], static_cast<Eigen::Index>(i));
  Eigen::VectorXd weights =
      Eigen::VectorXd::Zero(static_cast<Eigen::Index>(names.size()));
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const auto it = position.find(table.rowLabels[r]);
    // lines is read with the same index as rowLabels, which gives the place in the file where the
    // unknown asset stands.
    if (it == position.end())
      throw std::invalid_argument(
          path + ":" + std::to_string(table.lines[r]) + ": asset " +
          table.rowLabels[r] +
          " of the benchmark is not among the input's assets");
    weights(it->second) = table.values(static_cast<Eigen::Index>(r), 0);
  }
  return weights;
}

// NAME=LOWER:UPPER:TICKER,TICKER,...
pf::Group parse_group(const std::string& text) {
  // Returns the error instead of throwing it, so that each place that finds a fault shows its own
  // throw.
  const auto malformed = [&text] {
    return UsageError("--group '" + text +
                      "' needs the form NAME=LOWER:UPPER:TICKER,TICKER,...");
  };
  const auto limit = [&text, &malformed](const std::string& number) {
    // The range is asked about first, so that a number of the right form but beyond the range gets
    // its own message and not the one about the form.
    const NumberText parsed = parse_number(number);
    if (parsed.outOfRange)
      throw UsageError("--group " + text + ": " + number + kOutOfRange);
    if (!parsed.value) throw malformed();
    return *parsed.value;
  };
  // In "tech=0.1:0.4:A,B" the '=' is at 4 and the colons at 8 and 12, so the limits are the three
  // characters from 5 and the three from 9, and the tickers start at 13.
  const std::size_t equals = text.find('=');
  // A separator not found is handed on as npos, so the one test of colon2 covers all three.
  // Searching on from npos + 1 would wrap to 0 and start again at the front of the text.
  const std::size_t colon1 =
      equals == std::string::npos ? equals : text.find(':', equals + 1);
  const std::size_t colon2 =
      colon1 == std::string::npos ? colon1 : text.find(':', colon1 + 1);
  if (colon2 == std::string::npos || equals == 0) throw malformed();
  pf::Group group{text.substr(0, equals),
                  {},
                  limit(text.substr(equals + 1, colon1 - equals - 1)),
                  limit(text.substr(colon1 + 1, colon2 - colon1 - 1))};
  // The added comma closes the last ticker, so the loop needs no special case at the end: "A,B"
  // gives A and B. An empty list, "A," and "A,,B" each leave an empty piece, which is refused.
  const std::string tickers = text.substr(colon2 + 1) + ",";
  for (std::size_t begin = 0, end;
       (end = tickers.find(',', begin)) != std::string::npos; begin = end + 1) {
    if (end == begin) throw malformed();
    group.assets.push_back(tickers.substr(begin, end - begin));
  }
  return group;
}

// A fault the library finds in the estimates, said of the file it is in:
// "--cov FILE: the covariance ..." or "FILE: the covariance estimated from
// it ...".
std::string estimates_fault(const ParsedFlags& flags,
                            const std::string& reason) {
  // reason must have been through reason_of, or the function's name would hide the word it starts
  // with. rfind with position 0 tests only the start of the text.
  const bool covariance = reason.rfind("sigma", 0) == 0;
  const bool mean = reason.rfind("mu ", 0) == 0;
  const std::string subject = covariance ? "the covariance"
                              : mean     ? "the expected return"
                                         : "";
  // Keeps what follows the library's word, space included. "sigma is not symmetric" becomes "--cov
  // c.csv: the covariance is not symmetric", or for a table "p.csv: the covariance estimated from
  // it is not symmetric".
  const std::string rest = covariance ? reason.substr(5)
                           : mean     ? reason.substr(2)
                                      : ": " + reason;
  // Given files are named by their flags; a reason that starts with neither word names both flags,
  // since it could lie in either file.
  if (flags.has("cov")) {
    const std::string where = covariance ? "--cov " + flags.text("cov")
                              : mean     ? "--mu " + flags.text("mu")
                                         : "--mu " + flags.text("mu") +
                                           " with --cov " + flags.text("cov");
    return where + ": " + (subject.empty() ? reason : subject + rest);
  }
  const std::string path =
      flags.text(flags.has("prices") ? "prices" : "returns");
  return path + ": " + (subject.empty() ? "the estimates from it" : subject) +
         (subject.empty() ? rest : " estimated from it" + rest);
}

// The problem on the estimates, its refusal said of the input they came from.
pf::PortfolioProblem problem_of(const ParsedFlags& flags, RunInputs inputs) {
  // The parts are moved out of inputs into the problem, so after a refusal the messages are built
  // from the flags alone.
  pf::Estimates& estimates = inputs.estimates;
  if (inputs.factorModel) {
    try {
      return pf::PortfolioProblem(std::move(estimates.names),
                                  std::move(estimates.mu),
                                  std::move(*inputs.factorModel));
    } catch (const std::invalid_argument& e) {
      // A factor model has two possible sources, the folder of --factor-model or a table with
      // --factors, and the message names the one that was used.
      const std::string input =
          flags.has("factor-model")
              ? "--factor-model " + flags.text("factor-model")
              : flags.text(flags.has("prices") ? "prices" : "returns");
      throw std::invalid_argument(input + ": " + reason_of(e));
    }
  }
  try {
    return pf::PortfolioProblem(std::move(estimates.names),
                                std::move(estimates.mu),
                                std::move(estimates.sigma));
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(estimates_fault(flags, reason_of(e)));
  }
}

// The groups of --sectors and --sector-limits; a name a --group took too
// is said of the limits file.
void add_sectors(const ParsedFlags& flags, pf::PortfolioProblem& problem) {
  if (!flags.has("sectors") || !flags.has("sector-limits"))
    throw UsageError("--sectors and --sector-limits go together");
  const std::string limits = flags.text("sector-limits");
  // Outside the try, so what read_sectors throws keeps its own wording; only a refusal by
  // addGroups is put down to the limits file.
  std::vector<pf::Group> groups =
      pf::read_sectors(flags.text("sectors"), limits, problem.names());
  try {
    problem.addGroups(std::move(groups));
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(limits + ": " + reason_of(e));
  }
}

// The search behind --max-assets and --min-position runs on the engine.
void check_search_flags(const ParsedFlags& flags) {
  // With both flags given the message names --max-assets. With neither, nullptr lets every solver
  // through.
  const char* flag = flags.has("max-assets")     ? "--max-assets"
                     : flags.has("min-position") ? "--min-position"
                                                 : nullptr;
  if (!flag) return;
  const std::string solver = flags.text("solver");
  if (solver != "auto" && solver != "dense-qp")
    throw UsageError(std::string(flag) +
                     " is searched on the engine: --solver auto or dense-qp, "
                     "not " +
                     solver);
}

}  // namespace

pf::Estimates load_estimates(const ParsedFlags& flags, ProgressLine& progress) {
  // --mu and --cov count as one input even when only one is there: --mu alone gives 1 and goes on
  // to read_given_estimates, which asks for the other. --prices with --cov gives 2 and is refused
  // here.
  const int inputs = int{flags.has("prices")} + int{flags.has("returns")} +
                     int{flags.has("mu") || flags.has("cov")};
  if (inputs != 1)
    throw UsageError(
        "give one input: --prices FILE, --returns FILE, or "
        "--mu FILE --cov FILE");
  if (flags.has("mu") || flags.has("cov")) return read_given_estimates(flags);
  return estimate_from_table(flags, progress);
}

RunInputs load_inputs(const ParsedFlags& flags, ProgressLine& progress) {
  // --factor-model is looked at before --factors, so giving both ends in the refusal in
  // read_factor_inputs. An empty factorModel in the result means a dense covariance.
  if (flags.has("factor-model")) return read_factor_inputs(flags);
  if (flags.has("factors")) return estimate_factors_from_table(flags, progress);
  return {load_estimates(flags, progress), std::nullopt};
}

// For callers that hold plain estimates: the empty factor model sends problem_of down its dense
// path.
pf::PortfolioProblem build_problem(const ParsedFlags& flags,
                                   pf::Estimates estimates, bool withCurrent) {
  return build_problem(flags, RunInputs{std::move(estimates), std::nullopt},
                       withCurrent);
}

pf::PortfolioProblem build_problem(const ParsedFlags& flags, RunInputs inputs,
                                   bool withCurrent) {
  // With withCurrent false, --current, --turnover and --cost are neither checked nor applied here.
  // Otherwise --current must come with at least one of the other two, and each of them needs it.
  const bool tradesCounted =
      withCurrent && (flags.has("turnover") || flags.has("cost"));
  if (withCurrent && flags.has("current") && !tradesCounted)
    throw UsageError("--current needs --turnover or --cost");
  if (tradesCounted && !flags.has("current"))
    throw UsageError(
        std::string(flags.has("turnover") ? "--turnover" : "--cost") +
        " needs --current");
  if (flags.has("max-tracking-error") && !flags.has("benchmark"))
    throw UsageError("--max-tracking-error needs --benchmark");
  check_search_flags(flags);
  // The flags' own checks leave the library nothing to refuse in the bounds,
  // budget, turnover limit and penalty.
  Eigen::MatrixXd scenarios = std::move(inputs.estimates.returns);
  // Gives inputs away, which is why the returns were taken out of it just above; they go back into
  // the problem further down as its scenarios.
  pf::PortfolioProblem problem = problem_of(flags, std::move(inputs));
  // One pair of bounds for all assets first, then the rows of the file on top. In the other order
  // this call would overwrite the file's bounds.
  problem.setBounds(flags.number("min-weight"), flags.number("max-weight"));
  if (flags.has("bounds")) apply_bounds_file(problem, flags.text("bounds"));
  problem.setBudget(flags.number("budget"));
  // Tickers are looked up here so that an unknown one is reported with the whole --group text it
  // came from.
  const std::set<std::string> tickers(problem.names().begin(),
                                      problem.names().end());
  for (const std::string& text : flags.all("group")) {
    pf::Group group = parse_group(text);
    for (const std::string& asset : group.assets)
      if (tickers.count(asset) == 0)
        throw UsageError("--group " + text + ": unknown ticker " + asset);
    // A refused group is a UsageError, because its fault lies in the flag's own text and not in a
    // file.
    try {
      problem.addGroup(std::move(group));
    } catch (const std::invalid_argument& e) {
      throw UsageError("--group " + text + ": " + reason_of(e));
    }
  }
  // After the --group loop, so that a name used by both is found while the sectors are added and
  // is reported for the limits file.
  if (flags.has("sectors") || flags.has("sector-limits"))
    add_sectors(flags, problem);
  if (withCurrent && flags.has("turnover"))
    problem.setTurnover(
        read_current_weights(problem.names(), flags.text("current")),
        flags.number("turnover"));
  problem.setL2Penalty(flags.number("l2"));
  // Separate from the turnover limit: both flags may be given, and each setter then gets its own
  // vector read from the same file.
  if (withCurrent && flags.has("cost"))
    problem.setTransactionCost(
        read_current_weights(problem.names(), flags.text("current")),
        flags.number("cost"));
  if (flags.has("max-leverage"))
    problem.setMaxLeverage(flags.number("max-leverage"));
  if (flags.has("benchmark"))
    problem.setBenchmark(
        read_benchmark(problem.names(), flags.text("benchmark")));
  if (flags.has("max-tracking-error"))
    problem.setMaxTrackingError(flags.number("max-tracking-error"));
  // The returns the estimates came from: min-cvar's scenarios.
  if (scenarios.rows() > 0) problem.setScenarios(std::move(scenarios));
  if (flags.has("max-assets"))
    problem.setMaxAssets(
        flags.integer("max-assets", 0, std::numeric_limits<int>::max()));
  if (flags.has("min-position"))
    problem.setMinPosition(flags.number("min-position"));
  return problem;
}

// Opens the file-local estimate_options to other files, so that they apply the same check of
// --span.
pf::EstimateOptions estimation_options(const ParsedFlags& flags) {
  return estimate_options(flags);
}

// A step of its own because the budgets need the assets' names, which the flags alone do not give.
// Without --risk-budget the objective comes back unchanged.
pf::Objective with_risk_budgets(const ParsedFlags& flags,
                                pf::Objective objective,
                                const std::vector<std::string>& names) {
  if (flags.has("risk-budget"))
    objective.riskBudgets = read_risk_budgets(flags.text("risk-budget"), names);
  return objective;
}

pf::SolveOptions solve_options(const ParsedFlags& flags,
                               double defaultRiskFree) {
  // Built in the order of kSolverChoices, so that the position choice returns can index that same
  // vector.
  std::vector<std::string> names;
  for (const pf::Solver s : kSolverChoices)
    names.emplace_back(pf::solver_name(s));
  pf::SolveOptions options;
  options.solver = kSolverChoices[flags.choice("solver", names)];
  // The caller decides what a missing --risk-free means; run_frontier passes NaN and later tests
  // for it with isfinite.
  options.riskFree =
      flags.has("risk-free") ? flags.number("risk-free") : defaultRiskFree;
  // The two limits are set only when given, which leaves the defaults of SolveOptions in place
  // otherwise.
  if (flags.has("time-limit")) options.timeLimit = flags.number("time-limit");
  if (flags.has("node-limit"))
    options.nodeLimit =
        flags.integer("node-limit", 1, std::numeric_limits<int>::max());
  return options;
}

// The table of --prices or --returns, read as --labels and the limits say;
// the library's message gets the flag that helps.
pf::Table read_input_table(const ParsedFlags& flags, const std::string& path) {
  constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
  // Up to a line of 4 GiB and a file of 1 TiB: past any memory here.
  constexpr int kMostLineMb = 4096;
  constexpr int kMostInputMb = 1 << 20;
  pf::InputLimits limits;
  // Widened before multiplying, since integer's result is held to at most 4096 and 4096 times 2^20
  // is 4294967296, one more than 32 bits can hold.
  limits.lineBytes =
      static_cast<std::size_t>(flags.integer("max-line-mb", 1, kMostLineMb)) *
      mebibyte;
  limits.fileBytes = static_cast<std::uint64_t>(
                         flags.integer("max-input-mb", 1, kMostInputMb)) *
                     mebibyte;
  const pf::RowLabels labels =
      flags.choice("labels", {"first-column", "none"}) == 0
          ? pf::RowLabels::first_column
          : pf::RowLabels::none;
  try {
    return pf::read_table(path, labels, limits);
  } catch (const pf::TableError& e) {
    // The first three faults become a runtime_error that adds the flag to try; a fault in the
    // content has no such flag and leaves the switch.
    switch (e.fault()) {
      case pf::TableFault::unlabelled_numbers:
        throw std::runtime_error(std::string(e.what()) +
                                 " A file without a label column needs "
                                 "--labels none.");
      case pf::TableFault::line_too_long:
        throw std::runtime_error(std::string(e.what()) +
                                 "; --max-line-mb raises it");
      case pf::TableFault::too_large_file:
        throw std::runtime_error(std::string(e.what()) +
                                 "; --max-input-mb raises it");
      case pf::TableFault::content:
        break;
    }
    // A bare throw passes on the same TableError with its type and message intact.
    throw;
  }
}

// How --prices become returns: the kind and the handling of missing prices.
pf::ReturnsOptions returns_options(const ParsedFlags& flags) {
  pf::ReturnsOptions options;
  options.kind = flags.has("log-returns") ? pf::ReturnKind::logarithmic
                                          : pf::ReturnKind::simple;
  // The position in this list becomes the enumerator, so drop and ffill must stay in the enum's
  // order.
  options.missing = static_cast<pf::MissingPrices>(
      flags.choice("missing", {"drop", "ffill"}));
  if (flags.has("max-gap") &&
      options.missing != pf::MissingPrices::fill_forward)
    throw UsageError("--max-gap applies to --missing ffill");
  // The lower limit of 0 keeps the cast from turning a negative number into a huge gap.
  options.maxGap = static_cast<std::size_t>(flags.integer("max-gap", 0));
  return options;
}

}  // namespace kelvra::cli
