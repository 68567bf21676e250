// The program on factor models and sectors: `estimate --factors` writes the
// library's model, `optimize --factor-model` answers as the dense engine does
// on Σ formed from the same files, sectors from files bind as their closed
// form says, and each bad input is exit 2 naming the flag or file:line.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <kelvra/portfolio/factor_models/factor_model_files.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

namespace pf = kelvra::portfolio;
namespace fs = std::filesystem;
using kelvra::testing::Outcome;

// Both solves stop at the engine's tolerances, about 1e-8 in the weights;
// the program's answer is the library's up to them.
constexpr double kSolveTolerance = 1e-6;

// A seeded model of n assets and k factors with its μ, named S0, S1, ...
pf::FactorEstimates seeded_model(Eigen::Index n, Eigen::Index k,
                                 unsigned seed) {
  // One generator feeds every draw, so adding, removing or reordering draws changes all later
  // numbers. Tests that need a limit to bind depend on the model their seed gives.
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.01, 0.04);
  Eigen::MatrixXd b(n, k);
  for (Eigen::Index i = 0; i < b.size(); ++i) b.data()[i] = 0.15 * normal(rng);
  Eigen::MatrixXd a(k, k);
  for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = normal(rng);
  // A times its transpose has no negative eigenvalue, and adding the identity lifts each to at
  // least 1, so F is positive definite whatever was drawn.
  Eigen::MatrixXd f = a * a.transpose() / static_cast<double>(k) +
                      Eigen::MatrixXd::Identity(k, k);
  Eigen::VectorXd d(n);
  pf::Estimates means;
  means.mu.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    // Specific variances between 0.01 and 0.04 are strictly positive, which makes Σ positive
    // definite. The minimum-variance weights are then unique, and two solvers can be compared
    // weight by weight.
    d(i) = uniform(rng);
    // The random part is a normal draw scaled by 0.001 to 0.004, so expected returns stay close to
    // 0.02.
    means.mu(i) = 0.02 + 0.1 * uniform(rng) * normal(rng);
    means.names.push_back("S" + std::to_string(i));
  }
  return {means, pf::FactorModel(b, f, d)};
}

// "asset,weight" rows of --out, in order.
Eigen::VectorXd read_weights(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  // For a file that cannot be opened the line stays empty, the header check fails without
  // stopping, and an empty vector is returned. Callers that assert the size do so because Eigen
  // needs equal sizes to subtract.
  std::getline(in, line);
  EXPECT_EQ(line, "asset,weight");
  std::vector<double> weights;
  // The weight is whatever follows the last comma: "S3,0.05" gives 0.05. Names are dropped, so
  // comparisons rely on the rows being in the problem's asset order.
  while (std::getline(in, line))
    weights.push_back(std::stod(line.substr(line.rfind(',') + 1)));
  // The Map only views the local vector; converting it to the returned VectorXd copies the numbers
  // before that vector is destroyed.
  return Eigen::Map<Eigen::VectorXd>(weights.data(),
                                     static_cast<Eigen::Index>(weights.size()));
}

