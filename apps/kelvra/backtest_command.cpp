// kelvra backtest --prices FILE --objective KIND --window W --rebalance R
// [flags] --out DIR: the rule walked through the prices beside equal
// weights, its files in DIR and its summary on stdout.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "backtest_output.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "inputs.hpp"
#include "output_files.hpp"
#include "progress_line.hpp"

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

// Named calendars are tried first, then a count of rows. run_backtest calls this once just for its
// exception, and plan_from calls it again for the value.
pf::Schedule schedule_from(const ParsedFlags& flags) {
  const std::string text = flags.text("rebalance");
  if (text == "weekly") return pf::Schedule::weekly();
  if (text == "monthly") return pf::Schedule::monthly();
  if (text == "quarterly") return pf::Schedule::quarterly();
  const std::optional<double> rows = parse_number(text).value;
  // The empty optional is tested before it is read. NaN slips past both range tests but differs
  // from its own floor, so it is refused like 2.5, and the cap of 1e9 keeps the cast within int.
  if (!rows || *rows < 1 || *rows > 1e9 || std::floor(*rows) != *rows)
    throw UsageError(
        "--rebalance needs a whole number of rows >= 1, weekly, monthly or "
        "quarterly, not '" +
        text + "'");
  return pf::Schedule::every(static_cast<int>(*rows));
}

// A finite number >= 0 of the flag.
double non_negative(const ParsedFlags& flags, const std::string& name) {
  const double value = flags.number(name);
  // The condition is stated as what must hold and then negated, so NaN is refused too.
  if (!(value >= 0 && std::isfinite(value)))
    throw UsageError("--" + name + " needs a finite number >= 0");
  return value;
}

// The model of --factor-model DIR for the prices' assets: n of them, and
// when DIR/assets.txt is there, the same names in the same order.
pf::FactorModel model_for(const std::string& dir, const pf::Table& prices) {
  pf::FactorModel model = pf::read_factor_model(dir);
  const auto n = static_cast<Eigen::Index>(prices.columns.size());
  // The count is compared even when there is no assets.txt, because the model's rows are matched
  // to the price columns by position.
  if (model.assets() != n)
    throw std::invalid_argument(
        "--factor-model " + dir + ": " + std::to_string(model.assets()) +
        " assets, the prices have " + std::to_string(n));
  const std::filesystem::path names = std::filesystem::path(dir) / "assets.txt";
  if (std::filesystem::exists(names)) {
    std::vector<std::string> listed;
    std::ifstream in(names);
    for (std::string line; std::getline(in, line);) {
      // A file with CRLF line ends leaves a carriage return on each line, which would make equal
      // names differ. Blank lines are skipped.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) listed.push_back(line);
    }
    // The comparison covers the order as well as the names: the same assets in another order would
    // give each one the loadings of its neighbour.
    if (listed != prices.columns)
      throw std::invalid_argument(names.string() +
                                  ": the assets are not the prices' columns, "
                                  "in their order");
  }
  return model;
}

// The plan of the flags on the table's assets: their constraints as
// optimize states them (μ and Σ placeholders, replaced at each date).
pf::BacktestPlan plan_from(const ParsedFlags& flags, const pf::Table& prices) {
  if (flags.has("current"))
    throw UsageError(
        "--current does not apply to backtest: it starts in cash and its "
        "turnover is counted from its own holdings");
  // The price columns set the asset order here, and the budgets are lined up with them as the
  // constraints and the factor model are.
  const pf::Objective objective =
      with_risk_budgets(flags, objective_from(flags), prices.columns);
  const auto n = static_cast<Eigen::Index>(prices.columns.size());
  // The placeholder gives the problem its asset names and dimensions, so the constraint flags can
  // be resolved before any window has been estimated.
  pf::Estimates placeholder;
  placeholder.names = prices.columns;
  placeholder.mu = Eigen::VectorXd::Zero(n);
  const bool factors = flags.has("factors");
  const bool given = flags.has("factor-model");
  if (factors && given)
    throw UsageError(
        "--factors estimates a factor model per window, --factor-model gives "
        "one: give one of them");
  // With a factor model, a diagonal placeholder in factor form: no n×n.
  if (!factors && !given) placeholder.sigma = Eigen::MatrixXd::Identity(n, n);
  // The placeholder is moved from here and must not be read again; the factor form is added to
  // inputs instead.
  RunInputs inputs{std::move(placeholder), std::nullopt};
  // With n×0 loadings and a 0×0 factor covariance only the diagonal of ones is left, which is the
  // identity again. For 2000 assets that is 2000 numbers instead of 4 million.
  if (factors || given)
    inputs.factorModel.emplace(Eigen::MatrixXd(n, 0), Eigen::MatrixXd(0, 0),
                               Eigen::VectorXd::Ones(n));
  pf::BacktestPlan plan(build_problem(flags, std::move(inputs), false),
                        objective);
  // Without --factors the plan keeps its own default, and 0 is accepted as a count.
  if (factors) plan.factors = flags.integer("factors", 0);
  if (given) plan.factorModel = model_for(flags.text("factor-model"), prices);
  // Only an estimator other than the sample covariance is refused, so naming the sample one beside
  // --factors is allowed.
  if (factors &&
      estimation_options(flags).covariance != pf::CovarianceEstimator::sample)
    throw UsageError(
        "--cov-estimator " + flags.text("cov-estimator") +
        " does not go with --factors: the factors are the principal "
        "components of the sample covariance");
  plan.solve = solve_options(flags, std::numeric_limits<double>::quiet_NaN());
  plan.estimation = estimation_options(flags);
  plan.logReturns = flags.has("log-returns");
  const pf::ReturnsOptions returns = returns_options(flags);
  plan.missing = returns.missing;
  plan.maxGap = returns.maxGap;
  plan.frequency = flags.number("frequency");
  // The lower bound of 2 is the one run_backtest uses for its early check of the same flag; the
  // two should change together.
  plan.window = flags.integer("window", 2);
  plan.rebalance = schedule_from(flags);
  plan.costBps = non_negative(flags, "cost");
  // Without --turnover the limit is left untouched, which is not the same as a limit of 0.
  if (flags.has("turnover"))
    plan.turnoverLimit = non_negative(flags, "turnover");
  plan.riskFree = flags.has("risk-free") ? flags.number("risk-free") : 0.0;
  if (flags.has("start")) plan.start = flags.text("start");
  if (flags.has("end")) plan.end = flags.text("end");
  return plan;
}

}  // namespace

