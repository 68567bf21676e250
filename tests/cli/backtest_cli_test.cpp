// kelvra backtest end to end: its four files and --json held against the
// library's walk on the same file, a failed date reported without stopping
// the walk (exit 1), and the refusals of bad usage or input (exit 2), each
// with the message that says which.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/risk_measures/tail_loss.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = kelvra::portfolio;

// The program and the test make the same library calls on the same file;
// 17 significant digits carry each double back exactly.
constexpr double kSameCall = 1e-12;

// A file that cannot be opened reads as empty text, so a missing output shows up in the caller's
// size checks or as a throw from summary_figure.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at every comma with no regard for quotes, so a message holding a comma comes back in
// pieces; the fields before it keep their places.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  // getline reports nothing after a trailing comma. Without this an empty last message would
  // vanish: "d,optimal,0,0," would give four fields, not five.
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

using kelvra::testing::Outcome;

// Runs `kelvra backtest ARGS` in the test's environment, or with `env` as
// the whole environment when given.
Outcome run_kelvra(const std::vector<std::string>& args,
                   const fs::path& scratch,
                   const std::vector<std::string>& env = {}) {
  kelvra::testing::ProgramRun run;
  run.args = {"backtest"};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = env;
  run.onlyEnv = !env.empty();
  return kelvra::testing::run_program(KELVRA_CLI, run, scratch);
}

// A number of summary.json's object `part` ("strategy" or "benchmark"),
// NaN for null.
double summary_figure(const std::string& json, const std::string& part,
                      const std::string& key) {
  // Plain text search that relies on no spaces around the colon and on the part being a flat
  // object: the first closing brace after it ends it, and a key found beyond that belongs to
  // another part.
  const std::size_t object = json.find("\"" + part + "\":{");
  const std::size_t at = json.find("\"" + key + "\":", object);
  if (object == std::string::npos || at == std::string::npos ||
      at > json.find('}', object))
    throw std::runtime_error("no " + part + "." + key + " in " + json);
  // Skips the key, its two quotes and the colon: for sharpe that is 6 + 3 = 9 characters. strtod
  // then stops at the comma or brace after the number.
  const char* value = json.c_str() + at + key.size() + 3;
  return std::strncmp(value, "null", 4) == 0 ? std::nan("")
                                             : std::strtod(value, nullptr);
}

// 320 business days from 2019-11-01 of four assets, the last the most
// volatile; with `crash` that one loses 60% on row 50 and gains 170% on
// row 85.
std::string price_file(const kelvra::testing::TemporaryFolder& folder,
                       bool crash) {
  const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A fixed seed and raw draws, scaled by hand below, give the same sequence with every standard
  // library; the standard distributions do not promise that.
  std::mt19937 random(5);
  double price[4] = {40, 50, 60, 70};
  std::string text = "date,A,B,C,D\n";
  // Weekdays count from Monday = 0; 2019-11-01 was a Friday, hence 4.
  int year = 2019, month = 11, day = 1, weekday = 4, row = 0;
  // Counts rows written, not days, so weekends advance the date without using up any of the 320,
  // and prices move on business days only.
  while (row < 320) {
    if (weekday < 5) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "%04d-%02d-%02d,%.17g,%.17g,%.17g,%.17g\n", year, month,
                    day, price[0], price[1], price[2], price[3]);
      text += line;
      ++row;
      // The row is already written, so this sets the next row's prices. The draw is scaled to
      // between -0.5 and 0.5, so A moves by 0.04% plus or minus 0.5% and D by 0.16% plus or minus
      // 2%.
      for (int i = 0; i < 4; ++i)
        price[i] *=
            1 + 0.0004 * (i + 1) +
            0.01 * (i + 1) *
                ((static_cast<double>(random()) + 0.5) / 4294967296.0 - 0.5);
      // row was increased above, so at 50 the drop lands in the price of row 50 counted from 0.
      // The two jumps together give 0.4 × 2.7 = 1.08, which brings D back near its old level
      // against the others.
      if (crash && row == 50) price[3] *= 0.4;
      if (crash && row == 85) price[3] *= 2.7;
    }
    weekday = (weekday + 1) % 7;
    // February is listed with 29 days and loses one when the year does not divide by 4: 29 in
    // 2020, 28 in 2021. The century rule does not matter for the years reached here.
    const int length = monthDays[month - 1] - (month == 2 && year % 4 ? 1 : 0);
    if (++day > length) {
      day = 1;
      if (++month > 12) month = 1, ++year;
    }
  }
  return folder.write(crash ? "crash.csv" : "prices.csv", text);
}

