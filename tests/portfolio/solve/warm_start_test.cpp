// Solves started from the previous answer's constraints: each must end where
// a cold solve of the same problem ends, along a sequence of nearby problems
// and along a frontier.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;

// Two answers of one problem by the engine's two paths agree to this.
constexpr double kWeights = 1e-6;

// A capped problem of 40 assets whose covariance drifts with `step`, as a
// rolling estimate does from one date to the next; the caps bind at some
// assets and not at others.
pf::PortfolioProblem drifting_problem(int step) {
  pf::PortfolioProblem base = kelvra::testing::random_problem(40, 7);
  std::mt19937 generator(100 + static_cast<unsigned>(step));
  std::normal_distribution<double> normal(0.0, 0.01);
  Eigen::MatrixXd noise(40, 40);
  for (Eigen::Index j = 0; j < 40; ++j)
    for (Eigen::Index i = 0; i < 40; ++i) noise(i, j) = normal(generator);
  Eigen::VectorXd mu = base.mu();
  for (Eigen::Index i = 0; i < 40; ++i) mu[i] += 0.002 * normal(generator);
  pf::PortfolioProblem problem(base.names(), mu,
                               base.sigma() + noise * noise.transpose());
  problem.setBounds(0.0, 0.08);
  return problem;
}

void expect_same(const pf::Result& warm, const pf::Result& cold) {
  ASSERT_EQ(warm.status, cold.status) << warm.message << " / " << cold.message;
  if (cold.status != pf::Status::optimal) return;
  for (Eigen::Index i = 0; i < cold.weights.size(); ++i)
    EXPECT_NEAR(warm.weights[i], cold.weights[i], kWeights) << "asset " << i;
}

struct SequenceCase {
  const char* name;
  pf::Objective objective;
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class WarmSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(WarmSequence, EachSolveEndsWhereAColdOneDoes) {
  pf::SolveOptions warm;
  warm.warmStart = pf::make_warm_start();
  int byActiveSet = 0;
  for (int step = 0; step < 6; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const pf::PortfolioProblem problem = drifting_problem(step);
    const pf::Result w = pf::solve(problem, GetParam().objective, warm);
    expect_same(w, pf::solve(problem, GetParam().objective));
    if (w.solverStatus.find("active-set path") != std::string::npos)
      ++byActiveSet;
  }
  // From the second date on the warm set fits, and the engine takes that
  // path at any size.
  EXPECT_GE(byActiveSet, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Objectives, WarmSequence,
    ::testing::Values(
        SequenceCase{"Utility", pf::Objective::utility(2.0)},
        SequenceCase{"MinVariance", pf::Objective::min_variance()},
        SequenceCase{"TargetReturn", pf::Objective::target_return(0.09)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WarmStart, FromAnotherShapeOrAnInfeasibleProblemIsACleanStart) {
  pf::SolveOptions warm;
  warm.warmStart = pf::make_warm_start();
  // A set of another size: a turnover-free program of fewer assets.
  pf::PortfolioProblem small = kelvra::testing::random_problem(12, 3);
  small.setBounds(0.0, 0.2);
  ASSERT_EQ(pf::solve(small, pf::Objective::utility(1.0), warm).status,
            pf::Status::optimal);
  const pf::PortfolioProblem problem = drifting_problem(0);
  expect_same(pf::solve(problem, pf::Objective::utility(2.0), warm),
              pf::solve(problem, pf::Objective::utility(2.0)));
  // Caps that cannot hold the budget: infeasible warm or cold, and the set
  // kept is still the last optimal one.
  pf::PortfolioProblem crossed = problem;
  crossed.setBounds(0.0, 0.02);
  expect_same(pf::solve(crossed, pf::Objective::utility(2.0), warm),
              pf::solve(crossed, pf::Objective::utility(2.0)));
  const pf::PortfolioProblem next = drifting_problem(1);
  expect_same(pf::solve(next, pf::Objective::utility(2.0), warm),
              pf::solve(next, pf::Objective::utility(2.0)));
}

TEST(WarmStart, FromTheFarEndOfTheFrontier) {
  // The highest-return corner binds every cap it can; minimum variance
  // afterwards binds few of them.
  pf::SolveOptions warm;
  warm.warmStart = pf::make_warm_start();
  const pf::PortfolioProblem problem = drifting_problem(2);
  ASSERT_EQ(pf::solve(problem, pf::Objective::utility(1e-3), warm).status,
            pf::Status::optimal);
  expect_same(pf::solve(problem, pf::Objective::min_variance(), warm),
              pf::solve(problem, pf::Objective::min_variance()));
}

TEST(WarmStart, FrontierPointsEqualColdSolvesOfTheirTargets) {
  const pf::PortfolioProblem problem = drifting_problem(3);
  const std::vector<pf::Result> frontier =
      pf::efficient_frontier(problem, 12, {});
  ASSERT_EQ(frontier.size(), 12u);
  for (std::size_t k = 1; k < frontier.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k));
    ASSERT_EQ(frontier[k].status, pf::Status::optimal) << frontier[k].message;
    // The target is the point's own return (the frontier's targets are
    // evenly spaced, and each point meets its target).
    expect_same(frontier[k],
                pf::solve(problem, pf::Objective::target_return(
                                       frontier[k].expectedReturn)));
  }
}

}  // namespace