// Inputs written by file() and outputs named by path() lie in one folder, so a test can write an
// input under a name and later expect path() of that name in an error message.
class CliFactorTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    return folder_.write(name, text);
  }
  // Builds the name only and creates nothing, so it also serves for outputs the program has yet to
  // write and for a folder that must not exist.
  std::string path(const std::string& name) const {
    return (scratch_ / name).string();
  }
  Outcome run(const std::vector<std::string>& args) {
    kelvra::testing::ProgramRun program;
    program.args = args;
    return kelvra::testing::run_program(KELVRA_CLI, program, scratch_);
  }

  // T days of seeded returns of n assets as a --returns table.
  std::string returns_file(Eigen::Index t, Eigen::Index n) {
    // The fixed seed makes repeated calls with the same sizes write the same table. Numbers are
    // streamed at the default six digits, which does no harm since the program and the library
    // both read this text.
    std::mt19937 rng(5);
    std::normal_distribution<double> normal(0.0, 0.01);
    std::ostringstream text;
    text << "date";
    for (Eigen::Index j = 0; j < n; ++j) text << ",R" << j;
    text << '\n';
    for (Eigen::Index d = 0; d < t; ++d) {
      // Months are cut to 28 days so that each date exists: d = 27 gives 2024-01-28 and d = 28
      // gives 2024-02-01. The scheme runs out of months after 12 * 28 = 336 days.
      text << "2024-" << (1 + d / 28 < 10 ? "0" : "") << 1 + d / 28 << '-'
           << (1 + d % 28 < 10 ? "0" : "") << 1 + d % 28;
      // One market draw per day is shared by all assets, with a loading from 0.5 for R0 up to 1.6
      // for R11, so the returns have a common factor to be found.
      const double market = normal(rng);
      for (Eigen::Index j = 0; j < n; ++j)
        text << ',' << 0.0004 + market * (0.5 + 0.1 * j) + normal(rng);
      text << '\n';
    }
    return file("returns.csv", text.str());
  }

  kelvra::testing::TemporaryFolder folder_{"kelvra-cli-factor"};
  // Copied from folder_, which must be declared first because members are initialised in
  // declaration order.
  const fs::path scratch_ = folder_.path();
};

TEST_F(CliFactorTest, EstimateWritesTheLibrarysFactorModel) {
  const std::string returns = returns_file(40, 12);
  const Outcome estimated = run({"estimate", "--returns", returns, "--factors",
                                 "3", "--out", path("model")});
  ASSERT_EQ(estimated.status, 0) << estimated.err;
  const pf::FactorEstimates written = pf::read_factor_estimates(path("model"));
  // The library is given 252 outright while the command line names only the factor count, so the
  // program's default has to agree with it for the means to come out equal.
  const pf::FactorEstimates library =
      pf::estimate_factor_model(pf::read_table(returns), 3, 252);
  EXPECT_EQ(written.means.names, library.means.names);
  EXPECT_EQ(written.means.mu, library.means.mu);
  // The files hold the doubles exactly (factor_model_files_test); the BLAS
  // threads of two processes may round the Gram matrix apart.
  const auto near = [](const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    // The bound is relative to the largest entry of b, not entry by entry: if that is 0.2, each
    // difference may reach 2e-13.
    return (a - b).cwiseAbs().maxCoeff() <= 1e-12 * b.cwiseAbs().maxCoeff();
  };
  EXPECT_TRUE(near(written.model.loadings(), library.model.loadings()));
  EXPECT_EQ(written.model.factorCovariance(), library.model.factorCovariance());
  EXPECT_TRUE(
      near(written.model.specificVariance(), library.model.specificVariance()));
  // The model is stored as its factors; a dense covariance file in the folder would mean the other
  // kind of estimate had been written.
  EXPECT_FALSE(fs::exists(path("model") + "/cov.csv"));
  // The table shows each asset's volatility from the model.
  const double first = std::sqrt(library.model.variances()(0));
  EXPECT_NE(estimated.out.find("R0"), std::string::npos);
  EXPECT_NE(estimated.out.find(std::to_string(first).substr(0, 5)),
            std::string::npos)
      << estimated.out;
}

