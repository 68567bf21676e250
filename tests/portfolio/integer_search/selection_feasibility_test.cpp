// Impossible combinations of K, P and the other constraints are explained
// before any search runs, and combinations that only look tight are not
// refused.
#include <gtest/gtest.h>

#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <string>

#include "tests/support/portfolio_data.hpp"

namespace pf = kelvra::portfolio;
using kelvra::testing::random_problem;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct ImpossibleCase {
  const char* name;
  void (*state)(pf::PortfolioProblem& problem);  // on 10 assets
  const char* reason;                            // a part of the message
};

std::ostream& operator<<(std::ostream& out, const ImpossibleCase& c) {
  return out << c.name;
}

class Impossible : public ::testing::TestWithParam<ImpossibleCase> {};

TEST_P(Impossible, IsInfeasibleWithItsReasonAndNoSearch) {
  pf::PortfolioProblem problem = random_problem(10, 5);
  GetParam().state(problem);
  const pf::Result r = pf::solve(problem, pf::Objective::min_variance());
  EXPECT_EQ(r.status, pf::Status::infeasible);
  EXPECT_NE(r.message.find(GetParam().reason), std::string::npos) << r.message;
  EXPECT_EQ(r.nodes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, Impossible,
    ::testing::Values(
        ImpossibleCase{"KNamesCannotReachTheBudget",
                       [](pf::PortfolioProblem& p) {
                         p.setBounds(0, 0.3).setMaxAssets(3);
                       },
                       "at most 3 names may be held, and they can hold at "
                       "most 0.9 (their largest upper bounds), below the "
                       "budget 1"},
        ImpossibleCase{"TheMinimumLeavesTooFewNames",
                       [](pf::PortfolioProblem& p) {
                         // 3 names of at least 0.3 fit; they hold 0.9 at most.
                         p.setBounds(0, 0.3).setMaxAssets(5).setMinPosition(
                             0.3);
                       },
                       "at most 3 names fit (each at least 0.3 within the "
                       "budget), and they can hold at most 0.9"},
        ImpossibleCase{"TheMinimumAboveEveryUpperBound",
                       [](pf::PortfolioProblem& p) {
                         p.setBounds(0, 0.5).setMinPosition(0.6);
                       },
                       "no asset can hold the minimum position 0.6"},
        ImpossibleCase{"TheMinimumAboveTheBudget",
                       [](pf::PortfolioProblem& p) {
                         // Long only, no weight can pass the budget.
                         p.setBounds(0, 2).setMinPosition(1.5);
                       },
                       "no asset can hold the minimum position 1.5"},
        ImpossibleCase{"NoNameAtAll",
                       [](pf::PortfolioProblem& p) { p.setMaxAssets(0); },
                       "at most 0 names leaves only the empty portfolio"},
        ImpossibleCase{"MoreNamesForcedThanK",
                       [](pf::PortfolioProblem& p) {
                         p.setBounds(0.01, 1).setMaxAssets(4);
                       },
                       "10 names must be held (their bounds exclude 0), more "
                       "than the 4 allowed"},
        ImpossibleCase{
            "AForcedNameBelowTheMinimum",
            [](pf::PortfolioProblem& p) {
              p.setAssetBounds("A3", 0.01, 0.02).setMinPosition(0.05);
            },
            "asset 'A3' must be held (bounds [0.01, 0.02]) but "
            "cannot reach the minimum position 0.05"},
        ImpossibleCase{"GroupFloorsNeedMoreNames",
                       [](pf::PortfolioProblem& p) {
                         p.addGroup({"a", {"A0", "A1"}, 0.2, kInfinity})
                             .addGroup({"b", {"A2", "A3"}, 0.2, kInfinity})
                             .addGroup({"c", {"A4", "A5"}, 0.2, kInfinity})
                             .setMaxAssets(2);
                       },
                       "the floors of the groups 'a', 'b', 'c' need at least "
                       "3 names, more than the 2 that may be held"},
        ImpossibleCase{"GroupFloorsNeedSeveralNamesEach",
                       [](pf::PortfolioProblem& p) {
                         // At most 0.3 a name: 0.61 in {A0, A1, A2} takes
                         // 3 names and 0.31 in {A3, A4} 2, while the budget
                         // alone needs only 4.
                         p.setBounds(0, 0.3)
                             .addGroup(
                                 {"big", {"A0", "A1", "A2"}, 0.61, kInfinity})
                             .addGroup({"small", {"A3", "A4"}, 0.31, kInfinity})
                             .setMaxAssets(4);
                       },
                       "the floors of the groups 'big', 'small' need at "
                       "least 5 names, more than the 4 that may be held"}),
    [](const auto& info) { return std::string(info.param.name); });

// K·P above the budget is fine: fewer names can be held. A market-neutral
// book may hold nothing.
TEST(Possible, KTimesPAboveTheBudgetAndAnEmptyNeutralBook) {
  pf::PortfolioProblem problem = random_problem(8, 6);
  problem.setMaxAssets(5).setMinPosition(0.3);
  const pf::Result r = pf::solve(problem, pf::Objective::min_variance());
  ASSERT_EQ(r.status, pf::Status::optimal) << r.message;
  EXPECT_LE((r.weights.array() != 0).count(), 3);

  pf::PortfolioProblem neutral = random_problem(6, 7);
  neutral.setBounds(-1, 1).setBudget(0).setMaxAssets(0);
  const pf::Result empty = pf::solve(neutral, pf::Objective::min_variance());
  ASSERT_EQ(empty.status, pf::Status::optimal) << empty.message;
  EXPECT_TRUE((empty.weights.array() == 0).all());
}

// A combination the counts allow but no support meets: the search proves
// it by pruning every branch.
TEST(Possible, ASearchThatFindsEveryBranchInfeasible) {
  pf::PortfolioProblem problem = random_problem(6, 8);
  // Two names, each at most 0.5, must hold the budget: only in {A0, A1},
  // whose group caps the pair at 0.6.
  problem.setBounds(0, 0.5)
      .addGroup({"pair", {"A0", "A1"}, -kInfinity, 0.6})
      .addGroup({"rest", {"A2", "A3", "A4", "A5"}, -kInfinity, 0.45})
      .setMaxAssets(2);
  const pf::Result r = pf::solve(problem, pf::Objective::min_variance());
  EXPECT_EQ(r.status, pf::Status::infeasible);
  EXPECT_NE(r.message.find("every branch"), std::string::npos) << r.message;
  EXPECT_GT(r.nodes, 0);
}

}  // namespace