class BacktestCli : public ::testing::Test {
 protected:
  kelvra::testing::TemporaryFolder folder_{"kelvra-backtest-cli"};
};

TEST_F(BacktestCli, FilesAndJsonAreTheLibrarysWalk) {
  const std::string prices = price_file(folder_, false);
  const fs::path out = folder_.path() / "run";
  const Outcome run =
      run_kelvra({"--prices",        prices,       "--objective",  "utility",
                  "--risk-aversion", "3",          "--max-weight", "0.6",
                  "--window",        "40",         "--rebalance",  "monthly",
                  "--cost",          "15",         "--turnover",   "0.5",
                  "--risk-free",     "0.01",       "--start",      "2020-01-15",
                  "--out",           out.string(), "--json"},
                 folder_.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const pf::Table table = pf::read_table(prices);
  pf::PortfolioProblem constraints(table.columns, Eigen::VectorXd::Zero(4),
                                   Eigen::MatrixXd::Identity(4, 4));
  // --max-weight 0.6 gives only the upper bound; the lower bound of 0 is what the command must
  // assume by itself.
  constraints.setBounds(0.0, 0.6);
  pf::BacktestPlan plan(constraints, pf::Objective::utility(3));
  plan.window = 40;
  plan.rebalance = pf::Schedule::monthly();
  plan.costBps = 15;
  plan.turnoverLimit = 0.5;
  // The command has one --risk-free flag, but the plan holds the rate twice, for itself and in its
  // solve options, so both are set.
  plan.riskFree = 0.01;
  plan.solve.riskFree = 0.01;
  plan.start = "2020-01-15";
  const pf::BacktestResult want = pf::run_backtest(table, plan);

  const std::vector<std::string> returns =
      lines_of(read_file(out / "returns.csv"));
  ASSERT_EQ(returns.size(), want.returns.size() + 1);
  EXPECT_EQ(returns[0], "date,return,benchmark");
  for (std::size_t s = 0; s < want.returns.size(); ++s) {
    const std::vector<std::string> f = fields_of(returns[s + 1]);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], want.dates[s]);
    EXPECT_NEAR(std::stod(f[1]), want.returns[s], kSameCall);
    EXPECT_NEAR(std::stod(f[2]), want.benchmarkReturns[s], kSameCall);
  }

  const std::vector<std::string> weights =
      lines_of(read_file(out / "weights.csv"));
  const std::vector<std::string> rebalances =
      lines_of(read_file(out / "rebalances.csv"));
  ASSERT_EQ(weights.size(), want.rebalances.size() + 1);
  ASSERT_EQ(rebalances.size(), want.rebalances.size() + 1);
  EXPECT_EQ(weights[0], "date,A,B,C,D");
  EXPECT_EQ(rebalances[0], "date,status,turnover,cost,message");
  // Price row 42 counted from 0, 2019-12-31, already has 40 returns behind it, so it is --start
  // that moves the first month end to January; 2020-01-31 is a Friday and the month's last row.
  EXPECT_EQ(fields_of(rebalances[1])[0], "2020-01-31");
  for (std::size_t k = 0; k < want.rebalances.size(); ++k) {
    const pf::Rebalance& r = want.rebalances[k];
    const std::vector<std::string> w = fields_of(weights[k + 1]);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0], r.date);
    for (Eigen::Index i = 0; i < 4; ++i)
      EXPECT_NEAR(std::stod(w[static_cast<std::size_t>(i) + 1]), r.weights[i],
                  kSameCall);
    const std::vector<std::string> b = fields_of(rebalances[k + 1]);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[1], "optimal");
    EXPECT_NEAR(std::stod(b[2]), r.turnover, kSameCall);
    EXPECT_NEAR(std::stod(b[3]), r.cost, kSameCall);
    EXPECT_EQ(b[4], "");
  }

  const std::string summary = read_file(out / "summary.json");
  // --json prints the very bytes of summary.json, so the figures checked below hold for both.
  EXPECT_EQ(run.out, summary);
  const std::pair<const char*, const pf::BacktestSummary*> parts[] = {
      {"strategy", &want.strategy}, {"benchmark", &want.benchmark}};
  for (const auto& [part, s] : parts) {
    SCOPED_TRACE(part);
    // Counts are cast to double so one loop can compare them all. A null figure reads as NaN,
    // which EXPECT_NEAR never accepts, so each must be a number.
    const std::pair<const char*, double> figures[] = {
        {"periods", static_cast<double>(s->periods)},
        {"rebalances", static_cast<double>(s->rebalances)},
        {"failed_rebalances", static_cast<double>(s->failedRebalances)},
        {"final_wealth", s->finalWealth},
        {"annual_return", s->annualReturn},
        {"annual_volatility", s->annualVolatility},
        {"sharpe", s->sharpe},
        {"max_drawdown", s->maxDrawdown},
        {"mean_turnover", s->meanTurnover},
        {"total_cost", s->totalCost}};
    for (const auto& [key, value] : figures)
      EXPECT_NEAR(summary_figure(summary, part, key), value, kSameCall) << key;
  }
}

