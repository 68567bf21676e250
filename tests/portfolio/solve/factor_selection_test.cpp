// At most K names and a minimum position P on a factor model against the
// same problem with Σ = B F Bᵀ + diag(D) formed densely here, which the
// dense search solves (its own tests check it against enumeration): seeded
// models, each objective the search takes, a zero specific variance, no
// factors, bounds, groups and turnover binding, a target volatility and a
// tracking-error cap binding and slack, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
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
using kelvra::portfolio::Status;
using kelvra::testing::names;
using kelvra::testing::seeded_mu;

// Both searches prove their answer within a relative gap of 1e-6, and both
// portfolios meet the layer's tolerances: their objectives agree to about
// that gap in the size of the objective's terms.
constexpr double kObjectiveTolerance = 3e-6;
// A weight of the minimum position may sit this far inside it.
constexpr double kFeasibility = 1e-9;

FactorModel seeded_model(Index n, Index k, unsigned seed, Index zeroSpecific) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const MatrixXd B =
      MatrixXd::NullaryExpr(n, k, [&] { return 0.2 * normal(rng); });
  const MatrixXd root =
      MatrixXd::NullaryExpr(k, k, [&] { return normal(rng); });
  const MatrixXd F =
      root * root.transpose() / static_cast<double>(std::max<Index>(k, 1)) +
      0.1 * MatrixXd::Identity(k, k);
  VectorXd D = VectorXd::NullaryExpr(n, [&] {
    const double s = 0.05 + 0.2 * uniform(rng);
    return s * s;
  });
  D.head(zeroSpecific).setZero();
  return FactorModel(B, F, D);
}

MatrixXd dense_sigma(const FactorModel& model) {
  MatrixXd sigma = model.loadings() * model.factorCovariance() *
                   model.loadings().transpose();
  sigma.diagonal() += model.specificVariance();
  return sigma;
}

// What a case adds to both forms of the problem.
struct Constraints {
  double lower = 0;
  double upper = 1;
  bool groups = false;
  double turnover = -1;  // from equal weights; −1: none
};

void constrain(PortfolioProblem& p, const Constraints& c, int K, double P) {
  const Index n = p.size();
  p.setBounds(c.lower, c.upper);
  if (c.groups) {
    // The first third at least 40%, the last at most 20%.
    std::vector<std::string> first, last;
    for (Index i = 0; i < n / 3; ++i)
      first.push_back(p.names()[static_cast<std::size_t>(i)]);
    for (Index i = n - n / 3; i < n; ++i)
      last.push_back(p.names()[static_cast<std::size_t>(i)]);
    p.addGroup(Group{"first", first, 0.4, 1.0});
    p.addGroup(Group{"last", last, 0.0, 0.2});
  }
  if (c.turnover >= 0)
    p.setTurnover(VectorXd::Constant(n, 1.0 / static_cast<double>(n)),
                  c.turnover);
  if (K >= 0) p.setMaxAssets(K);
  p.setMinPosition(P);
}

void expect_selection_holds(const Result& r, int K, double P) {
  int held = 0;
  for (Index i = 0; i < r.weights.size(); ++i) {
    if (r.weights[i] == 0) continue;
    ++held;
    EXPECT_GE(std::abs(r.weights[i]), P - kFeasibility) << "asset " << i;
  }
  if (K >= 0) {
    EXPECT_LE(held, K);
  }
}

struct SelectionCase {
  const char* name;
  Index n;
  Index k;
  unsigned seed;
  Objective objective;
  int K;  // −1: no limit on the names
  double P;
  Constraints constraints;
  Index zeroSpecific = 0;  // the first assets' D
};

class FactorSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(FactorSelection, MatchesTheDenseSearch) {
  const SelectionCase& c = GetParam();
  const FactorModel model = seeded_model(c.n, c.k, c.seed, c.zeroSpecific);
  const VectorXd mu = seeded_mu(c.n, c.seed);
  PortfolioProblem factor(names(c.n), mu, model);
  PortfolioProblem dense(names(c.n), mu, dense_sigma(model));
  for (PortfolioProblem* p : {&factor, &dense}) {
    constrain(*p, c.constraints, c.K, c.P);
    if (c.objective.kind == Objective::Kind::min_tracking_error)
      p->setBenchmark(VectorXd::Constant(c.n, 1.0 / static_cast<double>(c.n)));
  }
  const Result want = solve(dense, c.objective);
  ASSERT_EQ(want.status, Status::optimal) << want.message;
  const Result got = solve(factor, c.objective);
  ASSERT_EQ(got.status, Status::optimal) << got.message;
  const double scale = std::max(1.0, std::abs(want.objective));
  EXPECT_NEAR(got.objective, want.objective, kObjectiveTolerance * scale);
  // The proven bound is below the dense search's optimum and within the
  // gap of the answer.
  // (Above it for the Sharpe ratio, which is maximised.)
  const double sign =
      c.objective.kind == Objective::Kind::max_sharpe ? -1.0 : 1.0;
  EXPECT_LE(sign * got.bound,
            sign * want.objective + kObjectiveTolerance * scale);
  EXPECT_LE(got.gap, 1e-6);
  EXPECT_GT(got.nodes, 0);
  expect_selection_holds(got, c.K, c.P);
  EXPECT_NEAR(got.weights.sum(), 1.0, 1e-9);
  const double variance = dense.variance(got.weights);
  EXPECT_NEAR(got.volatility * got.volatility, variance, 1e-9 * variance);
}

const Constraints kLongOnly{};
const Constraints kCapped{0, 0.3, false, -1};
const Constraints kGroups{0, 1, true, -1};
const Constraints kTurnover{0, 1, false, 1.3};
const Constraints kLongShort{-0.3, 0.6, false, -1};

INSTANTIATE_TEST_SUITE_P(
    Seeded, FactorSelection,
    ::testing::Values(
        SelectionCase{"min_variance_K3", 10, 3, 1, Objective::min_variance(), 3,
                      0, kLongOnly},
        SelectionCase{"min_variance_K4_P", 12, 2, 2, Objective::min_variance(),
                      4, 0.1, kCapped},
        SelectionCase{"min_variance_P_alone", 8, 2, 3,
                      Objective::min_variance(), -1, 0.15, kLongOnly},
        SelectionCase{"utility_K2", 9, 3, 4, Objective::utility(3.0), 2, 0.05,
                      kLongOnly},
        SelectionCase{"utility_groups", 12, 3, 5, Objective::utility(5.0), 4,
                      0.05, kGroups},
        SelectionCase{"target_return", 10, 2, 6, Objective::target_return(0.1),
                      3, 0.05, kLongOnly},
        SelectionCase{"tracking_error", 10, 3, 7,
                      Objective::min_tracking_error(), 5, 0.02, kLongOnly},
        SelectionCase{"turnover", 10, 2, 8, Objective::min_variance(), 4, 0.05,
                      kTurnover},
        SelectionCase{"long_short", 8, 2, 9, Objective::min_variance(), 3, 0.05,
                      kLongShort},
        SelectionCase{"zero_specific", 10, 3, 10, Objective::min_variance(), 4,
                      0.05, kLongOnly, 2},
        SelectionCase{"no_factors", 10, 0, 11, Objective::min_variance(), 3,
                      0.05, kLongOnly},
        SelectionCase{"utility_no_factors", 11, 0, 12, Objective::utility(2.0),
                      4, 0.02, kCapped},
        SelectionCase{"max_sharpe_K3", 10, 3, 14, Objective::max_sharpe(0.01),
                      3, 0, kLongOnly},
        SelectionCase{"max_sharpe_K4_P", 12, 2, 15, Objective::max_sharpe(0.02),
                      4, 0.15, kCapped},
        SelectionCase{"max_sharpe_long_short", 8, 2, 16,
                      Objective::max_sharpe(0.0), 3, 0.05, kLongShort},
        SelectionCase{"max_sharpe_turnover", 10, 2, 17,
                      Objective::max_sharpe(0.01), 4, 0.05, kTurnover},
        SelectionCase{"n60", 60, 5, 13, Objective::min_variance(), 8, 0.02,
                      kCapped}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) {
      return std::string(info.param.name);
    });

