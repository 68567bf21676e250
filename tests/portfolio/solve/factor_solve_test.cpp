// solve() on a problem whose Σ is a factor model against the same problem
// with Σ formed densely (the dense engine's answer): seeded models up to 500
// assets, bounds, groups and turnover binding, each objective the factor
// path takes; the infeasible, singular and degenerate models; and what it
// refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/seeded_names.hpp"

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::portfolio::FactorModel;
using kelvra::portfolio::Group;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve;
using kelvra::portfolio::SolveOptions;
using kelvra::portfolio::Solver;
using kelvra::portfolio::Status;
using kelvra::testing::names;
using kelvra::testing::seeded_mu;

// Both answers meet the layer's tolerances; their objectives then agree to
// about the gap tolerance, their weights (Σ definite) to its square root.
constexpr double kObjectiveTolerance = 1e-8;
constexpr double kWeightTolerance = 1e-5;

FactorModel seeded_model(Index n, Index k, unsigned seed, bool zeroSpecific) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const MatrixXd B =
      MatrixXd::NullaryExpr(n, k, [&] { return 0.2 * normal(rng); });
  const MatrixXd root =
      MatrixXd::NullaryExpr(k, k, [&] { return normal(rng); });
  const MatrixXd F =
      root * root.transpose() / static_cast<double>(std::max<Index>(k, 1));
  const VectorXd D = VectorXd::NullaryExpr(n, [&] {
    const double s = 0.05 + 0.2 * uniform(rng);
    return zeroSpecific ? 0.0 : s * s;
  });
  return FactorModel(B, F, D);
}

// The factor problem's answer against the dense one's: both optimal, the
// objectives equal to kObjectiveTolerance, the weights to kWeightTolerance.
void expect_same_optimum(const Result& f, const Result& d) {
  ASSERT_EQ(d.status, Status::optimal) << d.message;
  ASSERT_EQ(f.status, Status::optimal) << f.message;
  EXPECT_LE(std::abs(f.objective - d.objective),
            kObjectiveTolerance * std::max(1.0, std::abs(d.objective)))
      << f.objective << " against " << d.objective;
  EXPECT_LE((f.weights - d.weights).cwiseAbs().maxCoeff(), kWeightTolerance);
}

struct Case {
  const char* name;
  Index n, k;
  unsigned seed;
  bool box, groups, turnover, zeroSpecific;
};

// The constraints of the case on a problem of either form.
void constrain(PortfolioProblem& p, const Case& c) {
  const std::vector<std::string> all = names(c.n);
  if (c.box) p.setBounds(0.0, 3.0 / static_cast<double>(c.n));
  if (c.groups) {
    p.addGroup(Group{"first", {all.begin(), all.begin() + c.n / 3}, 0.0, 0.2});
    p.addGroup(Group{"last", {all.end() - c.n / 4, all.end()}, 0.4, 1.0});
  }
  if (c.turnover)
    p.setTurnover(VectorXd::Constant(c.n, 1.0 / static_cast<double>(c.n)), 0.7);
}

class FactorAgainstDense : public ::testing::TestWithParam<Case> {};

