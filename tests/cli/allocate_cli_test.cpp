// kelvra allocate end to end: its answer against every allocation
// enumerated in the test, its three outputs, and the exit statuses and
// messages of bad weights, prices, lots and capitals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Each test gets its own folder for its input files, and the program is handed that same folder as
// scratch space, so tests share no files.
class AllocateCliTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    return folder_.write(name, text);
  }
  kelvra::testing::Outcome run(std::vector<std::string> args) {
    // The subcommand must come first; args is a by-value copy, so the caller's list stays as it
    // was.
    args.insert(args.begin(), "allocate");
    kelvra::testing::ProgramRun r;
    r.args = std::move(args);
    return kelvra::testing::run_program(KELVRA_CLI, r, scratch_);
  }

  kelvra::testing::TemporaryFolder folder_{"kelvra-allocate"};
  // Initialised from folder_, so it must stay declared after it: members are built in declaration
  // order.
  const fs::path scratch_ = folder_.path();
};

// Three assets: weights 0.5, 0.3, 0.2 of 1000 at prices 90, 70 and 33 with
// lots 1, 2 and 5; the least distance over every count the capital allows.
double enumerated() {
  const double w[] = {0.5, 0.3, 0.2}, p[] = {90, 70, 33}, lot[] = {1, 2, 5};
  double best = std::numeric_limits<double>::infinity();
  // Counts are in lots, not shares, and a = b = c = 0 costs nothing, so best is finite at the end.
  // The optimum is a = 6, b = 2, c = 1: values 540, 280 and 165 spend 985 and miss the targets
  // 500, 300 and 200 by 40 + 20 + 35 = 95.
  for (int a = 0; a * lot[0] * p[0] <= 1000; ++a)
    for (int b = 0; a * lot[0] * p[0] + b * lot[1] * p[1] <= 1000; ++b)
      for (int c = 0;
           a * lot[0] * p[0] + b * lot[1] * p[1] + c * lot[2] * p[2] <= 1000;
           ++c)
        best = std::min(best, std::abs(w[0] * 1000 - a * lot[0] * p[0]) +
                                  std::abs(w[1] * 1000 - b * lot[1] * p[1]) +
                                  std::abs(w[2] * 1000 - c * lot[2] * p[2]));
  return best;
}

TEST_F(AllocateCliTest, JsonAndCsvGiveTheEnumeratedOptimum) {
  // D's target is 1e-12 of 1000, a billionth, so enumerated() can leave D out. The optimum leaves
  // 15 unspent, enough for one share of D at 12, but buying it would add almost 12 to the
  // distance.
  const std::string weights =
      file("w.csv", "asset,weight\nA,0.5\nB,0.3\nC,0.2\nD,1e-12\n");
  const std::string latest =
      file("p.csv", "asset,price\nA,90\nB,70\nC,33\nD,12\n");
  // A and D are left out of the file; enumerated() gives A a lot of 1, so the match also tests
  // that default.
  const std::string lots = file("lots.csv", "asset,lot\nB,2\nC,5\n");
  const std::string out = (scratch_ / "shares.csv").string();
  const kelvra::testing::Outcome r =
      run({"--weights", weights, "--capital", "1000", "--latest", latest,
           "--lots", lots, "--out", out, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["status"], "optimal");
  EXPECT_NEAR(json["distance"].get<double>(), enumerated(), 1e-9);
  double spent = 0;
  for (const auto& row : json["allocation"]) {
    spent += row["value"].get<double>();
    EXPECT_NEAR(row["value"].get<double>(),
                row["shares"].get<double>() * row["price"].get<double>(), 1e-9);
    // The weight is a share of the whole capital, not of the amount spent: 540 gives 0.54 although
    // only 985 of 1000 is invested.
    EXPECT_NEAR(row["weight"].get<double>(), row["value"].get<double>() / 1000,
                1e-15);
  }
  EXPECT_NEAR(json["leftover"].get<double>(), 1000 - spent, 1e-9);
  EXPECT_EQ(json["allocation"][3]["shares"], 0);  // the dust weight is 0
  const std::string csv = kelvra::testing::read_whole_file(out);
  // rfind with position 0 can match only at the start, so this tests that the file begins with the
  // header.
  EXPECT_EQ(csv.rfind("asset,shares,price,value,weight\n", 0), 0u) << csv;

  // The last row repeats the --latest prices. Without --json the output is text, and only its
  // labels are checked.
  const std::string prices =
      file("prices.csv",
           "date,A,B,C,D\n2024-01-02,80,60,30,11\n2024-01-03,90,70,33,12\n");
  const kelvra::testing::Outcome table =
      run({"--weights", weights, "--capital", "1000", "--prices", prices,
           "--lots", lots});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("leftover"), std::string::npos);
  EXPECT_NE(table.out.find("distance"), std::string::npos);
}

