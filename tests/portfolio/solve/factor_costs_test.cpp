// Costs and a leverage limit, alone and together, beside a tracking-error
// cap, costs beside a turnover limit, with every objective the factor path's
// sign search takes them with, against the same problem on Σ formed densely
// (the dense path's answer): seeded models, the costs, the leverage, the
// turnover and the cap binding, holdings at zero where the two kinks meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve;
using kelvra::portfolio::Status;
using kelvra::testing::names;
using kelvra::testing::seeded_mu;

// Both answers meet the layer's tolerances; their objectives then agree to
// about the gap tolerance, their weights (Σ definite) to its square root.
constexpr double kObjectiveTolerance = 1e-8;
constexpr double kWeightTolerance = 1e-5;
// A weight this near its holding (or 0) sits at the kink.
constexpr double kAtKink = 1e-7;

FactorModel seeded_model(Index n, Index k, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.05, 0.25);
  const MatrixXd B =
      MatrixXd::NullaryExpr(n, k, [&] { return 0.2 * normal(rng); });
  const MatrixXd root =
      MatrixXd::NullaryExpr(k, k, [&] { return normal(rng); });
  const MatrixXd F = root * root.transpose() / static_cast<double>(k);
  const VectorXd D = VectorXd::NullaryExpr(n, [&] {
    const double s = uniform(rng);
    return s * s;
  });
  return FactorModel(B, F, D);
}

// Holdings summing to 1, long-short, every `zeroEvery`-th exactly 0 (0:
// none), where a weight's two kinks meet.
VectorXd seeded_holdings(Index n, unsigned seed, Index zeroEvery) {
  std::mt19937 rng(seed + 2000);
  std::uniform_real_distribution<double> share(-0.3, 1.0);
  VectorXd x0 = VectorXd::NullaryExpr(n, [&] { return share(rng); });
  if (zeroEvery > 0)
    for (Index i = 0; i < n; i += zeroEvery) x0[i] = 0;
  return x0 / x0.sum();
}

// What goes beside the costs or the leverage.
enum class Beside { nothing, turnover, cap };

struct Case {
  const char* name;
  Index n, k;
  unsigned seed;
  double lower, upper;
  double cost;      // 0: none
  double leverage;  // infinity: none
  Index zeroEvery;
  Beside beside;
};

constexpr double kTurnover = 0.4;
constexpr double kNoLimit = std::numeric_limits<double>::infinity();
constexpr double kCap = 0.04;

// The problem of the case in factor form and with Σ formed densely.
struct Pair {
  PortfolioProblem factor, dense;
};

Pair pair_of(const Case& c) {
  const FactorModel model = seeded_model(c.n, c.k, c.seed);
  Pair p{PortfolioProblem(names(c.n), seeded_mu(c.n, c.seed), model),
         PortfolioProblem(names(c.n), seeded_mu(c.n, c.seed), model.dense())};
  const VectorXd x0 = seeded_holdings(c.n, c.seed, c.zeroEvery);
  for (PortfolioProblem* q : {&p.factor, &p.dense}) {
    q->setBounds(c.lower, c.upper);
    if (c.cost > 0) q->setTransactionCost(x0, c.cost);
    q->setMaxLeverage(c.leverage);
    q->setBenchmark(VectorXd::Constant(c.n, 1.0 / static_cast<double>(c.n)));
    if (c.beside == Beside::turnover) q->setTurnover(x0, kTurnover);
    if (c.beside == Beside::cap) q->setMaxTrackingError(kCap);
  }
  return p;
}

void expect_same_optimum(const Result& f, const Result& d) {
  ASSERT_EQ(d.status, Status::optimal) << d.message;
  ASSERT_EQ(f.status, Status::optimal) << f.message;
  EXPECT_LE(std::abs(f.objective - d.objective),
            kObjectiveTolerance * std::max(1.0, std::abs(d.objective)))
      << f.objective << " against " << d.objective;
  EXPECT_LE((f.weights - d.weights).cwiseAbs().maxCoeff(), kWeightTolerance);
}

// The objectives at values that leave the costs and the leverage binding:
// a return floor and a volatility between the least and the greatest (the
// volatility and the ratios take no tracking-error cap).
std::vector<Objective> objectives_of(const Pair& p, Beside beside) {
  if (beside == Beside::cap)
    return {Objective::utility(3.0), Objective::min_variance(),
            Objective::target_return(0.07)};
  const Result least = solve(p.dense, Objective::min_variance());
  EXPECT_EQ(least.status, Status::optimal) << least.message;
  return {Objective::utility(3.0),
          Objective::min_variance(),
          Objective::min_tracking_error(),
          Objective::target_return(0.09),
          Objective::target_volatility(1.6 * least.volatility),
          Objective::max_sharpe(0.01),
          Objective::max_diversification()};
}

class FactorCosts : public ::testing::TestWithParam<Case> {};

