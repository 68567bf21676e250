// The program's risk parity, HRP and Black–Litterman: their JSON and files
// against answers worked here, and the inputs they refuse.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;
using kelvra::testing::Outcome;

// Three assets: vols 0.1, 0.2, 0.3, correlations 0.2, 0.4, 0.5 (cov.csv).
const char* const kCov = "0.01,0.004,0.012\n0.004,0.04,0.03\n0.012,0.03,0.09\n";

Eigen::Matrix3d cov() {
  Eigen::Matrix3d s;
  s << 0.01, 0.004, 0.012, 0.004, 0.04, 0.03, 0.012, 0.03, 0.09;
  return s;
}

// Gives each test its own folder holding the three shared inputs, so a test states only the flags
// it is about.
class RiskParityCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = {"--mu",     file("mu.csv", "0.05\n0.07\n0.09\n"),
              "--cov",    file("cov.csv", kCov),
              "--assets", file("assets.txt", "A\nB\nC\n")};
  }

  // Returns the path to pass as an argument. Writing a name twice in one test would replace the
  // earlier text, so files that must exist together need different names.
  std::string file(const std::string& name, const std::string& text) {
    return folder_.write(name, text);
  }

  Outcome run(const std::string& command, std::vector<std::string> args) {
    // Both inserts go to the front, so they run in reverse of the final order: {"--json"} for
    // optimize becomes optimize --mu … --cov … --assets … --json. The arguments came by value, so
    // the caller's list stays as it was.
    args.insert(args.begin(), input_.begin(), input_.end());
    args.insert(args.begin(), command);
    kelvra::testing::ProgramRun r;
    r.args = args;
    return kelvra::testing::run_program(KELVRA_CLI, r, scratch_);
  }

  // Must stay declared before scratch_, whose initialiser calls folder_.path(): members are
  // initialised in the order of their declaration.
  kelvra::testing::TemporaryFolder folder_{"kelvra-rp-cli"};
  const fs::path scratch_ = folder_.path();
  std::vector<std::string> input_;
};

// The budget file lists C first and sums to 4, so this also checks that budgets are matched by
// name and scaled to sum to 1.
TEST_F(RiskParityCliTest, RiskParityJsonCarriesTheContributions) {
  const Outcome out =
      run("optimize", {"--objective", "risk-parity", "--json", "--risk-budget",
                       file("budgets.csv", "asset,budget\nC,2\nA,1\nB,1\n")});
  // Stops here on failure, with the program's stderr shown, because parsing output that is not
  // JSON would throw and hide the cause.
  ASSERT_EQ(out.status, 0) << out.err;
  const auto json = nlohmann::json::parse(out.out);
  EXPECT_EQ(json["status"], "optimal");
  Eigen::Vector3d x;
  for (int i = 0; i < 3; ++i)
    x(i) = json["weights"][std::string(1, static_cast<char>('A' + i))];
  // Each share of the variance, recomputed from the weights printed.
  const Eigen::Vector3d sx = cov() * x;
  // In the order A, B, C, not the file's: 1/4, 1/4 and 2/4.
  const Eigen::Vector3d budgets(0.25, 0.25, 0.5);
  for (int i = 0; i < 3; ++i) {
    const std::string name(1, static_cast<char>('A' + i));
    // xᵢ(Σx)ᵢ / xᵀΣx sums to 1 over the assets and does not change when x is scaled, so it
    // compares directly with the scaled budgets.
    EXPECT_NEAR(x(i) * sx(i) / x.dot(sx), budgets(i), 1e-10) << name;
    EXPECT_NEAR(json["risk_contributions"][name].get<double>(), budgets(i),
                1e-10);
  }
  EXPECT_LE(json["max_budget_deviation"].get<double>(), 1e-10);
  EXPECT_FALSE(json.contains("order"));
}

// The distances below are √((1 − ρ)/2): the correlation 0.2 of A and B gives √0.4.
TEST_F(RiskParityCliTest, HrpJsonCarriesTheOrder) {
  // d(A, B) = √0.4, d(A, C) = √0.3, d(B, C) = √0.25: (B, C) merge first,
  // then A (index 0) joins in front of them.
  const Outcome out = run("optimize", {"--objective", "hrp", "--json"});
  ASSERT_EQ(out.status, 0) << out.err;
  const auto json = nlohmann::json::parse(out.out);
  EXPECT_EQ(json["order"], (std::vector<std::string>{"A", "B", "C"}));
  // [A] | [B, C]: B and C split 1 − 0.04/(0.04 + 0.09) = 9/13 and 4/13 of
  // the half left by A against V([B, C]) = (81·0.04 + 2·36·0.03 +
  // 16·0.09)/169.
  const double v = (81 * 0.04 + 72 * 0.03 + 16 * 0.09) / 169;
  // v is about 0.0405, so A takes 1 − 0.01/0.0505, about 0.802, and leaves about 0.198 to B and C,
  // the less risky side getting more.
  const double a = 1 - 0.01 / (0.01 + v);
  // A tolerance of 1e-15 is only a few units in the last place, so the JSON has to print weights
  // to full double precision.
  EXPECT_NEAR(json["weights"]["A"].get<double>(), a, 1e-15);
  EXPECT_NEAR(json["weights"]["B"].get<double>(), (1 - a) * 9 / 13, 1e-15);
  EXPECT_NEAR(json["weights"]["C"].get<double>(), (1 - a) * 4 / 13, 1e-15);
  EXPECT_FALSE(json.contains("risk_contributions"));
}