// The same objective on the folder and on Σ = BFBᵀ + D formed densely and
// solved by the library's dense path.
TEST_F(CliFactorTest, OptimizeOnAFolderAnswersAsTheDenseLibrarySolve) {
  const pf::FactorEstimates model = seeded_model(40, 3, 9);
  pf::write_factor_estimates(path("model"), model);
  pf::PortfolioProblem dense(model.means.names, model.means.mu,
                             model.model.dense());
  // The program is given only --max-weight, so the lower bound of 0 here has to equal its default.
  // Forty assets at 0.1 can hold 4 times the budget, so the cap leaves the problem feasible.
  dense.setBounds(0.0, 0.1);
  // Each row states one objective twice, as flags for the program and as a library value; the two
  // must be changed together.
  const struct Case {
    const char* name;
    std::vector<std::string> flags;
    pf::Objective objective;
  } cases[] = {
      {"utility",
       {"--objective", "utility", "--risk-aversion", "2"},
       pf::Objective::utility(2)},
      {"min-variance",
       {"--objective", "min-variance"},
       pf::Objective::min_variance()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{
        "optimize", "--factor-model", path("model"), "--max-weight",
        "0.1",      "--json",         "--out",       path("weights.csv")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome solved = run(args);
    // Both cases write the same weights.csv. Asserting success before reading keeps a failed run
    // from being compared with the weights the previous case left there.
    ASSERT_EQ(solved.status, 0) << solved.err;
    // No flag gives the number of factors, so the 3 in the JSON has to come from the model folder.
    EXPECT_NE(solved.out.find("\"factors\":3"), std::string::npos)
        << solved.out;
    const pf::Result expected = pf::solve(dense, c.objective);
    ASSERT_EQ(expected.status, pf::Status::optimal) << expected.message;
    const Eigen::VectorXd weights = read_weights(path("weights.csv"));
    ASSERT_EQ(weights.size(), 40);
    EXPECT_LT((weights - expected.weights).cwiseAbs().maxCoeff(),
              kSolveTolerance);
  }
}

// Costs and a leverage limit on the folder, long-short, against the
// library's dense solve of Σ formed from the same model: the leverage
// binding in some of the objectives (the dense answer's gross exposure at
// the limit).
TEST_F(CliFactorTest, CostsAndLeverageOnAFolderAnswerAsTheDenseLibrarySolve) {
  const pf::FactorEstimates model = seeded_model(40, 3, 13);
  pf::write_factor_estimates(path("model"), model);
  // The file and x0 are built in step: assets 0, 4, ..., 36 hold 0.1 each, ten holdings summing to
  // 1. The file lists only those, so the program has to take an unlisted asset as zero, as x0
  // does.
  std::string current = "asset,weight\n";
  Eigen::VectorXd x0 = Eigen::VectorXd::Zero(40);
  for (Eigen::Index i = 0; i < 40; i += 4) {
    x0(i) = 0.1;
    current += "S" + std::to_string(i) + ",0.1\n";
  }
  pf::PortfolioProblem dense(model.means.names, model.means.mu,
                             model.model.dense());
  dense.setBounds(-0.1, 0.2);
  dense.setTransactionCost(x0, 0.002);
  // With weights summing to 1 and gross exposure at most 1.05, the shorts together can reach only
  // 0.025, far less than the bound of -0.1 per asset would allow.
  dense.setMaxLeverage(1.05);
  const struct Case {
    const char* name;
    std::vector<std::string> flags;
    pf::Objective objective;
  } cases[] = {
      {"utility",
       {"--objective", "utility", "--risk-aversion", "2"},
       pf::Objective::utility(2)},
      {"target-volatility",
       {"--objective", "target-volatility", "--target", "0.2"},
       pf::Objective::target_volatility(0.2)},
      {"max-sharpe",
       {"--objective", "max-sharpe"},
       pf::Objective::max_sharpe(0)},
  };
  int binding = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"optimize",
                                  "--factor-model",
                                  path("model"),
                                  "--min-weight",
                                  "-0.1",
                                  "--max-weight",
                                  "0.2",
                                  "--cost",
                                  "0.002",
                                  "--current",
                                  file("current.csv", current),
                                  "--max-leverage",
                                  "1.05",
                                  "--out",
                                  path("weights.csv")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome solved = run(args);
    ASSERT_EQ(solved.status, 0) << solved.err;
    const pf::Result expected = pf::solve(dense, c.objective);
    ASSERT_EQ(expected.status, pf::Status::optimal) << expected.message;
    // Adds 1 when the dense answer's sum of absolute weights sits on the limit. It is measured on
    // the library's result, so it says whether the case exercises the limit, not whether the
    // program kept it.
    binding += std::abs(expected.weights.lpNorm<1>() - 1.05) < 1e-7;
    const Eigen::VectorXd weights = read_weights(path("weights.csv"));
    ASSERT_EQ(weights.size(), 40);
    EXPECT_LT((weights - expected.weights).cwiseAbs().maxCoeff(),
              kSolveTolerance);
  }
  // Without one binding case, a program that ignored --max-leverage could still match every
  // answer.
  EXPECT_GT(binding, 0);
}

// --max-assets and --min-position on a folder: the library's search on the
// same factor model, its weights and its proof.
TEST_F(CliFactorTest, SelectionOnAFolderAnswersAsTheLibrarysSearch) {
  const pf::FactorEstimates model = seeded_model(30, 3, 4);
  pf::write_factor_estimates(path("model"), model);
  // The factor model itself is passed here, not its dense form, so both sides search on the same
  // representation.
  pf::PortfolioProblem problem(model.means.names, model.means.mu, model.model);
  // At 0.3 each, three assets reach only 0.9, so at least four must be held; with at most six
  // allowed the search has a real but feasible choice.
  problem.setBounds(0.0, 0.3);
  problem.setMaxAssets(6);
  problem.setMinPosition(0.05);
  const pf::Result expected = pf::solve(problem, pf::Objective::min_variance());
  ASSERT_EQ(expected.status, pf::Status::optimal) << expected.message;
  const Outcome solved =
      run({"optimize", "--factor-model", path("model"), "--objective",
           "min-variance", "--max-weight", "0.3", "--max-assets", "6",
           "--min-position", "0.05", "--json", "--out", path("weights.csv")});
  ASSERT_EQ(solved.status, 0) << solved.err;
  // The weights alone would not show that the search ran to its end; the reported status has to
  // say so as well.
  EXPECT_NE(solved.out.find("\"status\":\"optimal\""), std::string::npos)
      << solved.out;
  const Eigen::VectorXd weights = read_weights(path("weights.csv"));
  ASSERT_EQ(weights.size(), 30);
  EXPECT_LT((weights - expected.weights).cwiseAbs().maxCoeff(),
            kSolveTolerance);
  // The comparison with zero is exact, so assets left out must be written as 0 and not as a tiny
  // remainder such as 1e-12.
  EXPECT_LE((weights.array() != 0).count(), 6);
  EXPECT_GE(weights.maxCoeff(), 0.05);
}

// --max-assets with a target volatility on a folder: the dense search's
// answer on Σ formed from the same files, at the target it binds.
TEST_F(CliFactorTest, SelectionUnderATargetVolatilityAnswersAsTheDenseSearch) {
  const pf::FactorEstimates model = seeded_model(20, 3, 6);
  pf::write_factor_estimates(path("model"), model);
  pf::PortfolioProblem dense(model.means.names, model.means.mu,
                             model.model.dense());
  dense.setMaxAssets(4);
  // The least volatility is found under the same four-asset limit, since dense keeps its settings
  // between solves. A target 1.2 times that is sure to be reachable.
  const pf::Result least = pf::solve(dense, pf::Objective::min_variance());
  ASSERT_EQ(least.status, pf::Status::optimal) << least.message;
  const double target = 1.2 * least.volatility;
  const pf::Result expected =
      pf::solve(dense, pf::Objective::target_volatility(target));
  ASSERT_EQ(expected.status, pf::Status::optimal) << expected.message;
  // Confirms that the target binds. If the best portfolio lay below it, the target would have no
  // influence on the answer being compared.
  ASSERT_NEAR(expected.volatility, target, 1e-6 * target);
  std::ostringstream text;
  // Seventeen significant digits bring a double back unchanged. At the default six, 0.123456789
  // would be passed as 0.123457 and the program would solve for another target.
  text.precision(17);
  text << target;
  const Outcome solved =
      run({"optimize", "--factor-model", path("model"), "--max-assets", "4",
           "--objective", "target-volatility", "--target", text.str(), "--json",
           "--out", path("weights.csv")});
  ASSERT_EQ(solved.status, 0) << solved.err;
  EXPECT_NE(solved.out.find("\"status\":\"optimal\""), std::string::npos)
      << solved.out;
  const Eigen::VectorXd weights = read_weights(path("weights.csv"));
  ASSERT_EQ(weights.size(), 20);
  EXPECT_LT((weights - expected.weights).cwiseAbs().maxCoeff(),
            kSolveTolerance);
  EXPECT_LE((weights.array() != 0).count(), 4);
}

// --mu replaces DIR/mu.csv: all returns equal, utility is minimum variance.
TEST_F(CliFactorTest, MuGivenReplacesTheFoldersOwn) {
  const pf::FactorEstimates model = seeded_model(20, 2, 4);
  pf::write_factor_estimates(path("model"), model);
  // With 0.05 for each asset, any fully invested portfolio returns 0.05, so only the variance term
  // can tell portfolios apart, whatever the risk aversion.
  std::string flat;
  for (int i = 0; i < 20; ++i) flat += "0.05\n";
  const Outcome solved = run({"optimize", "--factor-model", path("model"),
                              "--mu", file("mu.csv", flat), "--objective",
                              "utility", "--out", path("weights.csv")});
  ASSERT_EQ(solved.status, 0) << solved.err;
  pf::PortfolioProblem dense(model.means.names, model.means.mu,
                             model.model.dense());
  // The dense problem still carries the folder's own means, but minimum variance does not use
  // them. Had the program kept them for its utility, its weights would lean towards the higher
  // returns.
  const pf::Result expected = pf::solve(dense, pf::Objective::min_variance());
  ASSERT_EQ(expected.status, pf::Status::optimal);
  EXPECT_LT((read_weights(path("weights.csv")) - expected.weights)
                .cwiseAbs()
                .maxCoeff(),
            kSolveTolerance);
}

// Σ = diag(s²) and the budget: x ∝ 1/s²; with the sector {A, B} capped at
// 0.5 and {C} floored at 0.3 both bind, each side keeping 1/s² proportions
// (the KKT multipliers are ≥ 0, worked in tests/portfolio/problem).
TEST_F(CliFactorTest, SectorsFromFilesBindAsTheirClosedFormSays) {
  const std::string mu = file("mu.csv", "0.05\n0.05\n0.05\n0.05\n0.05\n");
  const std::string cov = file(
      "cov.csv",
      "0.01,0,0,0,0\n0,0.02,0,0,0\n0,0,0.04,0,0\n0,0,0,0.05,0\n0,0,0,0,0.08\n");
  const std::string assets = file("assets.txt", "A\nB\nC\nD\nE\n");
  const std::string sectors =
      file("sectors.csv", "asset,sector\nA,Low\nB,Low\nC,High\n");
  // D and E belong to no sector and are bound by the budget alone. The limit inf leaves High
  // without an upper bound.
  const std::string limits =
      file("limits.csv", "sector,min,max\nLow,0,0.5\nHigh,0.3,inf\n");
  const Outcome solved =
      run({"optimize", "--mu", mu, "--cov", cov, "--assets", assets,
           "--objective", "min-variance", "--sectors", sectors,
           "--sector-limits", limits, "--out", path("weights.csv")});
  ASSERT_EQ(solved.status, 0) << solved.err;
  // These are the inverse variances, 1/0.01 = 100 down to 1/0.08 = 12.5, summing to 207.5.
  // Unlimited, A and B would take 150/207.5 = 0.72 and C 25/207.5 = 0.12, so both limits are
  // needed to move the answer.
  const Eigen::ArrayXd w =
      (Eigen::ArrayXd(5) << 100, 50, 25, 20, 12.5).finished();
  Eigen::VectorXd expected(5);
  // Low gets 0.5, split 100 to 50 into 0.3333 and 0.1667; C gets 0.3; the remaining 0.2 is split
  // 20 to 12.5 into about 0.1231 and 0.0769. The five sum to 1.
  expected << 0.5 * w(0) / (w(0) + w(1)), 0.5 * w(1) / (w(0) + w(1)), 0.3,
      0.2 * w(3) / (w(3) + w(4)), 0.2 * w(4) / (w(3) + w(4));
  EXPECT_LT(
      (read_weights(path("weights.csv")) - expected).cwiseAbs().maxCoeff(),
      kSolveTolerance);
}

// backtest --factors K and --factor-model DIR: the weights of each
// rebalance are those of the library's walk with BacktestPlan::factors = K,
// or BacktestPlan::factorModel, on the same prices.
TEST_F(CliFactorTest, BacktestWithFactorModelsWalksAsTheLibrary) {
  std::mt19937 rng(8);
  std::normal_distribution<double> normal(0.0, 0.01);
  std::ostringstream text;
  text << "date,A,B,C,D,E\n";
  std::vector<double> level(5, 100.0);
  for (int d = 0; d < 60; ++d) {
    // Testing d / 28 < 9 is the same as testing the printed month below 10. The 60 days run from
    // 2024-01-01 to 2024-03-04 in months of 28 days.
    text << "2024-" << (d / 28 < 9 ? "0" : "") << 1 + d / 28 << '-'
         << (d % 28 < 9 ? "0" : "") << 1 + d % 28;
    const double market = normal(rng);
    for (double& p : level) {
      // Each price is multiplied by one plus a small move, with the market part common to the five
      // assets and the rest drawn for each.
      p *= 1.0003 + market + normal(rng);
      text << ',' << p;
    }
    text << '\n';
  }
  const std::string prices = file("prices.csv", text.str());
  const Outcome walked =
      run({"backtest", "--prices", prices, "--objective", "min-variance",
           "--max-weight", "0.5", "--window", "20", "--rebalance", "10",
           "--factors", "2", "--out", path("bt")});
  ASSERT_EQ(walked.status, 0) << walked.err;
  const pf::Table table = pf::read_table(prices);
  // The covariance solved on is estimated per window, so the identity given here only completes
  // the problem; what matters for the walk is the names and the bounds.
  pf::PortfolioProblem constraints(table.columns, Eigen::VectorXd::Zero(5),
                                   Eigen::MatrixXd::Identity(5, 5));
  constraints.setBounds(0.0, 0.5);
  pf::BacktestPlan plan(constraints, pf::Objective::min_variance());
  // The plan has to mirror the flags above: window 20, a rebalance every 10 and 2 factors. A
  // difference in one of them changes the dates or the weights.
  plan.window = 20;
  plan.rebalance = pf::Schedule::every(10);
  plan.factors = 2;
  const pf::BacktestResult library = pf::run_backtest(table, plan);
  std::ifstream weights(path("bt") + "/weights.csv");
  std::string line;
  std::getline(weights, line);
  for (const pf::Rebalance& k : library.rebalances) {
    SCOPED_TRACE(k.date);
    // A missing row ends the test here, because the fields below would otherwise be parsed from a
    // line that was never read.
    ASSERT_TRUE(std::getline(weights, line));
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, field, ',');
    EXPECT_EQ(field, k.date);
    for (Eigen::Index i = 0; i < 5; ++i) {
      ASSERT_TRUE(std::getline(fields, field, ','));
      // The program may run BLAS on other threads: rounding apart, the
      // same solves.
      EXPECT_NEAR(std::stod(field), k.weights(i), kSolveTolerance);
    }
  }
  // After the last library rebalance the file must be at its end, so extra rows from the program
  // are caught too.
  EXPECT_FALSE(std::getline(weights, line));
  std::ifstream summary(path("bt") + "/summary.json");
  std::getline(summary, line);
  // The closing brace is part of the text, so factors has to be the last key of its object.
  EXPECT_NE(line.find(",\"factors\":2}"), std::string::npos) << line;

  // A model given whole: the library's walk with it as every date's Σ.
  const pf::FactorEstimates given = seeded_model(5, 1, 3);
  pf::FactorEstimates named = given;
  // seeded_model names its assets S0 to S4, while the prices have A to E. The names are replaced
  // before writing so that the folder fits the price table.
  named.means.names = table.columns;
  pf::write_factor_estimates(path("given"), named);
  const Outcome fixed =
      run({"backtest", "--prices", prices, "--objective", "min-variance",
           "--max-weight", "0.5", "--window", "20", "--rebalance", "10",
           "--factor-model", path("given"), "--out", path("bt2"), "--json"});
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_NE(fixed.out.find(",\"factors\":1}"), std::string::npos) << fixed.out;
  pf::BacktestPlan fixedPlan(constraints, pf::Objective::min_variance());
  fixedPlan.window = 20;
  fixedPlan.rebalance = pf::Schedule::every(10);
  // The library takes the model without names, so its rows are matched to the price columns by
  // position. factors is not set, as a model is given instead of estimated.
  fixedPlan.factorModel = given.model;
  const pf::BacktestResult fixedLibrary = pf::run_backtest(table, fixedPlan);
  std::ifstream fixedWeights(path("bt2") + "/weights.csv");
  std::getline(fixedWeights, line);
  for (const pf::Rebalance& k : fixedLibrary.rebalances) {
    SCOPED_TRACE(k.date);
    ASSERT_TRUE(std::getline(fixedWeights, line));
    // The date is cut off with its comma, leaving the five weights as the fields of the line.
    std::istringstream fields(line.substr(line.find(',') + 1));
    std::string field;
    for (Eigen::Index i = 0; i < 5; ++i) {
      ASSERT_TRUE(std::getline(fields, field, ','));
      EXPECT_NEAR(std::stod(field), k.weights(i), kSolveTolerance);
    }
  }
}