// A min-cvar walk carries each window's returns as its scenarios: every
// target is the minimum-CVaR portfolio of the W returns into its date,
// solved here on those rows alone (CVaR needs no μ or Σ without a target).
TEST_F(BacktestCli, MinCvarTargetsAreTheirWindowsOptimum) {
  const std::string prices = price_file(folder_, false);
  const fs::path out = folder_.path() / "cvar";
  // With 40 scenarios and alpha 0.8 the CVaR averages the worst 0.2 × 40 = 8 returns of the
  // window.
  const Outcome run =
      run_kelvra({"--prices", prices, "--objective", "min-cvar", "--alpha",
                  "0.8", "--max-weight", "0.6", "--window", "40", "--rebalance",
                  "monthly", "--out", out.string()},
                 folder_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const pf::Table returns =
      pf::returns_from_prices(pf::read_table(prices), pf::ReturnKind::simple)
          .table;
  const std::vector<std::string> weights =
      lines_of(read_file(out / "weights.csv"));
  // The header and at least five rebalances, so the loop cannot pass by checking next to nothing.
  ASSERT_GT(weights.size(), 5u);
  for (std::size_t k = 1; k < weights.size(); ++k) {
    const std::vector<std::string> w = fields_of(weights[k]);
    SCOPED_TRACE(w[0]);
    std::size_t row = 0;
    while (row < returns.rowLabels.size() && returns.rowLabels[row] != w[0])
      ++row;
    ASSERT_LT(row, returns.rowLabels.size());
    // Guards the unsigned subtraction below, which would wrap for a date with fewer than 40
    // returns. For row 41 the slice starts at 41 + 1 - 40 = 2 and takes rows 2 to 41, the date's
    // own return included.
    ASSERT_GE(row + 1, 40u);
    pf::PortfolioProblem problem(returns.columns, Eigen::VectorXd::Zero(4),
                                 Eigen::MatrixXd::Identity(4, 4));
    problem.setBounds(0.0, 0.6).setScenarios(
        returns.values.middleRows(static_cast<Eigen::Index>(row + 1 - 40), 40));
    const pf::Result want = pf::solve(problem, pf::Objective::min_cvar(0.8));
    ASSERT_EQ(want.status, pf::Status::optimal) << want.message;
    const double cvar =
        pf::tail_loss(problem.scenarios(), want.weights, 0.8).cvar;
    Eigen::VectorXd got(4);
    for (Eigen::Index i = 0; i < 4; ++i)
      got[i] = std::stod(w[static_cast<std::size_t>(i) + 1]);
    // The optimum may be a face: the program's weights need only be as good.
    EXPECT_NEAR(pf::tail_loss(problem.scenarios(), got, 0.8).cvar, cvar, 1e-12);
  }
}

// D must hold at least half. Rebalances fall on price rows 30, 60 and 90, so the 60% loss on row
// 50 comes between the first and the second. With the other assets level, a weight of 0.5 shrinks
// to 0.2 / 0.7, about 0.29, and a turnover of 0.1 cannot bring it back to 0.5. The 170% gain on
// row 85 lifts it to about 0.52, so the third can be solved again.
TEST_F(BacktestCli, AFailedDateIsListedAndTheWalkFinishes) {
  const std::string prices = price_file(folder_, true);
  const fs::path out = folder_.path() / "run";
  const Outcome run =
      run_kelvra({"--prices", prices, "--objective", "min-variance", "--group",
                  "half=0.5:1:D", "--turnover", "0.1", "--window", "30",
                  "--rebalance", "30", "--out", out.string()},
                 folder_.path());
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> rebalances =
      lines_of(read_file(out / "rebalances.csv"));
  const std::vector<std::string> weights =
      lines_of(read_file(out / "weights.csv"));
  ASSERT_GE(rebalances.size(), 4u);
  // Index 0 is the header, so 2 is the second rebalance. Only fields before the message are used,
  // since its text may hold commas.
  const std::vector<std::string> failed = fields_of(rebalances[2]);
  EXPECT_EQ(failed[1], "infeasible");
  // A failed date trades nothing, and its weights row keeps its place with four empty fields, one
  // per asset, so the two files stay aligned row by row.
  EXPECT_EQ(failed[2], "0");
  EXPECT_EQ(weights[2], failed[0] + ",,,,");
  EXPECT_EQ(fields_of(rebalances[3])[1], "optimal");
  EXPECT_NE(
      run.err.find("kelvra: rebalance " + failed[0] + " failed: infeasible: "),
      std::string::npos)
      << run.err;
  // 320 prices give 319 returns; the first 30 fill the window, which leaves 289 periods, and the
  // header makes 290 lines.
  EXPECT_EQ(lines_of(read_file(out / "returns.csv")).size(), 320u - 30u);
  // The comma after the 1 keeps a count such as 10 from matching.
  EXPECT_NE(read_file(out / "summary.json").find("\"failed_rebalances\":1,"),
            std::string::npos);
}

TEST_F(BacktestCli, WithoutGnuplotTheRestIsWrittenAndSaidSo) {
  const std::string prices = price_file(folder_, false);
  const fs::path out = folder_.path() / "run";
  // PATH is the whole environment and names a folder the test never creates, so gnuplot cannot be
  // found through it even where it is installed.
  const std::vector<std::string> environment{
      "PATH=" + (folder_.path() / "empty").string()};
  const Outcome run =
      run_kelvra({"--prices", prices, "--objective", "min-variance", "--window",
                  "40", "--rebalance", "quarterly", "--out", out.string()},
                 folder_.path(), environment);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("gnuplot is missing or failed"), std::string::npos)
      << run.err;
  for (const char* file :
       {"returns.csv", "weights.csv", "rebalances.csv", "summary.json"})
    EXPECT_TRUE(fs::exists(out / file)) << file;
  EXPECT_FALSE(fs::exists(out / "backtest.png"));
  EXPECT_FALSE(fs::exists(out / "weights.png"));
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after --prices FILE --out DIR
  const char* says;
};