struct FailureRow {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> inMessage;
};

TEST_F(AllocateCliTest, FailuresExitWithTheirMessages) {
  const std::string weights = file("w.csv", "asset,weight\nA,0.6\nB,0.4\n");
  // The weights still sum to 1, so the negative weight alone is at fault.
  const std::string shorted = file("s.csv", "asset,weight\nA,1.1\nB,-0.1\n");
  const std::string latest = file("p.csv", "asset,price\nA,90\nB,70\n");
  const std::string onlyA = file("a.csv", "asset,price\nA,90\n");
  const std::string badLot = file("l.csv", "asset,lot\nA,1.5\n");
  const std::string strangerLot = file("x.csv", "asset,lot\nZ,2\n");
  const std::string notNumber = file("n.csv", "asset,weight\nA,x\n");
  // Bad usage or input exits 2. The last row is valid input without an answer, as 50 is below both
  // prices, 90 and 70, and exits 1.
  const std::vector<FailureRow> rows{
      {"no capital",
       {"--weights", weights, "--latest", latest},
       2,
       {"--capital"}},
      {"zero capital",
       {"--weights", weights, "--latest", latest, "--capital", "0"},
       2,
       {"--capital"}},
      {"two price sources",
       {"--weights", weights, "--latest", latest, "--prices", latest,
        "--capital", "100"},
       2,
       {"one of --prices"}},
      {"short weight",
       {"--weights", shorted, "--latest", latest, "--capital", "100"},
       2,
       {"asset B", "not sold short"}},
      {"no price for a held asset",
       {"--weights", weights, "--latest", onlyA, "--capital", "100"},
       2,
       {"no price for B"}},
      {"fractional lot",
       {"--weights", weights, "--latest", latest, "--lots", badLot, "--capital",
        "100"},
       2,
       {"lot of A"}},
      {"lot of an unknown asset",
       {"--weights", weights, "--latest", latest, "--lots", strangerLot,
        "--capital", "100"},
       2,
       {"asset Z"}},
      {"weight not a number",
       {"--weights", notNumber, "--latest", latest, "--capital", "100"},
       2,
       {notNumber + ":2"}},
      {"capital buys nothing",
       {"--weights", weights, "--latest", latest, "--capital", "50"},
       1,
       {"buys no share"}},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    const kelvra::testing::Outcome out = run(row.args);
    EXPECT_EQ(out.status, row.status) << out.err;
    for (const std::string& part : row.inMessage)
      EXPECT_NE(out.err.find(part), std::string::npos) << out.err;
  }
}

TEST_F(AllocateCliTest, NodeLimitWritesTheBestFoundAndExitsOne) {
  // Forty equal weights at prices just over 15: which 25 of them round up
  // is a search that one node does not finish.
  std::string weights = "asset,weight\n", latest = "asset,price\n";
  // Each target is 0.025 × 1000 = 25: one share of S0 at 15.30 falls 9.70 short and two overshoot
  // by 5.60, while two of every asset would cost 1239.60, more than the capital.
  for (int i = 0; i < 40; ++i) {
    weights += "S" + std::to_string(i) + ",0.025\n";
    latest +=
        "S" + std::to_string(i) + "," + std::to_string(15.3 + 0.01 * i) + "\n";
  }
  const kelvra::testing::Outcome r = run(
      {"--weights", file("w.csv", weights), "--latest", file("p.csv", latest),
       "--capital", "1000", "--node-limit", "1", "--json"});
  ASSERT_EQ(r.status, 1) << r.err;
  const nlohmann::json json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["status"], "node_limit");
  // The bound is a lower limit on the distance of any allocation, so it cannot exceed that of the
  // one found.
  EXPECT_LE(json["bound"].get<double>(), json["distance"].get<double>());
  EXPECT_NE(r.err.find("node limit"), std::string::npos) << r.err;
}

}  // namespace