TEST_F(CliFactorTest, RefusesBadFactorAndSectorInputs) {
  const pf::FactorEstimates model = seeded_model(4, 1, 2);
  pf::write_factor_estimates(path("model"), model);
  pf::write_factor_estimates(path("bad"), model);
  file("bad/loadings.csv", "0.1\n0.2\nx\n0.4\n");
  // Three assets allow at most two factors, which is why asking for 3 is answered with "expected 0
  // to 2".
  const std::string returns = returns_file(6, 3);
  const std::string mu = file("mu.csv", "0.1\n0.2\n");
  const std::string cov = file("cov.csv", "0.04,0\n0,0.09\n");
  const std::string assets = file("assets.txt", "A\nB\n");
  // These two files have no header, unlike those in the closed-form test, so line numbers in the
  // messages count from the first data row.
  const std::string sectors = file("sectors.csv", "A,Tech\nB,Tech\n");
  const std::string limits = file("limits.csv", "Tech,0,1\n");
  const std::vector<std::string> dense{
      "optimize", "--objective", "min-variance", "--mu", mu,
      "--cov",    cov,           "--assets",     assets};
  // Returns a changed copy and leaves dense as it is, so the rows stay independent. It captures
  // dense by reference and may be used only while that vector exists.
  const auto with = [&dense](std::vector<std::string> more) {
    std::vector<std::string> args = dense;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Each file() call runs while this array is built, before the first program run, so rows naming
  // path("prices.csv") find the file another row wrote. The last row expects a clash because a
  // sector and a --group share one set of names.
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // a part of stderr
  } cases[] = {
      {"--factor-model with --cov", with({"--factor-model", path("model")}),
       "kelvra: --factor-model replaces --cov: give one of them\n"},
      {"--factor-model with --prices",
       {"optimize", "--objective", "min-variance", "--factor-model",
        path("model"), "--returns", returns},
       "kelvra: give one input:"},
      {"--factor-model with an estimation flag",
       {"optimize", "--objective", "min-variance", "--factor-model",
        path("model"), "--frequency", "12"},
       "kelvra: --frequency applies to --prices and --returns"},
      {"--factors with --mu and --cov", with({"--factors", "2"}),
       "kelvra: --factors applies to --prices and --returns"},
      {"--factors with another covariance estimator",
       {"estimate", "--returns", returns, "--factors", "1", "--cov-estimator",
        "ledoit-wolf", "--out", path("out")},
       "kelvra: --cov-estimator ledoit-wolf does not go with --factors"},
      {"backtest --factors with another covariance estimator",
       {"backtest", "--prices",
        file("prices.csv",
             "date,A,B,C\n2024-01-01,1,2,3\n"
             "2024-01-02,1.1,2.1,2.9\n2024-01-03,1.2,2,3.1\n2024-01-04,1.1,2.2,"
             "3\n"),
        "--objective", "min-variance", "--window", "2", "--rebalance", "1",
        "--factors", "1", "--cov-estimator", "ewma", "--out", path("bt")},
       "kelvra: --cov-estimator ewma does not go with --factors"},
      {"backtest --factors with --factor-model",
       {"backtest", "--prices", path("prices.csv"), "--objective",
        "min-variance", "--window", "2", "--rebalance", "1", "--factors", "1",
        "--factor-model", path("model"), "--out", path("bt")},
       "kelvra: --factors estimates a factor model per window, --factor-model "
       "gives one: give one of them\n"},
      {"backtest --factor-model of other assets",
       {"backtest", "--prices", path("prices.csv"), "--objective",
        "min-variance", "--window", "2", "--rebalance", "1", "--factor-model",
        path("model"), "--out", path("bt")},
       "kelvra: --factor-model " + path("model") +
           ": 4 assets, the prices have 3\n"},
      {"--factors as many as the assets",
       {"estimate", "--returns", returns, "--factors", "3", "--out",
        path("out")},
       "kelvra: " + returns + ": 3 factors, expected 0 to 2"},
      {"--factors negative",
       {"estimate", "--returns", returns, "--factors", "-1", "--out",
        path("out")},
       "--factors"},
      {"a loading that is not a number",
       {"optimize", "--objective", "min-variance", "--factor-model",
        path("bad")},
       "kelvra: " + path("bad") + "/loadings.csv:3: field 1: not a number"},
      {"a folder without the model",
       {"optimize", "--objective", "min-variance", "--factor-model",
        path("none")},
       "kelvra: " + path("none") + "/factor_cov.csv"},
      {"--mu of another size",
       {"optimize", "--objective", "min-variance", "--factor-model",
        path("model"), "--mu", mu},
       "kelvra: " + mu + " holds 2 numbers, expected 4"},
      {"--sectors alone", with({"--sectors", sectors}),
       "kelvra: --sectors and --sector-limits go together\n"},
      {"--sector-limits alone", with({"--sector-limits", limits}),
       "kelvra: --sectors and --sector-limits go together\n"},
      {"an unknown asset",
       with({"--sectors", file("s1.csv", "A,Tech\nZ,Tech\n"), "--sector-limits",
             limits}),
       "kelvra: " + path("s1.csv") +
           ":2: field 1: asset Z is not among the problem's assets"},
      {"an asset listed twice",
       with({"--sectors", file("s2.csv", "A,Tech\nA,Energy\n"),
             "--sector-limits", limits}),
       "kelvra: " + path("s2.csv") + ":2: field 1: asset A is listed twice"},
      {"an unknown sector",
       with({"--sectors", sectors, "--sector-limits",
             file("l1.csv", "Tech,0,1\nEnergy,0,1\n")}),
       "kelvra: " + path("l1.csv") + ":2: field 1: sector Energy has no asset"},
      {"a bad limit",
       with({"--sectors", sectors, "--sector-limits",
             file("l2.csv", "Tech,0,1..\n")}),
       "kelvra: " + path("l2.csv") + ":1: field 3: not a number"},
      {"--cost with risk parity on a factor model",
       {"optimize", "--objective", "risk-parity", "--factor-model",
        path("model"), "--cost", "0.01", "--current",
        file("held.csv", "asset,weight\nS0,1\n")},
       "kelvra: solve: on a factor model, costs and a leverage limit go with "
       "utility, min_variance, min_tracking_error, target_return, "
       "target_volatility, max_sharpe and max_diversification; the others "
       "need a dense covariance"},
      {"a sector named as a --group",
       with({"--sectors", sectors, "--sector-limits", limits, "--group",
             "Tech=0:1:A"}),
       "kelvra: " + limits + ": group 'Tech' is added twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome refused = run(c.args);
    // The status is 2 also where the library's solve does the refusing, as for risk parity with
    // costs. Messages ending in a newline additionally fix where the line stops.
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
  }
}

}  // namespace