TEST_F(BacktestCli, BadUsageOrInputExitsTwoSayingWhich) {
  const std::string prices = price_file(folder_, false);
  // Five rows are enough for a window of 2, so only the missing dates can make the monthly
  // schedule fail.
  const std::string undated = folder_.write(
      "undated.csv",
      "period,A,B\np1,10,20\np2,11,19\np3,12,21\np4,11,20\np5,13,22\n");
  const std::vector<RefusalCase> cases{
      {"window longer than the history",
       {"--objective", "min-variance", "--window", "400", "--rebalance", "5"},
       "--window 400 is longer than the history"},
      {"start after end",
       {"--objective", "min-variance", "--window", "20", "--rebalance", "5",
        "--start", "2020-06-01", "--end", "2020-05-01"},
       "the start 2020-06-01 is after the end 2020-05-01"},
      {"calendar without dates",
       {"--objective", "min-variance", "--window", "2", "--rebalance",
        "monthly", "--prices", undated},
       "needs dates"},
      {"a schedule that is none",
       {"--objective", "min-variance", "--window", "20", "--rebalance",
        "daily"},
       "--rebalance needs a whole number of rows >= 1, weekly, monthly or "
       "quarterly, not 'daily'"},
      {"current holdings",
       {"--objective", "min-variance", "--window", "20", "--rebalance", "5",
        "--current", prices},
       "--current does not apply to backtest"},
      {"a negative cost",
       {"--objective", "min-variance", "--window", "20", "--rebalance", "5",
        "--cost", "-1"},
       "--cost needs a finite number >= 0"},
      {"no window",
       {"--objective", "min-variance", "--rebalance", "5"},
       "--window"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    const bool ownPrices =
        std::find(c.args.begin(), c.args.end(), "--prices") != c.args.end();
    // The undated case brings its own --prices, so the usual file is not put in front of it.
    if (!ownPrices) args = {"--prices", prices};
    args.insert(args.end(), {"--out", (folder_.path() / "refused").string()});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = run_kelvra(args, folder_.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder_.path() / "refused" / "summary.json"));
  }
}

}  // namespace
