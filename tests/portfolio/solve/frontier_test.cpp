// The efficient frontier under a problem's own constraints, its CSV file,
// its picture, and the display helper for weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/solve/clean.hpp>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace fs = std::filesystem;
using kelvra::portfolio::clean_weights;
using kelvra::portfolio::efficient_frontier;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve;
using kelvra::portfolio::Solver;
using kelvra::portfolio::Status;

// Solver results against each other and against a linear program's optimum.
constexpr double kRelative = 1e-8;

// Thirty assets, each in [0, 0.1]. The four technology names could reach 0.4 by their caps, so the
// 0.15 group limit can bind on its own. The hand calculation in the first test repeats these
// numbers and the four tickers; change them together.
PortfolioProblem capped_sample() {
  PortfolioProblem problem = kelvra::testing::dow_jones();
  problem.setBounds(0.0, 0.1);
  problem.addGroup({"technology", {"HWP", "INTC", "IBM", "MSFT"}, 0.0, 0.15});
  return problem;
}

// Clears whatever an earlier run left at the path but does not create the directory: the caller
// creates it before writing and removes it at the end.
fs::path scratch(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() /
      ("kelvra_frontier_test_" + name + "_" +
       std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(dir);
  return dir;
}

TEST(EfficientFrontier, RunsEvenlyInReturnFromMinimumVarianceToTheHighest) {
  const PortfolioProblem problem = capped_sample();
  const int points = 9;
  int calls = 0;
  // The callback's own counter must match `done`, so a skipped, repeated or out-of-order report
  // fails; the count after the call catches a callback that is never run.
  const std::vector<Result> frontier = efficient_frontier(
      problem, points, {Solver::alglib_bleic}, [&calls](int done, int total) {
        EXPECT_EQ(done, ++calls);
        EXPECT_EQ(total, 9);
      });
  ASSERT_EQ(frontier.size(), 9u);
  EXPECT_EQ(calls, 9);
  // Solved by Ipopt while the frontier runs on BLEIC, so the left end is checked against a
  // different algorithm.
  const Result least =
      solve(problem, Objective::min_variance(), {Solver::ipopt});
  // The highest return under caps of 0.1 and a 0.15 technology limit: the
  // best assets filled to their caps in order, worked out here.
  std::vector<std::pair<double, std::string>> ranked;
  for (Eigen::Index i = 0; i < problem.size(); ++i)
    ranked.push_back({problem.mu()[i], problem.names()[std::size_t(i)]});
  // Sorting through reverse iterators puts the highest return first.
  std::sort(ranked.rbegin(), ranked.rend());
  const std::vector<std::string> tech = {"HWP", "INTC", "IBM", "MSFT"};
  double left = 1, techLeft = 0.15, highest = 0;
  for (const auto& [mu, name] : ranked) {
    const bool isTech = std::count(tech.begin(), tech.end(), name) > 0;
    // The least of the asset's cap, the budget left and, for technology, the group's remainder.
    // The first technology name reached takes 0.1, the second 0.05 and later ones 0; for other
    // names the 1.0 never binds. Once the budget is spent, `left` makes each further take zero.
    const double take = std::min({0.1, left, isTech ? techLeft : 1.0});
    highest += take * mu;
    left -= take;
    if (isTech) techLeft -= take;
  }
  // The least variance is sharp; its return is not (weights to about 1e-7).
  EXPECT_NEAR(frontier.front().volatility, least.volatility,
              kRelative * least.volatility);
  EXPECT_NEAR(frontier.back().expectedReturn, highest, kRelative * highest);
  // Nine points leave eight equal gaps, so k = 0 lands on the minimum-variance return and k = 8 on
  // the highest.
  const double step = (highest - least.expectedReturn) / (points - 1);
  for (int k = 0; k < points; ++k) {
    SCOPED_TRACE(k);
    const Result& r = frontier[std::size_t(k)];
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    EXPECT_NEAR(r.expectedReturn, least.expectedReturn + k * step,
                kRelative * highest);
    if (k > 0) {  // efficient: more return costs more risk
      EXPECT_GT(r.volatility, frontier[std::size_t(k - 1)].volatility);
    }
  }
}

TEST(EfficientFrontier,
     InfeasibleConstraintsGiveInfeasiblePointsAndBadCountsThrow) {
  PortfolioProblem problem = capped_sample();
  problem.setBounds(0.0, 0.02);  // 30 assets cannot hold 1 at 0.02 each
  // Infeasibility is reported in the results, not thrown: the caller still gets as many points as
  // it asked for, each with a message naming the budget.
  const std::vector<Result> frontier = efficient_frontier(problem, 4);
  ASSERT_EQ(frontier.size(), 4u);
  for (const Result& r : frontier) {
    EXPECT_EQ(r.status, Status::infeasible);
    EXPECT_NE(r.message.find("budget"), std::string::npos);
  }
  EXPECT_THROW(efficient_frontier(problem, 1), std::invalid_argument);
}

TEST(EfficientFrontier, CsvHoldsAHeaderWithTickersAndOneLinePerResult) {
  const PortfolioProblem problem = capped_sample();
  std::vector<Result> frontier = efficient_frontier(problem, 3);
  // The budget is set on a copy, leaving `problem` as it was. The rows can hold at most 26 × 0.1 +
  // 0.15 = 2.75, so a budget of 5 cannot be met.
  frontier.push_back(solve(PortfolioProblem(problem).setBudget(5),
                           Objective::min_variance()));  // infeasible
  const fs::path dir = scratch("csv");
  fs::create_directories(dir);
  const std::string path = (dir / "frontier.csv").string();
  kelvra::portfolio::write_frontier_csv(path, frontier);
  std::ifstream in(path);
  std::string header;
  std::getline(in, header);
  // `rfind` from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(
      header.rfind("expected_return,volatility,sharpe,status,AA,AXP,T,", 0),
      0u);
  EXPECT_EQ(header.substr(header.size() - 4), ",DIS");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  // Read back: the figures to the digit, weights as solved.
  std::istringstream first(lines[0]);
  std::string field;
  std::getline(first, field, ',');
  // Exact equality: the file must carry enough digits for the text to parse back to the same
  // double.
  EXPECT_EQ(std::stod(field), frontier[0].expectedReturn);
  // Passes volatility and Sharpe ratio and stops with the status in `field`; the next read is the
  // first weight.
  for (int skip = 0; skip < 3; ++skip) std::getline(first, field, ',');
  EXPECT_EQ(field, "optimal");
  std::getline(first, field, ',');
  EXPECT_EQ(std::stod(field), frontier[0].weights[0]);
  EXPECT_NE(lines[3].find(",infeasible,nan,"), std::string::npos);
  // The parent directory was never created, so the file cannot be opened; the writer must report
  // that instead of returning quietly.
  EXPECT_THROW(kelvra::portfolio::write_frontier_csv(
                   (dir / "missing" / "frontier.csv").string(), frontier),
               std::runtime_error);
  fs::remove_all(dir);
}