// With no factors Σ is diagonal and the best K names for min variance with
// no binding bound are those of least variance, weighted by 1/Dᵢ: the
// closed form the search must reach.
TEST(FactorSelectionClosedForm, DiagonalModelHoldsTheLeastVariances) {
  const Index n = 9;
  const VectorXd D = VectorXd::LinSpaced(n, 0.09, 0.01);  // least last
  PortfolioProblem p(names(n), VectorXd::Constant(n, 0.05),
                     FactorModel(MatrixXd(n, 0), MatrixXd(0, 0), D));
  p.setMaxAssets(3);
  const Result r = solve(p, Objective::min_variance());
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  VectorXd want = VectorXd::Zero(n);
  for (Index i = n - 3; i < n; ++i) want[i] = 1 / D[i];
  want /= want.sum();
  EXPECT_LT((r.weights - want).cwiseAbs().maxCoeff(), 1e-7);
  EXPECT_NEAR(r.objective, 1 / (1 / D.tail(3).array()).sum(), 1e-10);
}

// The Sharpe search's portfolio is measured with the minimum position as a
// bound of the names it holds: where P binds, the answer is still optimal
// and the dense search's.
TEST(FactorSelectionSharpe, BindingMinimumPositionIsMeasuredAsABound) {
  const Index n = 12;
  const FactorModel model = seeded_model(n, 2, 15, 0);
  const VectorXd mu = seeded_mu(n, 15);
  PortfolioProblem factor(names(n), mu, model);
  PortfolioProblem dense(names(n), mu, dense_sigma(model));
  for (PortfolioProblem* p : {&factor, &dense}) {
    p->setBounds(0, 0.4);
    p->setMaxAssets(4);
    p->setMinPosition(0.2);
  }
  const Result want = solve(dense, Objective::max_sharpe(0.02));
  const Result got = solve(factor, Objective::max_sharpe(0.02));
  ASSERT_EQ(want.status, Status::optimal) << want.message;
  ASSERT_EQ(got.status, Status::optimal) << got.message;
  EXPECT_NEAR(got.objective, want.objective, kObjectiveTolerance);
  bool binds = false;
  for (Index i = 0; i < n; ++i)
    binds = binds || std::abs(got.weights[i] - 0.2) < 1e-9;
  EXPECT_TRUE(binds) << got.weights.transpose();
}

// A target volatility, or a tracking-error cap against equal weights, with
// K and P: the cap as a multiple of the least volatility (tracking error)
// the dense search finds under the same K and P, so that it can be met;
// `binds` says whether the dense answer sits on it.
struct CappedCase {
  const char* name;
  Index n;
  Index k;
  unsigned seed;
  Objective objective;  // its value, for a target volatility, is the multiple
  double capMultiple;   // of the least tracking error; 0: no such cap
  int K;
  double P;
  Constraints constraints;
  bool binds;
  Index zeroSpecific = 0;
};

class FactorSelectionCapped : public ::testing::TestWithParam<CappedCase> {};