int run_backtest(const ParsedFlags& flags) {
  // The output goes to the staging directory of this object and is committed near the end, so an
  // exception on the way leaves the run uncommitted.
  OutputFolder out(flags.text("out"), kBacktestFiles);
  const std::string path = flags.text("prices");
  // The usage is checked before the file is read.
  const int window = flags.integer("window", 2);
  // The schedule is discarded; the call is here for the UsageError it throws on a bad --rebalance.
  schedule_from(flags);
  ProgressLine progress;
  progress.show("reading " + path);
  const pf::Table prices = read_input_table(flags, path);
  if (prices.reversed) {
    // The progress line is cleared before anything else is written to the terminal, so the note
    // doesn't run into it.
    progress.clear();
    std::cerr << "kelvra: " << prices.file
              << ": the dates run newest first; the rows are used oldest "
                 "first\n";
  }
  const pf::BacktestPlan plan = plan_from(flags, prices);
  // W returns take W + 1 price rows, and the period after the first rebalance takes one more: a
  // window of 60 needs 62 rows, and 61 are refused. The cast comes before the addition, so a huge
  // window can't overflow int.
  if (static_cast<Eigen::Index>(window) + 2 > prices.values.rows())
    throw UsageError("--window " + std::to_string(window) +
                     " is longer than the history: " + path + " has " +
                     std::to_string(prices.values.rows()) +
                     " rows, and the first rebalance needs W returns behind "
                     "it and a period after it");
  // The callback holds progress by reference, which is sound because progress outlives this call.
  const pf::BacktestResult result = pf::run_backtest(
      prices, plan,
      [&progress](std::size_t done, std::size_t total,
                  const std::string& date) {
        progress.show("rebalance " + std::to_string(done) + "/" +
                      std::to_string(total) + " " + date);
      });
  progress.clear();
  if (result.droppedRows > 0)
    std::cerr << "kelvra: " << path << ": " << result.droppedRows
              << " rows with a missing price left out\n";
  if (result.filledRows > 0)
    std::cerr << "kelvra: " << path << ": " << result.filledRows
              << " rows with a missing price filled forward from the row "
                 "before\n";

  // The count reported is the given model's own when there is one, otherwise the plan's; plan_from
  // has refused the two flags together.
  const int factors = plan.factorModel
                          ? static_cast<int>(plan.factorModel->factors())
                          : plan.factors;
  write_backtest_files(out.staging(), result, factors);
  // A failed picture does not undo the run: the data files are committed either way, and the note
  // follows the commit because it names the final path.
  const bool drawn = plot_backtest(out.staging(), result);
  out.commit();
  if (!drawn)
    std::cerr << "kelvra: gnuplot is missing or failed: wrote "
              << out.path().string()
              << " without backtest.png and weights.png\n";
  if (flags.has("json"))
    print_backtest_json(std::cout, result, factors);
  else
    print_backtest_table(std::cout, result);

  // The failures go to stderr, so stdout holds just the table or the JSON object and can be piped.
  for (const pf::Rebalance& k : result.rebalances)
    if (k.status != pf::Status::optimal)
      std::cerr << "kelvra: rebalance " << k.date
                << " failed: " << pf::status_name(k.status) << ": " << k.message
                << '\n';
  // A run with failed rebalances has still written and printed its results; only the exit code
  // tells it apart.
  return result.strategy.failedRebalances > 0 ? kExitNoSolution : kExitOptimal;
}

}  // namespace kelvra::cli
