// kelvra optimize with transaction costs, a leverage limit and a benchmark:
// the figures --json reports, recomputed from its weights, and the exit
// statuses and messages of the flags misused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

// KELVRA_DATA_DIR has to expand to a string literal, because the two parts are joined by literal
// concatenation.
const std::string kPrices = KELVRA_DATA_DIR "/DowJones30/prices.csv";
const std::string kCurrent = KELVRA_CLI_FIXTURES "/current.csv";
// The holdings of current.csv: a quarter each in four of the thirty.
const std::map<std::string, double> kHeld{
    {"KO", 0.25}, {"MSFT", 0.25}, {"IBM", 0.25}, {"WMT", 0.25}};

// GoogleTest builds a new fixture for each test, so folder_ is constructed anew every time; the
// input files and the program's runs share it.
class CliCostsTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    return folder_.write(name, text);
  }
  // The arguments are taken by value and moved on, so a caller that passes a named vector keeps
  // its own copy and can extend it for a second run, as the searching-objectives test does.
  kelvra::testing::Outcome run(std::vector<std::string> args) {
    kelvra::testing::ProgramRun r;
    r.args = std::move(args);
    return kelvra::testing::run_program(KELVRA_CLI, r, scratch_);
  }

  kelvra::testing::TemporaryFolder folder_{"kelvra-cli-costs"};
  // Members are initialised in declaration order, so this has to stay below folder_, whose path it
  // copies.
  const fs::path scratch_ = folder_.path();
};

// An asset missing from kHeld counts as held at zero, so buying it from nothing is a trade of its
// full weight.
double held(const std::string& asset) {
  const auto it = kHeld.find(asset);
  return it == kHeld.end() ? 0.0 : it->second;
}