TEST_P(FactorAgainstDense, EveryObjectiveMatchesTheDenseProblem) {
  const Case& c = GetParam();
  const FactorModel model = seeded_model(c.n, c.k, c.seed, c.zeroSpecific);
  const VectorXd mu = seeded_mu(c.n, c.seed);
  PortfolioProblem factor(names(c.n), mu, model);
  PortfolioProblem dense(names(c.n), mu, model.dense());
  constrain(factor, c);
  constrain(dense, c);
  // A target volatility a quarter above the least one binds its cap.
  const Result least = solve(dense, Objective::min_variance());
  ASSERT_EQ(least.status, Status::optimal) << least.message;
  for (const Objective& objective :
       {Objective::utility(2.0), Objective::utility(20.0),
        Objective::min_variance(), Objective::target_return(0.1),
        Objective::target_volatility(1.25 * least.volatility),
        Objective::max_sharpe(0.01), Objective::max_diversification()}) {
    SCOPED_TRACE(static_cast<int>(objective.kind));
    const Result d = solve(dense, objective);
    const Result f = solve(factor, objective);
    expect_same_optimum(f, d);
    if (::testing::Test::HasFatalFailure()) return;
    // The figures recomputed here from Σ formed densely.
    const MatrixXd sigma = model.dense();
    EXPECT_NEAR(f.volatility, std::sqrt(f.weights.dot(sigma * f.weights)),
                1e-12);
    EXPECT_NEAR(f.expectedReturn, mu.dot(f.weights), 1e-14);
  }
  // Against a benchmark half in its first name, half spread over the next
  // third: out of reach under a box, the optimum itself without one.
  VectorXd b = VectorXd::Zero(c.n);
  b.segment(1, c.n / 3).setConstant(0.5 / static_cast<double>(c.n / 3));
  b[0] = 0.5;
  factor.setBenchmark(b);
  dense.setBenchmark(b);
  const Result d = solve(dense, Objective::min_tracking_error());
  const Result f = solve(factor, Objective::min_tracking_error());
  expect_same_optimum(f, d);
  if (::testing::Test::HasFatalFailure()) return;
  const VectorXd active = f.weights - b;
  EXPECT_NEAR(f.trackingError, std::sqrt(active.dot(model.dense() * active)),
              1e-12);
  // A cap halfway between the least tracking error and the free utility's
  // binds on both forms.
  const Result free = solve(dense, Objective::utility(2.0));
  ASSERT_EQ(free.status, Status::optimal) << free.message;
  const double cap = (d.trackingError + free.trackingError) / 2;
  ASSERT_GT(free.trackingError, cap * (1 + 1e-6));
  factor.setMaxTrackingError(cap);
  dense.setMaxTrackingError(cap);
  for (const Objective& objective :
       {Objective::utility(2.0), Objective::min_variance()}) {
    SCOPED_TRACE(static_cast<int>(objective.kind));
    const Result dc = solve(dense, objective);
    const Result fc = solve(factor, objective);
    expect_same_optimum(fc, dc);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_LE(fc.trackingError, cap * (1 + 1e-9));
  }
}

INSTANTIATE_TEST_SUITE_P(
    SeededModels, FactorAgainstDense,
    ::testing::Values(
        Case{"budget_only", 30, 3, 1, false, false, false, false},
        Case{"box_groups", 150, 6, 2, true, true, false, false},
        Case{"box_groups_turnover", 120, 5, 3, true, true, true, false},
        Case{"n500_box_groups", 500, 15, 4, true, true, false, false},
        Case{"diagonal_k0", 60, 0, 5, true, true, false, false},
        Case{"zero_specific", 12, 20, 6, true, false, false, true}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.name);
    });

PortfolioProblem small_factor_problem() {
  return PortfolioProblem(names(40), seeded_mu(40, 7),
                          seeded_model(40, 4, 7, false));
}

TEST(FactorSolve, CvarReadsTheScenariosInEitherForm) {
  const Index n = 25;
  const FactorModel model = seeded_model(n, 3, 11, false);
  std::mt19937 rng(12);
  std::normal_distribution<double> normal(0.0005, 0.01);
  const MatrixXd scenarios =
      MatrixXd::NullaryExpr(120, n, [&] { return normal(rng); });
  PortfolioProblem factor(names(n), seeded_mu(n, 11), model);
  PortfolioProblem dense(names(n), seeded_mu(n, 11), model.dense());
  for (PortfolioProblem* p : {&factor, &dense}) {
    p->setScenarios(scenarios);
    p->setBounds(0.0, 0.2);
  }
  const Result f = solve(factor, Objective::min_cvar(0.9));
  const Result d = solve(dense, Objective::min_cvar(0.9));
  ASSERT_EQ(f.status, Status::optimal) << f.message;
  ASSERT_EQ(d.status, Status::optimal) << d.message;
  EXPECT_NEAR(f.cvar, d.cvar, 1e-12);
  const MatrixXd sigma = model.dense();
  EXPECT_NEAR(f.volatility, std::sqrt(f.weights.dot(sigma * f.weights)), 1e-12);
}

