// kelvra optimize with --max-assets and --min-position: the search's answer
// against the library's, the bound, gap and nodes of --json, and a search
// stopped by a limit, which writes its best portfolio and exits 1.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace pf = kelvra::portfolio;
namespace fs = std::filesystem;

// KELVRA_DATA_DIR is a macro holding a string literal, so the path is joined to it at compile
// time. The tests below count on this table having 30 assets.
const std::string kPrices = KELVRA_DATA_DIR "/DowJones30/prices.csv";

// The number after "key": in the program's one-line JSON; NaN for null.
double json_number(const std::string& json, const std::string& key) {
  // The search text is the key with two quotes and a colon, which is why the value starts
  // key.size() + 3 after the match: for gap, the six characters "gap": are skipped.
  const std::size_t at = json.find("\"" + key + "\":");
  // ADD_FAILURE records the failure and carries on. An ASSERT would not compile here, as it
  // returns nothing from a function that must return a double, so the same test is repeated to
  // leave with NaN.
  if (at == std::string::npos) ADD_FAILURE() << key << " not in " << json;
  if (at == std::string::npos) return std::nan("");
  const char* value = json.c_str() + at + key.size() + 3;
  // This must come before strtod, which converts nothing in null and returns 0; a missing bound
  // would then read as a bound of zero.
  if (std::string(value, 4) == "null") return std::nan("");
  return std::strtod(value, nullptr);
}

// Returns the characters up to the next quote without undoing escapes, which is enough for plain
// words such as a status. A key that is absent, or whose value is not a string, gives an empty
// text.
std::string json_text(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 4;
  return json.substr(from, json.find('"', from) - from);
}

// The sample's problem as the program states it from --prices: simple
// returns, annualised over 252 periods.
pf::PortfolioProblem sample_problem() {
  const pf::Estimates e = pf::estimate(
      pf::returns_from_prices(pf::read_table(kPrices), pf::ReturnKind::simple)
          .table,
      252);
  return pf::PortfolioProblem(e.names, e.mu, e.sigma);
}

class CliSelection : public ::testing::Test {
 protected:
  // Runs optimize for minimum variance with at most 6 names of at least 0.05 each. The common
  // flags go in front because the subcommand has to be the first argument; what a test passes
  // follows them.
  kelvra::testing::Outcome kelvra(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"optimize", "--prices", kPrices, "--objective", "min-variance",
                 "--max-assets", "6", "--min-position", "0.05"});
    kelvra::testing::ProgramRun run;
    run.args = args;
    return kelvra::testing::run_program(KELVRA_CLI, run, scratch_);
  }

  // Members are initialised in the order they are declared, so the folder must stay above
  // scratch_, which takes its path.
  kelvra::testing::TemporaryFolder folder_{"kelvra-selection"};
  const fs::path scratch_ = folder_.path();
};