TEST_P(FactorSelectionCapped, MatchesTheDenseSearch) {
  const CappedCase& c = GetParam();
  const FactorModel model = seeded_model(c.n, c.k, c.seed, c.zeroSpecific);
  const VectorXd mu = seeded_mu(c.n, c.seed);
  const VectorXd benchmark =
      VectorXd::Constant(c.n, 1.0 / static_cast<double>(c.n));
  PortfolioProblem factor(names(c.n), mu, model);
  PortfolioProblem dense(names(c.n), mu, dense_sigma(model));
  for (PortfolioProblem* p : {&factor, &dense}) {
    constrain(*p, c.constraints, c.K, c.P);
    p->setBenchmark(benchmark);
  }
  const bool volatility =
      c.objective.kind == Objective::Kind::target_volatility;
  const Result least =
      solve(dense, volatility ? Objective::min_variance()
                              : Objective::min_tracking_error());
  ASSERT_EQ(least.status, Status::optimal) << least.message;
  Objective objective = c.objective;
  double cap = 0;
  if (volatility) {
    cap = objective.value = c.objective.value * least.volatility;
  } else {
    cap = c.capMultiple * least.trackingError;
    for (PortfolioProblem* p : {&factor, &dense}) p->setMaxTrackingError(cap);
  }
  const Result want = solve(dense, objective);
  ASSERT_EQ(want.status, Status::optimal) << want.message;
  const double wantMeasure = volatility ? want.volatility : want.trackingError;
  ASSERT_EQ(wantMeasure > cap * (1 - 1e-6), c.binds)
      << wantMeasure << " against the cap " << cap;
  const Result got = solve(factor, objective);
  ASSERT_EQ(got.status, Status::optimal) << got.message;
  const double scale = std::max(1.0, std::abs(want.objective));
  EXPECT_NEAR(got.objective, want.objective, kObjectiveTolerance * scale);
  // A target volatility's return is maximised: its bound lies above.
  const double sign = volatility ? -1.0 : 1.0;
  EXPECT_LE(sign * got.bound,
            sign * want.objective + kObjectiveTolerance * scale);
  EXPECT_LE(got.gap, 1e-6);
  expect_selection_holds(got, c.K, c.P);
  EXPECT_NEAR(got.weights.sum(), 1.0, 1e-9);
  // The cap, measured on the dense Σ.
  const double measured = volatility ? std::sqrt(dense.variance(got.weights))
                                     : dense.trackingErrorOf(got.weights);
  EXPECT_LE(measured, cap * (1 + 1e-6));
  if (c.binds) {
    EXPECT_NEAR(measured, cap, 1e-6 * cap);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, FactorSelectionCapped,
    ::testing::Values(
        CappedCase{"volatility_K3", 10, 3, 21,
                   Objective::target_volatility(1.2), 0, 3, 0, kLongOnly, true},
        CappedCase{"volatility_K4_P", 12, 2, 22,
                   Objective::target_volatility(1.3), 0, 4, 0.1, kCapped, true},
        CappedCase{"volatility_P_alone", 8, 2, 23,
                   Objective::target_volatility(1.2), 0, -1, 0.15, kLongOnly,
                   true},
        CappedCase{"volatility_slack", 9, 3, 24,
                   Objective::target_volatility(20.0), 0, 4, 0.05, kCapped,
                   false},
        CappedCase{"volatility_zero_specific", 10, 3, 25,
                   Objective::target_volatility(1.25), 0, 4, 0.05, kLongOnly,
                   true, 3},
        CappedCase{"volatility_groups", 12, 3, 26,
                   Objective::target_volatility(1.3), 0, 4, 0.05, kGroups,
                   true},
        CappedCase{"tracking_utility_K4", 10, 3, 31, Objective::utility(2.0),
                   1.2, 4, 0, kLongOnly, true},
        CappedCase{"tracking_min_variance_P", 12, 2, 32,
                   Objective::min_variance(), 1.008, 4, 0.05, kCapped, true},
        CappedCase{"tracking_target_return", 10, 2, 33,
                   Objective::target_return(0.08), 1.08, 4, 0.05, kLongOnly,
                   true},
        CappedCase{"tracking_min_tracking_error", 10, 3, 34,
                   Objective::min_tracking_error(), 1.5, 3, 0.05, kLongOnly,
                   false},
        CappedCase{"tracking_slack", 9, 3, 35, Objective::utility(4.0), 50.0, 3,
                   0.05, kLongOnly, false},
        CappedCase{"tracking_zero_specific", 10, 3, 36, Objective::utility(2.0),
                   1.5, 4, 0.05, kLongOnly, true, 2},
        CappedCase{"tracking_turnover", 10, 2, 37, Objective::utility(3.0), 1.5,
                   4, 0.05, kTurnover, true},
        CappedCase{"volatility_n40", 40, 4, 38,
                   Objective::target_volatility(1.3), 0, 6, 0.02, kCapped,
                   true},
        CappedCase{"tracking_n40", 40, 4, 39, Objective::utility(2.0), 1.5, 6,
                   0.02, kCapped, true, 4}),
    [](const ::testing::TestParamInfo<CappedCase>& info) {
      return std::string(info.param.name);
    });

TEST(FactorSelectionInfeasible, NoSupportMeetsTheConstraints) {
  // Five names under a 0.1 cap hold at most half the budget.
  const Index n = 10;
  PortfolioProblem p(names(n), seeded_mu(n, 1), seeded_model(n, 2, 1, 0));
  p.setBounds(0, 0.1);
  p.setMaxAssets(5);
  EXPECT_EQ(solve(p, Objective::min_variance()).status, Status::infeasible);
}

// A cap below the least that K names allow, though above the least of the
// continuous problem: every branch is infeasible, for a target volatility
// and for a tracking-error cap to equal weights.
TEST(FactorSelectionInfeasible, CapsBelowWhatKNamesAllow) {
  const Index n = 10;
  const FactorModel model = seeded_model(n, 2, 3, 0);
  PortfolioProblem factor(names(n), seeded_mu(n, 3), model);
  PortfolioProblem dense(names(n), seeded_mu(n, 3), dense_sigma(model));
  for (PortfolioProblem* p : {&factor, &dense})
    p->setBenchmark(VectorXd::Constant(n, 1.0 / static_cast<double>(n)));
  const Result continuousVariance = solve(dense, Objective::min_variance());
  const Result continuousTracking =
      solve(dense, Objective::min_tracking_error());
  dense.setMaxAssets(2);
  factor.setMaxAssets(2);
  const Result leastVariance = solve(dense, Objective::min_variance());
  const Result leastTracking = solve(dense, Objective::min_tracking_error());
  for (const Result* r : {&continuousVariance, &continuousTracking,
                          &leastVariance, &leastTracking})
    ASSERT_EQ(r->status, Status::optimal) << r->message;
  const double sigma =
      0.5 * (continuousVariance.volatility + leastVariance.volatility);
  ASSERT_LT(continuousVariance.volatility, sigma * (1 - 1e-3));
  ASSERT_LT(sigma, leastVariance.volatility * (1 - 1e-3));
  EXPECT_EQ(solve(factor, Objective::target_volatility(sigma)).status,
            Status::infeasible);
  const double cap =
      0.5 * (continuousTracking.trackingError + leastTracking.trackingError);
  ASSERT_LT(continuousTracking.trackingError, cap * (1 - 1e-3));
  ASSERT_LT(cap, leastTracking.trackingError * (1 - 1e-3));
  factor.setMaxTrackingError(cap);
  // No portfolio is claimed: the search proves the cap out of reach, or,
  // where a root bound too close to the cap cannot tell, stops without one.
  const Result capped = solve(factor, Objective::utility(2.0));
  EXPECT_TRUE(capped.status == Status::infeasible ||
              capped.status == Status::numerical_failure)
      << capped.message;
  EXPECT_TRUE(capped.weights.array().isNaN().all());
}

TEST(FactorSelectionRefusal, OtherObjectivesCostsAndLeverage) {
  const Index n = 8;
  PortfolioProblem p(names(n), seeded_mu(n, 2), seeded_model(n, 2, 2, 0));
  p.setMaxAssets(3);
  PortfolioProblem costs = p;
  costs.setTransactionCost(VectorXd::Constant(n, 1.0 / n), 0.001);
  for (const Objective& o :
       {Objective::max_diversification(), Objective::risk_parity()})
    EXPECT_THROW(solve(p, o), std::invalid_argument);
  EXPECT_THROW(solve(costs, Objective::min_variance()), std::invalid_argument);
}

}  // namespace