TEST(FactorSolve, RiskParityAndHrpMatchTheDenseProblem) {
  // Zero specific variances included: Σ is still definite through F.
  for (const bool zeroSpecific : {false, true}) {
    SCOPED_TRACE(zeroSpecific);
    const Index n = zeroSpecific ? 12 : 200;
    const FactorModel model =
        seeded_model(n, zeroSpecific ? 20 : 8, 13, zeroSpecific);
    const PortfolioProblem factor(names(n), seeded_mu(n, 13), model);
    const PortfolioProblem dense(names(n), seeded_mu(n, 13), model.dense());
    VectorXd budgets = VectorXd::LinSpaced(n, 1.0, 3.0);
    const Result f = solve(factor, Objective::risk_parity(budgets));
    const Result d = solve(dense, Objective::risk_parity(budgets));
    ASSERT_EQ(f.status, Status::optimal) << f.message;
    ASSERT_EQ(d.status, Status::optimal) << d.message;
    EXPECT_LE((f.weights - d.weights).cwiseAbs().maxCoeff(), 1e-10);
    // Each contribution xᵢ(Σx)ᵢ / xᵀΣx is its budget's share, with Σ
    // formed here.
    const VectorXd sigmaX = model.dense() * f.weights;
    const VectorXd shares =
        f.weights.cwiseProduct(sigmaX) / f.weights.dot(sigmaX);
    EXPECT_LE((shares - budgets / budgets.sum()).cwiseAbs().maxCoeff(), 1e-10);
    // HRP's clustering and bisection read the same Σ entry by entry.
    const Result fh = solve(factor, Objective::hrp());
    const Result dh = solve(dense, Objective::hrp());
    ASSERT_EQ(fh.status, Status::optimal) << fh.message;
    ASSERT_EQ(dh.status, Status::optimal) << dh.message;
    EXPECT_EQ(fh.order, dh.order);
    EXPECT_LE((fh.weights - dh.weights).cwiseAbs().maxCoeff(), 1e-12);
  }
}

TEST(FactorSolve, CostsMatchTheDenseProblem) {
  // Costs from a few that move nothing to many, long-only and long-short,
  // some holdings outside the bounds.
  const Index n = 60;
  const FactorModel model = seeded_model(n, 5, 17, false);
  std::mt19937 rng(18);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  VectorXd x0 = VectorXd::NullaryExpr(n, [&] { return share(rng); });
  x0 /= x0.sum();
  x0[0] = 0.2;  // above the long-only cap below
  x0 /= x0.sum();
  for (const double cost : {1e-4, 2e-3, 3e-2, 10.0}) {
    for (const bool longShort : {false, true}) {
      PortfolioProblem factor(names(n), seeded_mu(n, 17), model);
      PortfolioProblem dense(names(n), seeded_mu(n, 17), model.dense());
      for (PortfolioProblem* p : {&factor, &dense}) {
        p->setBounds(longShort ? -0.05 : 0.0, 0.1);
        p->setTransactionCost(x0, cost);
        p->setBenchmark(VectorXd::Constant(n, 1.0 / static_cast<double>(n)));
      }
      for (const Objective& objective :
           {Objective::utility(3.0), Objective::min_variance(),
            Objective::min_tracking_error()}) {
        SCOPED_TRACE(std::to_string(cost) + (longShort ? " long-short " : " ") +
                     std::to_string(static_cast<int>(objective.kind)));
        const Result d = solve(dense, objective);
        const Result f = solve(factor, objective);
        expect_same_optimum(f, d);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_NEAR(f.cost, cost * (f.weights - x0).lpNorm<1>(), 1e-14);
      }
    }
  }
}

TEST(FactorSolve, LeverageMatchesTheDenseProblem) {
  const Index n = 50;
  const FactorModel model = seeded_model(n, 4, 19, false);
  for (const double leverage : {1.05, 1.4, 3.0}) {
    PortfolioProblem factor(names(n), seeded_mu(n, 19), model);
    PortfolioProblem dense(names(n), seeded_mu(n, 19), model.dense());
    for (PortfolioProblem* p : {&factor, &dense}) {
      p->setBounds(-0.1, 0.2);
      p->setMaxLeverage(leverage);
    }
    for (const Objective& objective :
         {Objective::utility(1.0), Objective::min_variance(),
          Objective::target_return(0.1)}) {
      SCOPED_TRACE(std::to_string(leverage) + " " +
                   std::to_string(static_cast<int>(objective.kind)));
      const Result d = solve(dense, objective);
      const Result f = solve(factor, objective);
      expect_same_optimum(f, d);
      if (::testing::Test::HasFatalFailure()) return;
      EXPECT_LE(f.weights.lpNorm<1>(), leverage * (1 + 1e-9));
    }
  }
}