TEST_F(CliSelection, JsonGivesTheProvenOptimumWithBoundGapAndNodes) {
  const kelvra::testing::Outcome run = kelvra({"--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json_text(run.out, "status"), "optimal");
  pf::PortfolioProblem problem = sample_problem();
  problem.setMaxAssets(6).setMinPosition(0.05);
  const pf::Result library = pf::solve(problem, pf::Objective::min_variance());
  ASSERT_EQ(library.status, pf::Status::optimal);
  // The same calls in two processes: the same search, to the last digits.
  const double objective = json_number(run.out, "objective");
  // The tolerance is scaled by the objective, a variance far below 1, so that it stays a relative
  // one.
  EXPECT_NEAR(objective, library.objective, 1e-12 * library.objective);
  // In a minimisation the bound lies below the best value found, and a proven optimum leaves a
  // relative gap of at most 1e-6 between them.
  EXPECT_LE(json_number(run.out, "bound"), objective);
  EXPECT_LE(json_number(run.out, "gap"), 1e-6);
  // Equal node counts need a search that branches in the same order in both processes, so a choice
  // depending on time or on addresses would break this line.
  EXPECT_EQ(json_number(run.out, "nodes"), static_cast<double>(library.nodes));
  int held = 0;
  for (std::size_t i = 0; i < library.names.size(); ++i) {
    const double w = json_number(run.out, library.names[i]);
    // The comparison with zero is exact on purpose. A name left out must be printed as 0; a
    // residue such as 1e-12 would count as held and then fail the 0.05 floor.
    if (w == 0) continue;
    ++held;
    EXPECT_GE(w, 0.05 - 1e-8) << library.names[i];
  }
  EXPECT_LE(held, 6);
}

TEST_F(CliSelection, APlainSolveHasNoBoundGapOrNodes) {
  // The fixture's helper is not used because it adds --max-assets and --min-position, and those
  // are what turn the solve into a search.
  kelvra::testing::ProgramRun run;
  run.args = {"optimize",    "--prices",     kPrices,
              "--objective", "min-variance", "--json"};
  const kelvra::testing::Outcome out =
      kelvra::testing::run_program(KELVRA_CLI, run, scratch_);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.out.find("\"bound\":null,\"gap\":null,\"nodes\":0"),
            std::string::npos)
      << out.out;
}

TEST_F(CliSelection, ANodeLimitWritesTheBestPortfolioAndExitsOne) {
  const fs::path weights = scratch_ / "weights.csv";
  // Three nodes are too few to close the gap on this problem, so the run stops with a portfolio in
  // hand but no proof that it is the best.
  const kelvra::testing::Outcome run =
      kelvra({"--node-limit", "3", "--out", weights.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("node_limit"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("gap"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("status           node_limit"), std::string::npos)
      << run.out;
  std::ifstream in(weights);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "asset,weight");
  double total = 0;
  int rows = 0;
  while (std::getline(in, line)) {
    // The weight starts one past the comma. The rows have to be read in full because names with
    // weight 0 are written too, which gives the 30 rows expected below.
    total += std::strtod(line.c_str() + line.find(',') + 1, nullptr);
    ++rows;
  }
  EXPECT_EQ(rows, 30);
  EXPECT_NEAR(total, 1.0, 1e-8);
}

TEST_F(CliSelection, AStoppedSearchInJsonKeepsItsStatusAndGap) {
  const kelvra::testing::Outcome run = kelvra({"--node-limit", "3", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(json_text(run.out, "status"), "node_limit");
  const double objective = json_number(run.out, "objective");
  const double bound = json_number(run.out, "bound");
  // Strictly below: if three nodes were enough to finish, bound and objective would meet and the
  // test would no longer exercise a stopped search.
  EXPECT_LT(bound, objective);
  // The gap is relative to the objective: with an objective of 0.020 and a bound of 0.018 it is
  // 0.002 / 0.020 = 0.1.
  EXPECT_NEAR(json_number(run.out, "gap"), (objective - bound) / objective,
              1e-9);
}

// A quadratic cap beside the names' limit: a target volatility, and a
// tracking-error cap on minimum variance, each the library's answer with
// the cap met and at most K names.
TEST_F(CliSelection, ACapBesideTheNamesLimitGivesTheLibrarysAnswer) {
  const std::string current = KELVRA_CLI_FIXTURES "/current.csv";
  // Each case states one problem twice, as flags for the program and as an objective for the
  // library. With tracking set, the benchmark and its cap are added to the library's problem as
  // well.
  struct CapCase {
    const char* name;
    std::vector<std::string> args;
    pf::Objective objective;
    bool tracking;
  };
  const std::vector<CapCase> cases{
      {"target volatility",
       {"--objective", "target-volatility", "--target", "0.15"},
       pf::Objective::target_volatility(0.15),
       false},
      {"tracking-error cap",
       {"--objective", "min-variance", "--benchmark", current,
        "--max-tracking-error", "0.05"},
       pf::Objective::min_variance(),
       true},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    kelvra::testing::ProgramRun run;
    run.args = {"optimize", "--prices",       kPrices, "--max-assets",
                "6",        "--min-position", "0.05",  "--json"};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    const kelvra::testing::Outcome out =
        kelvra::testing::run_program(KELVRA_CLI, run, scratch_);
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(json_text(out.out, "status"), "optimal");
    pf::PortfolioProblem problem = sample_problem();
    problem.setMaxAssets(6).setMinPosition(0.05);
    if (c.tracking) {
      // The benchmark is rebuilt by hand, a quarter in each of four names and zero elsewhere. It
      // has to agree with current.csv, which the program reads, or the two sides solve different
      // problems.
      Eigen::VectorXd b = Eigen::VectorXd::Zero(problem.size());
      for (std::size_t i = 0; i < problem.names().size(); ++i)
        for (const char* name : {"KO", "MSFT", "IBM", "WMT"})
          if (problem.names()[i] == name)
            b[static_cast<Eigen::Index>(i)] = 0.25;
      problem.setBenchmark(b).setMaxTrackingError(0.05);
    }
    const pf::Result library = pf::solve(problem, c.objective);
    ASSERT_EQ(library.status, pf::Status::optimal) << library.message;
    EXPECT_NEAR(json_number(out.out, "objective"), library.objective,
                1e-9 * std::abs(library.objective));
    const double measured = c.tracking ? json_number(out.out, "tracking_error")
                                       : json_number(out.out, "volatility");
    // Near, and not merely below: both caps bind at the optimum, so the measured figure lands on
    // 0.15 or 0.05 itself.
    EXPECT_NEAR(measured, c.tracking ? 0.05 : 0.15, 1e-8);
    int held = 0;
    for (const std::string& name : library.names)
      held += json_number(out.out, name) != 0;
    EXPECT_LE(held, 6);
  }
}

// frontier takes the constraints too (and has no --objective to check).
TEST_F(CliSelection, AFrontierKeepsTheNamesLimitAtEveryPoint) {
  kelvra::testing::ProgramRun run;
  const fs::path out = scratch_ / "frontier";
  run.args = {"frontier", "--prices",     kPrices,     "--points",
              "3",        "--max-assets", "5",         "--min-position",
              "0.05",     "--out",        out.string()};
  const kelvra::testing::Outcome done =
      kelvra::testing::run_program(KELVRA_CLI, run, scratch_);
  ASSERT_EQ(done.status, 0) << done.err;
  std::ifstream in(out / "frontier.csv");
  std::string line;
  std::getline(in, line);  // expected_return,volatility,sharpe,status,names
  int points = 0;
  while (std::getline(in, line)) {
    ++points;
    std::stringstream cells(line);
    std::string cell;
    int column = 0, held = 0;
    while (std::getline(cells, cell, ',')) {
      if (column == 3) {
        EXPECT_EQ(cell, "optimal");
      }
      // The increment sits in the test so that it also happens on the way to continue. Columns 0
      // to 3 are the figures and the status; from column 4 on each cell is a weight.
      if (column++ < 4) continue;
      const double w = std::strtod(cell.c_str(), nullptr);
      if (w == 0) continue;
      ++held;
      EXPECT_GE(w, 0.05 - 1e-8);
    }
    EXPECT_LE(held, 5);
  }
  // The count guards the loop above, which would pass without checking anything if the file held
  // just its header.
  EXPECT_EQ(points, 3);
}

}  // namespace