TEST_F(CliCostsTest, JsonGivesTheCostAndTrackingErrorOfItsWeights) {
  const kelvra::testing::Outcome out =
      run({"optimize", "--prices", kPrices, "--objective", "utility",
           "--risk-aversion", "3", "--cost", "0.01", "--current", kCurrent,
           "--benchmark", kCurrent, "--max-leverage", "1.3", "--min-weight",
           "-0.1", "--json"});
  ASSERT_EQ(out.status, 0) << out.err;
  const nlohmann::json json = nlohmann::json::parse(out.out);
  // A weight going from 0.25 to 0.10 adds 0.15 to traded, which costs 0.0015 at the rate 0.01; a
  // short of -0.1 adds 0.1 to gross. The loop sees only the assets listed in the JSON, so a sold
  // holding has to be listed too or its trade is missed.
  double traded = 0, gross = 0;
  for (const auto& [asset, weight] : json["weights"].items()) {
    traded += std::abs(weight.get<double>() - held(asset));
    gross += std::abs(weight.get<double>());
  }
  EXPECT_NEAR(json["cost"].get<double>(), 0.01 * traded, 1e-12);
  EXPECT_LE(gross, 1.3 + 1e-8);
  // The tracking error is zero at the benchmark itself, so a positive figure shows that the
  // weights have left it.
  EXPECT_GT(json["tracking_error"].get<double>(), 0);

  const kelvra::testing::Outcome plain =
      run({"optimize", "--prices", kPrices, "--objective", "min-variance",
           "--json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The parsed object is const, so operator[] cannot add a missing key: both keys must be present.
  // Without the flags, cost is the number 0 while tracking_error is null, not 0.
  const nlohmann::json none = nlohmann::json::parse(plain.out);
  EXPECT_EQ(none["cost"].get<double>(), 0.0);
  EXPECT_TRUE(none["tracking_error"].is_null());
}

TEST_F(CliCostsTest, TrackingErrorCapHoldsAndItsMinimumFollowsTheBenchmark) {
  const kelvra::testing::Outcome capped =
      run({"optimize", "--prices", kPrices, "--objective", "utility",
           "--benchmark", kCurrent, "--max-tracking-error", "0.05", "--json"});
  ASSERT_EQ(capped.status, 0) << capped.err;
  // The slack is relative, 5e-11 on a cap of 0.05, leaving room for rounding only.
  EXPECT_LE(nlohmann::json::parse(capped.out)["tracking_error"].get<double>(),
            0.05 * (1 + 1e-9));
  // The benchmark is long-only and fully invested: it is its own minimum.
  const kelvra::testing::Outcome least =
      run({"optimize", "--prices", kPrices, "--objective", "min-tracking-error",
           "--benchmark", kCurrent, "--json"});
  ASSERT_EQ(least.status, 0) << least.err;
  const nlohmann::json json = nlohmann::json::parse(least.out);
  // Assets outside the benchmark are compared with 0, so the loop checks that nothing else was
  // bought as well as the four quarters.
  for (const auto& [asset, weight] : json["weights"].items())
    EXPECT_NEAR(weight.get<double>(), held(asset), 1e-6) << asset;
}

// Each objective that searches for its own cap holds the tracking-error cap
// too: the uncapped answer is outside it, the capped one on it, and what is
// maximised can only fall.
TEST_F(CliCostsTest, TrackingErrorCapHoldsUnderTheSearchingObjectives) {
  // Element 1 of each row is the objective's name, used as the trace text, and measures is indexed
  // alongside: both lists must keep the same order and length.
  const std::vector<std::vector<std::string>> objectives{
      {"--objective", "max-sharpe"},
      {"--objective", "max-diversification"},
      {"--objective", "target-volatility", "--target", "0.2"}};
  const char* const measures[] = {"sharpe", "diversification_ratio",
                                  "expected_return"};
  constexpr double kCap = 0.05;
  for (std::size_t k = 0; k < objectives.size(); ++k) {
    SCOPED_TRACE(objectives[k][1]);
    std::vector<std::string> args{"optimize",    "--prices", kPrices,
                                  "--benchmark", kCurrent,   "--json"};
    args.insert(args.end(), objectives[k].begin(), objectives[k].end());
    // The uncapped run comes first because the cap is appended to the same args afterwards; the
    // two runs therefore differ in that one flag.
    const kelvra::testing::Outcome free = run(args);
    ASSERT_EQ(free.status, 0) << free.err;
    // std::to_string writes six decimals, so 0.05 becomes 0.050000; a kCap needing more digits
    // would reach the program rounded.
    args.insert(args.end(), {"--max-tracking-error", std::to_string(kCap)});
    const kelvra::testing::Outcome capped = run(args);
    ASSERT_EQ(capped.status, 0) << capped.err;
    const nlohmann::json before = nlohmann::json::parse(free.out);
    const nlohmann::json after = nlohmann::json::parse(capped.out);
    // If the uncapped answer were already inside the cap, the cap would not bind and the equality
    // on the next line could not be expected.
    EXPECT_GT(before["tracking_error"].get<double>(), kCap);
    EXPECT_NEAR(after["tracking_error"].get<double>(), kCap, kCap * 1e-8);
    // The cap shrinks the feasible set, so the maximum cannot rise. Multiplying by 1 + 1e-9
    // loosens the bound only for a positive measure.
    EXPECT_LE(after[measures[k]].get<double>(),
              before[measures[k]].get<double>() * (1 + 1e-9));
  }
}

// Status 2 goes with misused flags or unreadable inputs, status 1 with well-formed problems that
// have no solution. Each string in inMessage must occur in stderr, in any order.
struct FailureRow {
  const char* name;
  std::vector<std::string> flags;  // after optimize --prices P
  int status;
  std::vector<std::string> inMessage;
};

TEST_F(CliCostsTest, MisusedFlagsExitWithTheirMessages) {
  const std::string unknown =
      file("unknown.csv", "asset,weight\nKO,0.5\nNOPE,0.5\n");
  const std::string notNumber = file("bad.csv", "asset,weight\nKO,abc\n");
  // The infeasible rows are so by arithmetic: weights summing to 1 have gross exposure of at least
  // 1, above 0.5. With --max-weight 0.1 the budget can still be met, but no holding can reach the
  // benchmark's 0.25.
  const std::vector<FailureRow> rows{
      {"cost without current",
       {"--objective", "min-variance", "--cost", "0.01"},
       2,
       {"--cost needs --current"}},
      {"current alone",
       {"--objective", "min-variance", "--current", kCurrent},
       2,
       {"--current needs --turnover or --cost"}},
      {"negative cost",
       {"--objective", "min-variance", "--cost", "-1", "--current", kCurrent},
       2,
       {"--cost"}},
      {"negative leverage",
       {"--objective", "min-variance", "--max-leverage", "-1"},
       2,
       {"--max-leverage"}},
      {"leverage below the budget",
       {"--objective", "min-variance", "--max-leverage", "0.5"},
       1,
       {"infeasible", "leverage limit 0.5"}},
      {"min tracking error without benchmark",
       {"--objective", "min-tracking-error"},
       2,
       {"--objective min-tracking-error needs --benchmark"}},
      {"cap without benchmark",
       {"--objective", "min-variance", "--max-tracking-error", "0.05"},
       2,
       {"--max-tracking-error needs --benchmark"}},
      {"zero cap",
       {"--objective", "min-variance", "--benchmark", kCurrent,
        "--max-tracking-error", "0"},
       2,
       {"--max-tracking-error"}},
      {"benchmark asset unknown",
       {"--objective", "min-variance", "--benchmark", unknown},
       2,
       {unknown + ":3:", "NOPE"}},
      {"benchmark weight not a number",
       {"--objective", "min-variance", "--benchmark", notNumber},
       2,
       {notNumber + ":2:"}},
      {"target volatility below the least within the cap",
       {"--objective", "target-volatility", "--target", "0.01", "--benchmark",
        kCurrent, "--max-tracking-error", "0.05"},
       1,
       {"infeasible", "target volatility 0.01", "and the tracking-error cap"}},
      {"cap below the least tracking error",
       {"--objective", "min-variance", "--benchmark", kCurrent, "--max-weight",
        "0.1", "--max-tracking-error", "1e-4"},
       1,
       {"infeasible", "least tracking error"}},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{"optimize", "--prices", kPrices};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const kelvra::testing::Outcome out = run(args);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(out.status, row.status) << out.err;
    for (const std::string& part : row.inMessage)
      EXPECT_NE(out.err.find(part), std::string::npos) << out.err;
  }
  // backtest keeps its own --cost, in basis points, without --current.
  const kelvra::testing::Outcome backtest = run({"backtest", "--help"});
  EXPECT_NE(backtest.out.find("--cost BPS"), std::string::npos);
}

}  // namespace