// Flattens a CSV without header into one list, row after row, so cell (i, j) of a 3 × 3 file lands
// at 3i + j. A missing file gives an empty list, which the callers' size checks catch; a cell that
// is not a number makes std::stod throw.
std::vector<double> numbers(const fs::path& path) {
  std::ifstream in(path);
  std::vector<double> values;
  std::string field;
  while (std::getline(in, field, '\n')) {
    std::stringstream line(field);
    for (std::string cell; std::getline(line, cell, ',');)
      values.push_back(std::stod(cell));
  }
  return values;
}

// The view's columns are B then A, with C left out, so weights must be matched by ticker and an
// absent one read as 0. The market weights 2, 1, 1 must likewise be scaled to 0.5, 0.25, 0.25.
TEST_F(RiskParityCliTest, EstimateBlendsOneViewAsItsClosedForm) {
  // One view p = (1, −1, 0), q = 0.03, ω = 0.001, τ = 0.1, D = 3:
  // μ = π + Σp (q − pᵀπ) / (pᵀΣp + ω/τ), π = DΣw.
  const fs::path dir = scratch_ / "blended";
  const Outcome out = run(
      "estimate",
      {"--market-weights", file("w.csv", "asset,weight\nA,2\nB,1\nC,1\n"),
       "--views",
       file("views.csv", "view,return,variance,B,A\nspread,0.03,0.001,-1,1\n"),
       "--tau", "0.1", "--market-risk-aversion", "3", "--out", dir.string()});
  ASSERT_EQ(out.status, 0) << out.err;
  const Eigen::Matrix3d s = cov();
  // π = (0.027, 0.0585, 0.108), so pᵀπ = −0.0315 and the view's surprise is 0.03 + 0.0315 =
  // 0.0615.
  const Eigen::Vector3d pi = 3 * s * Eigen::Vector3d(0.5, 0.25, 0.25);
  const Eigen::Vector3d p(1, -1, 0);
  // Σp = (0.006, −0.036, −0.018) and pᵀΣp = 0.042, so the factor is 0.0615/0.052 and A's return
  // rises from 0.027 to about 0.0341. The values of mu.csv in the inputs play no part.
  const Eigen::Vector3d mu =
      pi + s * p * ((0.03 - p.dot(pi)) / (p.dot(s * p) + 0.001 / 0.1));
  const std::vector<double> written = numbers(dir / "mu.csv");
  ASSERT_EQ(written.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(written[i], mu(i), 1e-15);
  const std::vector<double> sigma = numbers(dir / "cov.csv");
  ASSERT_EQ(sigma.size(), 9u);
  // Exact equality: the covariance must come out as it went in, with enough digits for each double
  // to survive the trip through text.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sigma[i], s(i / 3, i % 3));
}

// The whole table, files included, is built before the first case runs, which is why each file in
// it has its own name (b1.csv, w1.csv, v1.csv and so on).
TEST_F(RiskParityCliTest, RefusesBadFilesAndFlagsWithTheirLine) {
  const struct Case {
    const char* name;
    // The command comes first, then its flags; the loop below splits them for run().
    std::vector<std::string> args;
    std::string message;  // the whole of stderr; FILE for the last file
  } cases[] = {
      {"budget missing an asset",
       {"optimize", "--objective", "risk-parity", "--risk-budget",
        file("b1.csv", "asset,budget\nA,1\nB,1\n")},
       "kelvra: FILE:3: the file ends without a budget for asset C (every "
       "asset needs one)\n"},
      {"budget of an unknown asset",
       {"optimize", "--objective", "risk-parity", "--risk-budget",
        file("b2.csv", "asset,budget\nA,1\nB,1\nD,1\nC,1\n")},
       "kelvra: FILE:4: asset D is not among the input's assets\n"},
      {"budget of 0",
       {"optimize", "--objective", "risk-parity", "--risk-budget",
        file("b3.csv", "asset,budget\nA,1\nB,0\nC,1\n")},
       "kelvra: FILE:3: the budget of B must be a finite number above 0, not "
       "0\n"},
      {"negative budget",
       {"optimize", "--objective", "risk-parity", "--risk-budget",
        file("b4.csv", "asset,budget\nA,1\nB,1\nC,-2\n")},
       "kelvra: FILE:4: the budget of C must be a finite number above 0, not "
       "-2\n"},
      {"empty budget",
       {"optimize", "--objective", "risk-parity", "--risk-budget",
        file("b5.csv", "asset,budget\nA,\nB,1\nC,1\n")},
       "kelvra: FILE:2: the budget of A must be a finite number above 0, not "
       "empty\n"},
      {"budgets with another objective",
       {"optimize", "--objective", "min-variance", "--risk-budget",
        file("b6.csv", "asset,budget\nA,1\nB,1\nC,1\n")},
       "kelvra: --risk-budget applies to --objective risk-parity only\n"},
      {"risk parity under a cap",
       {"optimize", "--objective", "risk-parity", "--max-weight", "0.5"},
       "kelvra: solve: risk_parity takes no constraint but long-only weights "
       "summing to 1, and the problem sets the bounds [0, 0.5] of A: "
       "constraints break the convex form min ½yᵀΣy − Σ bᵢ log yᵢ that it "
       "solves\n"},
      {"hrp with a group",
       {"optimize", "--objective", "hrp", "--group", "g=0:0.5:A,B"},
       "kelvra: solve: hrp takes no constraint but long-only weights summing "
       "to 1, and the problem sets the group g: its allocation by recursive "
       "bisection has no room for constraints\n"},
      {"hrp with a solver",
       {"optimize", "--objective", "hrp", "--solver", "ipopt"},
       "kelvra: --solver does not apply to --objective hrp: it runs its own "
       "algorithm, not a solver's\n"},
      {"view of an unknown ticker",
       {"estimate", "--market-weights", file("w1.csv", "asset,weight\nA,1\n"),
        "--views", file("v1.csv", "view,return,variance,A,Z\nv,0.1,,1,0\n")},
       "kelvra: FILE:1: ticker Z is not among the input's assets\n"},
      {"view of zeros",
       {"estimate", "--market-weights", file("w2.csv", "asset,weight\nA,1\n"),
        "--views",
        file("v2.csv", "view,return,variance,A,B\nv,0.1,,1,0\nz,0.1,,0,\n")},
       "kelvra: FILE:3: view z holds no asset: its weights are all 0\n"},
      {"view variance of 0",
       {"estimate", "--market-weights", file("w3.csv", "asset,weight\nA,1\n"),
        "--views", file("v3.csv", "view,return,variance,A\nv,0.1,0,1\n")},
       "kelvra: FILE:2: view v: the variance must be above 0, not 0 (leave it "
       "empty for tau * p'Sp)\n"},
      {"view row too short",
       {"estimate", "--market-weights", file("w4.csv", "asset,weight\nA,1\n"),
        "--views", file("v4.csv", "view,return,variance,A,B\nv,0.1,,1\n")},
       "kelvra: FILE:2: 4 fields, the header has 5 (text \"v,0.1,,1\")\n"},
      {"view without a return",
       {"estimate", "--market-weights", file("w5.csv", "asset,weight\nA,1\n"),
        "--views", file("v5.csv", "view,return,variance,A\nv,,,1\n")},
       "kelvra: FILE:2: view v needs a return\n"},
      {"views header",
       {"estimate", "--market-weights", file("w6.csv", "asset,weight\nA,1\n"),
        "--views", file("v6.csv", "view,q,variance,A\nv,0.1,,1\n")},
       "kelvra: FILE:1: the header must be view,return,variance, then "
       "tickers\n"},
      {"views without market weights",
       {"estimate", "--views", file("v7.csv", "view,return,variance,A\n")},
       "kelvra: --views needs --market-weights\n"},
      {"negative market weight",
       {"estimate", "--market-weights",
        file("w8.csv", "asset,weight\nA,1\nB,-0.5\n")},
       "kelvra: FILE:3: the weight of B must be a finite number >= 0, not "
       "-0.5\n"},
      {"market weight of an unknown asset",
       {"estimate", "--market-weights", file("w9.csv", "asset,weight\nQ,1\n")},
       "kelvra: FILE:2: asset Q is not among the input's assets\n"},
      {"market weights of 0",
       {"estimate", "--market-weights", file("w10.csv", "asset,weight\nA,0\n")},
       "kelvra: FILE: the market weights sum to 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args(c.args.begin() + 1, c.args.end());
    // Added to the copy, not to c.args: this path also lies in the scratch folder and would
    // otherwise be taken for the FILE of the message below.
    if (c.args[0] == "estimate")
      args.insert(args.end(), {"--out", (scratch_ / "out").string()});
    std::string message = c.message;
    std::string last;
    // rfind from position 0 tests for a prefix, so the last argument inside the scratch folder
    // wins: with w1.csv and then v1.csv, FILE stands for v1.csv. Cases without a file leave this
    // empty, and their messages have no FILE.
    for (const std::string& a : c.args)
      if (a.rfind(scratch_.string(), 0) == 0) last = a;
    // Searches from the start after each replacement, so the scratch path must not itself contain
    // FILE or the loop would not end.
    for (std::size_t at; (at = message.find("FILE")) != std::string::npos;)
      message.replace(at, 4, last);
    const Outcome out = run(c.args[0], args);
    // EXPECT rather than ASSERT, so one failing case does not stop the rest; the trace above names
    // the case.
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.err, message);
  }
}

}  // namespace