TEST_P(FactorCosts, EveryObjectiveMatchesTheDenseProblem) {
  const Case& c = GetParam();
  const Pair p = pair_of(c);
  const VectorXd x0 = p.dense.currentWeights();
  int heldAtKinks = 0;
  int leverageBinds = 0;
  int besideBinds = 0;
  for (const Objective& objective : objectives_of(p, c.beside)) {
    SCOPED_TRACE(std::to_string(static_cast<int>(objective.kind)));
    const Result d = solve(p.dense, objective);
    const Result f = solve(p.factor, objective);
    expect_same_optimum(f, d);
    if (::testing::Test::HasFatalFailure()) return;
    // The figures of the weights, recomputed here.
    EXPECT_NEAR(f.cost, c.cost * (f.weights - x0).lpNorm<1>(), 1e-14);
    EXPECT_LE(f.weights.lpNorm<1>(), c.leverage * (1 + 1e-9));
    for (Index i = 0; i < c.n; ++i) {
      const bool atHolding =
          c.cost > 0 && std::abs(f.weights[i] - x0[i]) < kAtKink;
      const bool atZero = std::isfinite(c.leverage) &&
                          std::abs(f.weights[i]) < kAtKink && c.lower < 0 &&
                          c.upper > 0;
      heldAtKinks += atHolding || atZero;
    }
    leverageBinds +=
        std::abs(f.weights.lpNorm<1>() - c.leverage) < 1e-7 * c.leverage;
    if (c.beside == Beside::turnover) {
      EXPECT_LE((f.weights - x0).lpNorm<1>(), kTurnover * (1 + 1e-9));
      besideBinds += (f.weights - x0).lpNorm<1>() > kTurnover * (1 - 1e-7);
    }
    if (c.beside == Beside::cap) {
      EXPECT_LE(f.trackingError, kCap * (1 + 1e-9));
      besideBinds += f.trackingError > kCap * (1 - 1e-7);
    }
  }
  if (c.beside != Beside::nothing) {
    EXPECT_GT(besideBinds, 0);
  }
  // The case tests the kinks only where weights sit at them, and the
  // leverage only where it binds.
  EXPECT_GT(heldAtKinks, 0);
  if (std::isfinite(c.leverage)) {
    EXPECT_GT(leverageBinds, 0);
  }
}

// A floor the gross returns reach but the net ones cannot: the dense path
// proves it infeasible; the factor path must not call any answer optimal.
TEST(FactorCostsFloor, AFloorOnlyGrossReturnsReachIsNeverOptimal) {
  const Case c{"floor", 60,   4,        42, 0.0,
               0.1,     3e-2, kNoLimit, 0,  Beside::nothing};
  const Pair p = pair_of(c);
  // Long-only in [0, 0.1], the budget 1: the ten best returns at 0.1 each.
  VectorXd mu = p.dense.mu();
  std::sort(mu.data(), mu.data() + mu.size(), std::greater<double>());
  const double grossTop = 0.1 * mu.head(10).sum();
  const Objective floor = Objective::target_return(grossTop - 1e-3);
  const Result d = solve(p.dense, floor);
  ASSERT_EQ(d.status, Status::infeasible) << d.message;
  const Result f = solve(p.factor, floor);
  EXPECT_NE(f.status, Status::optimal) << f.message;
}

constexpr double kNone = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    SeededModels, FactorCosts,
    ::testing::Values(Case{"costs_long_short", 80, 5, 31, -0.05, 0.1, 2e-3,
                           kNone, 0, Beside::nothing},
                      Case{"costs_long_only", 80, 5, 32, 0.0, 0.1, 3e-2, kNone,
                           0, Beside::nothing},
                      Case{"leverage", 80, 5, 33, -0.1, 0.2, 0.0, 1.3, 0,
                           Beside::nothing},
                      Case{"costs_and_leverage", 80, 5, 34, -0.1, 0.2, 5e-3,
                           1.3, 0, Beside::nothing},
                      Case{"costs_and_leverage_zero_holdings", 120, 6, 35, -0.1,
                           0.2, 4e-3, 1.25, 3, Beside::nothing},
                      Case{"costs_and_leverage_n200", 200, 8, 36, -0.05, 0.1,
                           1e-3, 1.4, 5, Beside::nothing},
                      Case{"costs_with_turnover", 80, 5, 37, -0.05, 0.1, 2e-3,
                           kNone, 4, Beside::turnover},
                      Case{"costs_with_cap", 80, 5, 40, -0.05, 0.1, 2e-3, kNone,
                           4, Beside::cap},
                      Case{"costs_and_leverage_with_cap", 80, 5, 41, -0.1, 0.2,
                           3e-3, 1.3, 4, Beside::cap},
                      // Σ|x| ≤ 1 = Σx: every weight long, no interior.
                      Case{"leverage_at_the_budget", 200, 5, 43, -0.01, 0.02,
                           0.0, 1.0, 0, Beside::nothing}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.name);
    });

}  // namespace
