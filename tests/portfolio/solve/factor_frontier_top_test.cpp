// The top of a factor model's frontier: the target return at the highest
// return the constraints allow, where the feasible set is the linear
// program's optimal face (no interior point, the return row's multiplier as
// large as one likes). The highest return is the closed form of a greedy
// fill, the answer checked against the dense path's on Σ formed densely.
// A thousand assets: at that size nearly a thousand weights sit at a bound
// when the measure fits the multipliers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::portfolio::efficient_frontier;
using kelvra::portfolio::FactorModel;
using kelvra::portfolio::Group;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve;
using kelvra::portfolio::Status;

constexpr Index kAssets = 1000;
constexpr Index kFactors = 50;
constexpr double kMaxWeight = 0.1;
constexpr double kSectorCap = 0.15;
constexpr Index kSectors = 10;
// The face is a single vertex here (μ drawn at random), so both paths'
// weights meet it to the layer's feasibility tolerance, give or take.
constexpr double kWeightTolerance = 1e-6;
// The highest return of the greedy fill against the frontier's own: both
// are sums of a dozen products of order 0.01.
constexpr double kReturnTolerance = 1e-12;

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (Index i = 0; i < kAssets; ++i) out.push_back("A" + std::to_string(i));
  return out;
}

// Annual equity figures: factor volatilities near 15%, specific ones 20-40%,
// expected returns around 6%.
FactorModel seeded_model(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.04, 0.16);
  const double scale = 1 / std::sqrt(static_cast<double>(kFactors));
  const MatrixXd B = MatrixXd::NullaryExpr(kAssets, kFactors,
                                           [&] { return scale * normal(rng); });
  const MatrixXd root =
      MatrixXd::NullaryExpr(kFactors, kFactors, [&] { return normal(rng); });
  const MatrixXd F =
      0.02 * (root * root.transpose() / static_cast<double>(kFactors) +
              MatrixXd::Identity(kFactors, kFactors));
  const VectorXd D =
      VectorXd::NullaryExpr(kAssets, [&] { return uniform(rng); });
  return FactorModel(B, F, D);
}

VectorXd seeded_mu(unsigned seed) {
  std::mt19937 rng(seed + 1);
  std::normal_distribution<double> normal(0.06, 0.04);
  return VectorXd::NullaryExpr(kAssets, [&] { return normal(rng); });
}

// Asset i's sector under the capped cases: i mod kSectors.
void cap_sectors(PortfolioProblem& p) {
  const std::vector<std::string> all = names();
  for (Index s = 0; s < kSectors; ++s) {
    std::vector<std::string> members;
    for (Index i = s; i < kAssets; i += kSectors)
      members.push_back(all[static_cast<std::size_t>(i)]);
    p.addGroup(Group{"S" + std::to_string(s), members, 0.0, kSectorCap});
  }
}

// The highest return over 0 ≤ w ≤ kMaxWeight, Σw = 1 and (when capped) each
// sector ≤ kSectorCap: the caps form a laminar family, whose linear program
// the greedy fill solves, each asset in order of μ taking all its box, its
// sector and the budget still allow.
VectorXd greedy_top(const VectorXd& mu, bool capped) {
  std::vector<Index> order(static_cast<std::size_t>(kAssets));
  std::iota(order.begin(), order.end(), Index{0});
  std::sort(order.begin(), order.end(),
            [&](Index a, Index b) { return mu[a] > mu[b]; });
  VectorXd w = VectorXd::Zero(kAssets);
  std::vector<double> sectorLeft(static_cast<std::size_t>(kSectors),
                                 capped ? kSectorCap : 1.0);
  double budgetLeft = 1;
  for (const Index i : order) {
    double& sector = sectorLeft[static_cast<std::size_t>(i % kSectors)];
    w[i] = std::min({kMaxWeight, sector, budgetLeft});
    sector -= w[i];
    budgetLeft -= w[i];
  }
  return w;
}

struct TopCase {
  const char* name;
  bool capped;
};

class FactorFrontierTop : public ::testing::TestWithParam<TopCase> {};

TEST_P(FactorFrontierTop, HighestReturnIsOptimalOnBothPaths) {
  const TopCase& c = GetParam();
  const FactorModel model = seeded_model(20261226);
  const VectorXd mu = seeded_mu(20261226);
  PortfolioProblem factor(names(), mu, model);
  PortfolioProblem dense(names(), mu, model.dense());
  for (PortfolioProblem* p : {&factor, &dense}) {
    p->setBounds(0.0, kMaxWeight);
    if (c.capped) cap_sectors(*p);
  }
  const VectorXd top = greedy_top(mu, c.capped);
  const double highest = mu.dot(top);
  const Result d = solve(dense, Objective::target_return(highest));
  const Result f = solve(factor, Objective::target_return(highest));
  ASSERT_EQ(d.status, Status::optimal) << d.message;
  ASSERT_EQ(f.status, Status::optimal) << f.message;
  EXPECT_LE((d.weights - top).cwiseAbs().maxCoeff(), kWeightTolerance);
  EXPECT_LE((f.weights - top).cwiseAbs().maxCoeff(), kWeightTolerance);

  const std::vector<Result> frontier = efficient_frontier(factor, 3);
  ASSERT_EQ(frontier.size(), 3u);
  for (const Result& point : frontier)
    ASSERT_EQ(point.status, Status::optimal) << point.message;
  EXPECT_NEAR(frontier.back().expectedReturn, highest, kReturnTolerance);
  EXPECT_LE((frontier.back().weights - top).cwiseAbs().maxCoeff(),
            kWeightTolerance);
}

INSTANTIATE_TEST_SUITE_P(BoxAndBudget, FactorFrontierTop,
                         ::testing::Values(TopCase{"box", false},
                                           TopCase{"sector_caps", true}),
                         [](const ::testing::TestParamInfo<TopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