TEST(FactorSolve, InfeasibleConstraintsAreInfeasible) {
  PortfolioProblem groupAboveBudget = small_factor_problem();
  const std::vector<std::string> all = names(40);
  groupAboveBudget.addGroup(
      Group{"most", {all.begin(), all.begin() + 20}, 1.2, 2.0});
  EXPECT_EQ(solve(groupAboveBudget, Objective::min_variance()).status,
            Status::infeasible);
  PortfolioProblem boxTooSmall = small_factor_problem();
  boxTooSmall.setBounds(0.0, 0.01);
  EXPECT_EQ(solve(boxTooSmall, Objective::utility(1.0)).status,
            Status::infeasible);
  PortfolioProblem turnoverTooSmall = small_factor_problem();
  turnoverTooSmall.setTurnover(VectorXd::Constant(40, 0.5 / 40), 0.2);
  EXPECT_EQ(solve(turnoverTooSmall, Objective::min_variance()).status,
            Status::infeasible);
  EXPECT_EQ(solve(small_factor_problem(), Objective::target_return(1.0)).status,
            Status::infeasible);
}

TEST(FactorSolve, UnboundedUtilityIsNotOptimal) {
  // No risk at all on a diagonal model with zero specific variance and
  // unbounded weights: the utility grows without limit.
  PortfolioProblem p(
      names(3), VectorXd(VectorXd::LinSpaced(3, 0.1, 0.3)),
      FactorModel(MatrixXd(3, 0), MatrixXd(0, 0), VectorXd::Zero(3)));
  p.setBounds(-std::numeric_limits<double>::infinity(),
              std::numeric_limits<double>::infinity());
  EXPECT_EQ(solve(p, Objective::utility(1.0)).status, Status::unbounded);
}

TEST(FactorSolve, RefusesWhatTheFactorPathDoesNotTake) {
  const PortfolioProblem p = small_factor_problem();
  const VectorXd x0 = VectorXd::Constant(40, 1.0 / 40);
  PortfolioProblem selection = p;
  selection.setMaxAssets(5);
  PortfolioProblem costs = p;
  costs.setTransactionCost(x0, 0.001);
  PortfolioProblem leverageAndTurnover = p;
  leverageAndTurnover.setMaxLeverage(1.2);
  leverageAndTurnover.setTurnover(x0, 0.5);
  // The search over names takes the objectives of a lifted program only,
  // and neither costs nor a leverage limit.
  EXPECT_THROW(solve(selection, Objective::max_diversification()),
               std::invalid_argument);
  PortfolioProblem selectionAndLeverage = selection;
  selectionAndLeverage.setMaxLeverage(1.2);
  EXPECT_THROW(solve(selectionAndLeverage, Objective::min_variance()),
               std::invalid_argument);
  // The nodes keep one cap: a tracking-error cap goes with K, but not
  // beside a target volatility's.
  PortfolioProblem selectionAndCap = selection;
  selectionAndCap.setBenchmark(x0);
  selectionAndCap.setMaxTrackingError(0.05);
  EXPECT_THROW(solve(selectionAndCap, Objective::target_volatility(0.2)),
               std::invalid_argument);
  EXPECT_THROW(solve(costs, Objective::min_cvar(0.95)), std::invalid_argument);
  EXPECT_THROW(solve(leverageAndTurnover, Objective::utility(2.0)),
               std::invalid_argument);
  SolveOptions ipopt;
  ipopt.solver = Solver::ipopt;
  EXPECT_THROW(solve(p, Objective::min_variance(), ipopt),
               std::invalid_argument);
  // The engine by name takes it like auto.
  SolveOptions engine;
  engine.solver = Solver::dense_qp;
  EXPECT_EQ(solve(p, Objective::min_variance(), engine).status,
            Status::optimal);
}

}  // namespace