// The frontier's return range of a factor-model problem comes from its
// rows alone: at 40,000 assets an n×n matrix of any kind would take 12.8 GB.
// Box [0, 1/1000] and the budget: the top fills the 1,000 highest returns.
TEST(EfficientFrontier, OfALargeFactorModelKeepsToItsRows) {
  constexpr Eigen::Index n = 40000;
  Eigen::VectorXd mu(n);
  // 7919 shares no factor with 40,000, so the remainders run through 0 to 39,999 once each in
  // scattered order. The returns are therefore distinct, and the best 1,000 are a single set not
  // grouped by index.
  for (Eigen::Index i = 0; i < n; ++i)
    mu[i] = 0.02 + 0.1 * static_cast<double>((i * 7919) % n) / n;
  Eigen::MatrixXd loadings = Eigen::MatrixXd::Constant(n, 1, 0.1);
  Eigen::VectorXd specific = Eigen::VectorXd::Constant(n, 0.04);
  std::vector<std::string> names;
  for (Eigen::Index i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  PortfolioProblem problem(
      names, mu,
      kelvra::portfolio::FactorModel(loadings, Eigen::MatrixXd::Identity(1, 1),
                                     specific));
  problem.setBounds(0, 1e-3);
  Eigen::VectorXd sorted = mu;
  std::sort(sorted.data(), sorted.data() + n, std::greater<>());
  // A thousand weights of 1e-3 use up the budget exactly. The remainders 39,000 to 39,999 average
  // 39,499.5, which puts the top near 0.11875.
  const double top = 1e-3 * sorted.head(1000).sum();
  // Two points are the fewest that give both ends of the range.
  const std::vector<Result> frontier = efficient_frontier(problem, 2);
  ASSERT_EQ(frontier.front().status, Status::optimal)
      << frontier.front().message;
  EXPECT_NEAR(frontier.back().expectedReturn, top, 1e-9 * top)
      << frontier.back().message;
}

TEST(CleanWeights, ZeroesTinyWeightsAndRoundsTheRest) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  Eigen::VectorXd w(6);
  w << 0.123456, 0.00009, -0.00009, -0.25004, 0.62657, kNaN;
  // At four decimals ±0.00009 would round to ±0.0001, so the zeros expected here come from the
  // cutoff, not from rounding. The other weights are rounded one by one and not rescaled to a sum.
  const Eigen::VectorXd cleaned = clean_weights(w);
  Eigen::VectorXd expected(6);
  expected << 0.1235, 0, 0, -0.25, 0.6266, kNaN;
  // Stops before the last entry because NaN compares unequal even to itself; it is checked
  // separately below.
  for (Eigen::Index i = 0; i < 5; ++i)
    EXPECT_DOUBLE_EQ(cleaned[i], expected[i]);
  EXPECT_TRUE(std::isnan(cleaned[5]));
  // Rounding 0.123456 to one decimal would give 0.1; zero shows that the cutoff of 0.2 is applied
  // to the weight.
  EXPECT_EQ(clean_weights(w, 0.2, 1)[0], 0.0);
  EXPECT_DOUBLE_EQ(clean_weights(w, 0.2, 1)[4], 0.6);
  EXPECT_THROW(clean_weights(w, -1), std::invalid_argument);
  EXPECT_THROW(clean_weights(w, 1e-4, 16), std::invalid_argument);
}

}  // namespace
