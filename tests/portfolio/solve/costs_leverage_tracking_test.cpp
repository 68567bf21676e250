// Transaction costs, gross leverage and a benchmark's tracking error, each
// against an answer worked in the test: a soft-thresholded closed form, a
// one-dimensional clamp, the tracking error's projection, or the KKT
// conditions of the capped problem fitted from the data alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/frontier.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;
using pf::Objective;
using pf::Status;

// Bounds of ±kInf lift the box on the weights, which the closed forms here leave out. The grid
// search also starts from −kInf, so its first point always replaces it.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The layer's answers meet its tolerances (1e-8 on the constraints, 1e-6
// on the KKT residual): weights agree with a closed form to about 1e-7.
constexpr double kWeightTolerance = 1e-6;

// With a diagonal covariance the assets interact through the constraints alone. The names run A0,
// A1, … in the order of mu, and the leverage test addresses its bounds by them.
pf::PortfolioProblem diagonal_problem(const Eigen::VectorXd& mu,
                                      const Eigen::VectorXd& variances) {
  std::vector<std::string> names;
  for (Eigen::Index i = 0; i < mu.size(); ++i)
    names.push_back("A" + std::to_string(i));
  return pf::PortfolioProblem(names, mu,
                              variances.asDiagonal().toDenseMatrix());
}

// ---------------------------------------------------------------- costs

// minimise Σ (λ/2)σᵢ²xᵢ² − μᵢxᵢ + C|xᵢ − x⁰ᵢ| subject to Σx = 1, x free:
// for the budget's multiplier ν each xᵢ is x⁰ᵢ, or (μᵢ + ν ∓ C)/(λσᵢ²) past
// the threshold; Σx(ν) rises with ν, so ν is found by bisection.
Eigen::VectorXd soft_threshold_answer(const Eigen::VectorXd& mu,
                                      const Eigen::VectorXd& variances,
                                      const Eigen::VectorXd& current,
                                      double lambda, double cost) {
  // The minimiser for one fixed ν. The sum over assets then splits, so each weight is found by
  // itself and the budget is left to the search on ν.
  const auto at = [&](double nu) {
    Eigen::VectorXd x(mu.size());
    for (Eigen::Index i = 0; i < mu.size(); ++i) {
      // Minus the slope of the smooth part at the current holding. Trading pays when it exceeds
      // the cost in size: with μ = 0.08, ν = 0, λσ² = 4·0.04 = 0.16 and x⁰ = 0.4 it is 0.016. A
      // cost of 0.005 then gives x = 0.075/0.16 = 0.469, and a cost of 0.03 leaves 0.4.
      const double pull = mu[i] + nu - lambda * variances[i] * current[i];
      const double a = lambda * variances[i];
      // The pieces meet at the threshold: at pull = cost the first one is λσ²x⁰/(λσ²) = x⁰. Hence
      // the sum is continuous in ν, as the bisection needs.
      x[i] = pull > cost    ? (mu[i] + nu - cost) / a
             : pull < -cost ? (mu[i] + nu + cost) / a
                            : current[i];
    }
    return x;
  };
  // The bracket is wide enough for these cases: at ν = ±100 the weights sum to far below and far
  // above 1. Two hundred halvings take it down to the spacing of doubles. Where the cost freezes
  // every holding the sum is flat at 1 over a range of ν, and any ν there gives the same weights.
  double lo = -100, hi = 100;
  for (int k = 0; k < 200; ++k) {
    const double mid = (lo + hi) / 2;
    (at(mid).sum() < 1 ? lo : hi) = mid;
  }
  return at((lo + hi) / 2);
}

struct CostCase {
  const char* name;
  double lambda;  // 0 for min variance (then μ = 0 and λ = 2)
  // Charged per unit of |x − x⁰|₁, so a sale and the purchase it pays for both count.
  double cost;
};

TEST(TransactionCosts, MatchTheSoftThresholdedClosedForm) {
  const Eigen::VectorXd mu =
      (Eigen::VectorXd(4) << 0.08, 0.12, 0.05, 0.10).finished();
  const Eigen::VectorXd variances =
      (Eigen::VectorXd(4) << 0.04, 0.09, 0.01, 0.0625).finished();
  const Eigen::VectorXd current =
      (Eigen::VectorXd(4) << 0.4, 0.1, 0.3, 0.2).finished();
  // At λ = 4 the pulls with ν = 0 are 0.016, 0.084, 0.038 and 0.05. A spread of 0.068 is more than
  // twice 0.03, so at that cost about 0.015 moves from the first asset to the second at ν ≈ −0.048
  // and the other two stay put. For min variance the spread is 0.026: a cost of 0.002 lets weights
  // move, 0.05 freezes them all.
  const std::vector<CostCase> cases{
      {"utility without costs", 4, 0.0},
      {"utility, small cost", 4, 0.005},
      {"utility, cost that freezes some", 4, 0.03},
      {"utility, cost that freezes all", 4, 1.0},
      {"min variance, small cost", 0, 0.002},
      {"min variance, large cost", 0, 0.05},
  };
  for (const CostCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool variance = c.lambda == 0;
    const Eigen::VectorXd m = variance ? Eigen::VectorXd::Zero(4) : mu;
    pf::PortfolioProblem problem = diagonal_problem(m, variances);
    problem.setBounds(-kInf, kInf).setTransactionCost(current, c.cost);
    const pf::Result r =
        pf::solve(problem, variance ? Objective::min_variance()
                                    : Objective::utility(c.lambda));
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    const Eigen::VectorXd expected = soft_threshold_answer(
        m, variances, current, variance ? 2.0 : c.lambda, c.cost);
    EXPECT_LT((r.weights - expected).lpNorm<Eigen::Infinity>(),
              kWeightTolerance);
    // Taken from the closed form's weights rather than the solver's, so the reported cost is held
    // to an independent figure.
    const double cost = c.cost * (expected - current).lpNorm<1>();
    EXPECT_NEAR(r.cost, cost, 1e-8);
    const double variance_ = expected.dot(variances.asDiagonal() * expected);
    // The objective is the quantity minimised, costs included: for utility it is risk less return
    // plus cost, the negative of the utility itself.
    const double objective =
        variance ? variance_ + cost
                 : c.lambda / 2 * variance_ - mu.dot(expected) + cost;
    EXPECT_NEAR(r.objective, objective, 1e-8);
  }
}

// Two long-only assets: x = (s, 1 − s), every figure a function of s
// alone, maximised over a fine grid and refined by golden sections.
double best_over_split(const std::function<double(double)>& f) {
  double best = 0;
  double bestValue = -kInf;
  // The grid step is 5e-5, and the strict comparison keeps the first of equal values. The scan
  // settles which peak is refined, since the golden sections below need a single peak in their
  // bracket.
  for (int k = 0; k <= 20000; ++k) {
    const double s = k / 20000.0;
    if (f(s) > bestValue) {
      bestValue = f(s);
      best = s;
    }
  }
  // Two grid steps either side, cut to [0, 1] so that f is not asked about a short position.
  double a = std::max(0.0, best - 1e-4), b = std::min(1.0, best + 1e-4);
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  for (int k = 0; k < 100; ++k) {
    // If f(c) > f(d) the peak is left of d, so b moves there; otherwise a moves to c. Each round
    // keeps 0.618 of the bracket, and 100 rounds shrink 2e-4 below the spacing of doubles.
    const double c = b - ratio * (b - a), d = a + ratio * (b - a);
    (f(c) > f(d) ? b : a) = f(c) > f(d) ? d : c;
  }
  return (a + b) / 2;
}

TEST(TransactionCosts, LowerTheSharpeRatioOfTheNetReturn) {
  const Eigen::VectorXd mu = (Eigen::VectorXd(2) << 0.06, 0.14).finished();
  Eigen::MatrixXd sigma(2, 2);
  sigma << 0.04, 0.006, 0.006, 0.09;
  const Eigen::VectorXd current = (Eigen::VectorXd(2) << 0.9, 0.1).finished();
  // Without costs the best split is s = 0.387, and at 0.01 it is 0.453, nearer to the holding of
  // 0.9. At 0.04 the 0.08 gained per unit moved from A to B is just what the two trades cost, so
  // below 0.9 the net excess return is a constant 0.048 and the answer is the least variance
  // split, 0.712.
  for (const double cost : {0.0, 0.01, 0.04}) {
    SCOPED_TRACE(cost);
    pf::PortfolioProblem problem({"A", "B"}, mu, sigma);
    problem.setTransactionCost(current, cost);
    const double riskFree = 0.02;
    const auto sharpe = [&](double s) {
      const Eigen::Vector2d x(s, 1 - s);
      return (mu.dot(x) - riskFree - cost * (x - current).lpNorm<1>()) /
             std::sqrt(x.dot(sigma * x));
    };
    const double s = best_over_split(sharpe);
    const pf::Result r = pf::solve(problem, Objective::max_sharpe(riskFree));
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    // A smooth peak is flat, so comparing values of f places s to about 1e-8 at best. The ratio
    // itself can be held to a tighter tolerance than the weight.
    EXPECT_NEAR(r.weights[0], s, 1e-5);
    EXPECT_NEAR(r.objective, sharpe(s), 1e-9);
    // What leaves A enters B, so the turnover is twice the change in s. The 1e-12 keeps the
    // tolerance above zero when the cost is 0.
    EXPECT_NEAR(r.cost, cost * std::abs(s - current[0]) * 2,
                1e-5 * cost + 1e-12);
  }
}

TEST(TransactionCosts, MoveTheTargetReturnsFloorToTheNetReturn) {
  const Eigen::VectorXd mu = (Eigen::VectorXd(2) << 0.06, 0.14).finished();
  Eigen::MatrixXd sigma(2, 2);
  sigma << 0.04, 0.006, 0.006, 0.09;
  const Eigen::VectorXd current = (Eigen::VectorXd(2) << 0.9, 0.1).finished();
  const double cost = 0.02, target = 0.1;
  pf::PortfolioProblem problem({"A", "B"}, mu, sigma);
  problem.setTransactionCost(current, cost);
  // The least variance with μᵀx − C·|x − x⁰|₁ ≥ r: the net return falls in
  // s, so the floor holds for s up to the root of net(s) = r.
  const auto net = [&](double s) {
    const Eigen::Vector2d x(s, 1 - s);
    return mu.dot(x) - cost * (x - current).lpNorm<1>();
  };
  // lo keeps net(lo) ≥ target throughout, starting from net(0) = 0.104. Below 0.9 the net return
  // is 0.104 − 0.04s, so the root is s = 0.1; on the gross return 0.14 − 0.08s it would be 0.5.
  double lo = 0, hi = 1;
  for (int k = 0; k < 200; ++k)
    ((net((lo + hi) / 2) >= target) ? lo : hi) = (lo + hi) / 2;
  const double unconstrained = (sigma(1, 1) - sigma(0, 1)) /
                               (sigma(0, 0) + sigma(1, 1) - 2 * sigma(0, 1));
  // The variance is convex in s with its minimum at 0.084/0.118 = 0.712, so under a ceiling on s
  // the best point is the smaller of the two. Here that is 0.1: the floor binds, which is why the
  // net return below is compared for equality.
  const double s = std::min(lo, unconstrained);
  const pf::Result r = pf::solve(problem, Objective::target_return(target));
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_NEAR(r.weights[0], s, kWeightTolerance);
  EXPECT_NEAR(r.expectedReturn - r.cost, target, 1e-8);
}

TEST(TransactionCosts, FrontierRunsUpToTheHighestNetReturn) {
  const Eigen::VectorXd mu = (Eigen::VectorXd(2) << 0.06, 0.14).finished();
  Eigen::MatrixXd sigma(2, 2);
  sigma << 0.04, 0.006, 0.006, 0.09;
  const Eigen::VectorXd current = (Eigen::VectorXd(2) << 0.9, 0.1).finished();
  const double cost = 0.05;
  pf::PortfolioProblem problem({"A", "B"}, mu, sigma);
  problem.setTransactionCost(current, cost);
  const auto net = [&](double s) {
    const Eigen::Vector2d x(s, 1 - s);
    return mu.dot(x) - cost * (x - current).lpNorm<1>();
  };
  // All in B nets 0.14 − 0.05·1.8 = 0.05, all in A 0.06 − 0.05·0.2 = 0.05:
  // the top is near the holdings (0.068), far below the gross 0.14.
  const double top = net(best_over_split(net));
  const std::vector<pf::Result> points = pf::efficient_frontier(problem, 5);
  for (const pf::Result& r : points) ASSERT_EQ(r.status, Status::optimal);
  // The last point is the top end of the frontier. Its expectedReturn is gross, so the cost comes
  // off before the comparison.
  EXPECT_NEAR(points.back().expectedReturn - points.back().cost, top, 1e-8);
}

TEST(TransactionCosts, ShareTheTurnoverLimitsHoldings) {
  pf::PortfolioProblem problem = kelvra::testing::random_problem(6, 3);
  const Eigen::VectorXd current = Eigen::VectorXd::Constant(6, 1.0 / 6);
  problem.setTurnover(current, 0.3).setTransactionCost(current, 0.01);
  const pf::Result r = pf::solve(problem, Objective::utility(3));
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_LE((r.weights - current).lpNorm<1>(), 0.3 + 1e-8);
  // Compared with the solver's own weights, not with a separate answer, so only rounding is
  // allowed for.
  EXPECT_NEAR(r.cost, 0.01 * (r.weights - current).lpNorm<1>(), 1e-12);
  // The turnover limit already holds 1/6 of each asset, and different holdings for the costs are
  // refused.
  EXPECT_THROW(
      problem.setTransactionCost(Eigen::VectorXd::Constant(6, 0.1), 0.01),
      std::invalid_argument);
  EXPECT_THROW(problem.setTransactionCost(current, -0.01),
               std::invalid_argument);
}

// ---------------------------------------------------------------- leverage

// Two assets with Σx = 1: x = (s, 1 − s), |s| + |1 − s| ≤ L for s in
// [(1 − L)/2, (1 + L)/2]; the quadratic in s has its minimum clamped there.
struct LeverageCase {
  const char* name;
  double lambda;  // 0 for min variance
  // Since Σx = 1, the range of s is empty for L below 1, and L = 1 leaves [0, 1], the long-only
  // case.
  double limit;
};

TEST(GrossLeverage, ClampsTheTwoAssetMinimum) {
  const Eigen::VectorXd mu = (Eigen::VectorXd(2) << 0.05, 0.15).finished();
  Eigen::MatrixXd sigma(2, 2);
  sigma << 0.04, 0.05, 0.05, 0.09;  // correlation 0.83: the minimum shorts B
  // The free minimum variance is at s = 0.08/0.06 = 1.333, shorting B; L = 1.5 clamps it to 1.25
  // and L = 1 to 1. Utility at λ = 2 has its minimum at s = −0.02/0.06 = −0.333, shorting A, and L
  // = 1.2 clamps it to −0.1. So both ends of the range are exercised.
  const std::vector<LeverageCase> cases{
      {"min variance, loose", 0, 10},    {"min variance, binding", 0, 1.5},
      {"min variance, long only", 0, 1}, {"utility, binding", 2, 1.2},
      {"utility, loose", 2, 50},
  };
  for (const LeverageCase& c : cases) {
    SCOPED_TRACE(c.name);
    pf::PortfolioProblem problem({"A", "B"}, mu, sigma);
    problem.setBounds(-kInf, kInf).setMaxLeverage(c.limit);
    // f(s) = (a/2)s² + bs + const with x = (s, 1 − s).
    const double lambda = c.lambda == 0 ? 2 : c.lambda;
    const double a = lambda * (sigma(0, 0) + sigma(1, 1) - 2 * sigma(0, 1));
    // The slope at s = 0, where everything is in B. Utility subtracts the return that a unit moved
    // from B to A brings.
    double b = lambda * (sigma(0, 1) - sigma(1, 1));
    if (c.lambda != 0) b -= mu[0] - mu[1];
    const double s = std::clamp(-b / a, (1 - c.limit) / 2, (1 + c.limit) / 2);
    const pf::Result r =
        pf::solve(problem, c.lambda == 0 ? Objective::min_variance()
                                         : Objective::utility(c.lambda));
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    EXPECT_NEAR(r.weights[0], s, kWeightTolerance);
    EXPECT_LE(r.weights.lpNorm<1>(), c.limit + 1e-8);
  }
}

TEST(GrossLeverage, ExplainsALimitNoPortfolioMeets) {
  pf::PortfolioProblem shorted = diagonal_problem(
      Eigen::Vector3d(0.1, 0.1, 0.1), Eigen::Vector3d(0.04, 0.04, 0.04));
  // A in [1.5, 2] and B in [−1, 0]: Σ|x| is at least 1.5 + 0.5 = 2.
  shorted.setBounds(-1, 2)
      .setAssetBounds("A0", 1.5, 2)
      .setAssetBounds("A1", -1, 0)
      .setAssetBounds("A2", 0, 0)
      .setMaxLeverage(1.8);
  const pf::Result r = pf::solve(shorted, Objective::min_variance());
  EXPECT_EQ(r.status, Status::infeasible);
  EXPECT_NE(r.message.find("least gross exposure"), std::string::npos)
      << r.message;
  // The spaces around the 2 stop it from matching a digit inside another number.
  EXPECT_NE(r.message.find(" 2 "), std::string::npos) << r.message;

  pf::PortfolioProblem longOnly = diagonal_problem(
      Eigen::Vector3d(0.1, 0.1, 0.1), Eigen::Vector3d(0.04, 0.04, 0.04));
  // The default bounds are kept here. Weights that sum to 1 have a gross exposure of at least 1,
  // so 0.9 cannot be met.
  longOnly.setMaxLeverage(0.9);
  EXPECT_EQ(pf::solve(longOnly, Objective::min_variance()).status,
            Status::infeasible);
  longOnly.setMaxLeverage(1);  // Σ|x| = Σx = 1: binds nothing
  EXPECT_EQ(pf::solve(longOnly, Objective::min_variance()).status,
            Status::optimal);
  EXPECT_THROW(longOnly.setMaxLeverage(-1), std::invalid_argument);
}

TEST(GrossLeverage, HoldsForMaxSharpeAndTargetVolatility) {
  pf::PortfolioProblem problem = kelvra::testing::random_problem(8, 11);
  // Longs less shorts make 1 and their sum is at most 1.4, so the shorts together may reach 0.2,
  // well inside the bound of −0.5 on one asset.
  problem.setBounds(-0.5, 1).setMaxLeverage(1.4);
  for (const Objective& o :
       {Objective::max_sharpe(0.0), Objective::target_volatility(0.3),
        Objective::target_return(0.0)}) {
    const pf::Result r = pf::solve(problem, o);
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    EXPECT_LE(r.weights.lpNorm<1>(), 1.4 + 1e-8);
  }
}

// ---------------------------------------------------------------- tracking

// Σx = 1 alone: x = b + Σ⁻¹1·(1 − Σb)/(1ᵀΣ⁻¹1), TE² = (1 − Σb)²/(1ᵀΣ⁻¹1).
TEST(TrackingError, MinimumIsTheBudgetsProjectionOfTheBenchmark) {
  pf::PortfolioProblem problem = kelvra::testing::random_problem(5, 7);
  // The shortfall of 0.1 from the budget keeps the answer away from the benchmark; with a sum of 1
  // the tracking error would simply be zero.
  const Eigen::VectorXd b =
      (Eigen::VectorXd(5) << 0.3, 0.1, 0.2, 0.25, 0.05).finished();  // 0.9
  problem.setBounds(-kInf, kInf).setBenchmark(b);
  // w is Σ⁻¹1, solved for without forming the inverse; its sum is the 1ᵀΣ⁻¹1 of the formula.
  const Eigen::VectorXd w =
      problem.sigma().ldlt().solve(Eigen::VectorXd::Ones(5));
  const Eigen::VectorXd expected = b + w * (1 - b.sum()) / w.sum();
  const pf::Result r = pf::solve(problem, Objective::min_tracking_error());
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_LT((r.weights - expected).lpNorm<Eigen::Infinity>(), kWeightTolerance);
  // This root of TE² has the right sign because the benchmark sums to less than 1.
  EXPECT_NEAR(r.trackingError, (1 - b.sum()) / std::sqrt(w.sum()), 1e-8);
  EXPECT_NEAR(r.objective, r.trackingError * r.trackingError, 1e-10);

  // Without a benchmark the objective is refused when solved and the cap as soon as it is set, so
  // setBenchmark has to come before setMaxTrackingError.
  pf::PortfolioProblem none = kelvra::testing::random_problem(5, 7);
  EXPECT_THROW(pf::solve(none, Objective::min_tracking_error()),
               std::invalid_argument);
  EXPECT_THROW(none.setMaxTrackingError(0.05), std::logic_error);
}

// The KKT conditions of minimise f(x) subject to Σx = 1, l ≤ x ≤ u and
// (x − b)ᵀΣ(x − b) ≤ T², fitted by least squares from the data: ∇f +
// 2η·Σ(x − b) + ν·1 − z = 0 with η ≥ 0 and z the bounds' multipliers on the
// weights at a bound (of the right sign).
struct KktFit {
  // The largest entry left over, relative to the gradient's largest, so the scale of the objective
  // drops out.
  double residual;
  // The multiplier of the cap on the squared tracking error, not on the tracking error itself.
  double eta;
};

KktFit capped_kkt(const pf::PortfolioProblem& p, const Eigen::VectorXd& x,
                  const Eigen::VectorXd& gradient) {
  const Eigen::Index n = p.size();
  std::vector<Eigen::Index> atBound;
  for (Eigen::Index i = 0; i < n; ++i)
    if (x[i] - p.lower()[i] < 1e-7 || p.upper()[i] - x[i] < 1e-7)
      atBound.push_back(i);
  const auto m = static_cast<Eigen::Index>(atBound.size());
  // One row per asset. The columns are the cap's gradient, the budget's ones, and a −1 for each
  // weight at a bound. There are 2 + m unknowns for n equations, so the residual says something
  // only while 2 + m < n.
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(n, 2 + m);
  M.col(0) = 2 * p.sigma() * (x - p.benchmark());
  M.col(1).setOnes();
  for (Eigen::Index k = 0; k < m; ++k)
    M(atBound[static_cast<std::size_t>(k)], 2 + k) = -1;
  // The signs are left free in the fit and checked afterwards, so a wrong active set shows as a
  // multiplier of the wrong sign.
  const Eigen::VectorXd y = M.colPivHouseholderQr().solve(-gradient);
  for (Eigen::Index k = 0; k < m; ++k) {
    const Eigen::Index i = atBound[static_cast<std::size_t>(k)];
    const bool lower = x[i] - p.lower()[i] < 1e-7;
    // In this form z is positive at a lower bound and negative at an upper one.
    EXPECT_GE(lower ? y[2 + k] : -y[2 + k], -1e-6) << "bound of asset " << i;
  }
  return {(M * y + gradient).lpNorm<Eigen::Infinity>() /
              gradient.lpNorm<Eigen::Infinity>(),
          y[0]};
}

TEST(TrackingError, CapMeetsTheKktConditionsOfTheCappedProblem) {
  pf::PortfolioProblem problem = kelvra::testing::random_problem(6, 5);
  const Eigen::VectorXd b = Eigen::VectorXd::Constant(6, 1.0 / 6);
  problem.setBounds(0, 0.6).setBenchmark(b);
  const double lambda = 2;
  // Solved before any cap is set, since a cap stays on the problem. It gives the scale on which
  // the caps below are tight or loose.
  const double free =
      pf::solve(problem, Objective::utility(lambda)).trackingError;
  for (const double cap : {0.5 * free, 0.9 * free, 2 * free}) {
    SCOPED_TRACE(cap);
    problem.setMaxTrackingError(cap);
    for (const bool variance : {false, true}) {
      const pf::Result r =
          pf::solve(problem, variance ? Objective::min_variance()
                                      : Objective::utility(lambda));
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      EXPECT_LE(r.trackingError, cap * (1 + 1e-9));
      // The gradient of what was minimised, 2Σx or λΣx − μ. Both arms are turned into vectors
      // because the two Eigen expressions have different types, which the conditional cannot join.
      const Eigen::VectorXd g =
          variance ? Eigen::VectorXd(2 * problem.sigma() * r.weights)
                   : Eigen::VectorXd(lambda * problem.sigma() * r.weights -
                                     problem.mu());
      const KktFit fit = capped_kkt(problem, r.weights, g);
      EXPECT_LT(fit.residual, 1e-6);
      EXPECT_GE(fit.eta, -1e-9);
      // Utility's own answer is outside the tighter caps: they bind. A cap
      // with a positive multiplier binds.
      if (!variance && cap < free) {
        EXPECT_GT(fit.eta, 1e-6);
      }
      if (fit.eta > 1e-6) {
        EXPECT_NEAR(r.trackingError, cap, 1e-9);
      }
    }
  }
}

TEST(TrackingError, CapBelowTheLeastIsInfeasibleForEveryObjective) {
  pf::PortfolioProblem problem = kelvra::testing::random_problem(4, 9);
  // A benchmark of one asset outside the bounds: the least tracking error is
  // positive.
  problem.setBounds(0, 0.5).setBenchmark(Eigen::Vector4d(1, 0, 0, 0));
  // The first weight is at most 0.5 against 1 in the benchmark. This solve has to come before the
  // cap, which is then set 1% to either side of its answer.
  const double least =
      pf::solve(problem, Objective::min_tracking_error()).trackingError;
  ASSERT_GT(least, 0);
  const std::vector<Objective> objectives{
      Objective::utility(1), Objective::max_sharpe(0),
      Objective::target_volatility(0.3), Objective::max_diversification()};
  problem.setMaxTrackingError(least * 0.99);
  for (const Objective& o : objectives) {
    const pf::Result r = pf::solve(problem, o);
    EXPECT_EQ(r.status, Status::infeasible) << r.message;
    EXPECT_NE(r.message.find("least tracking error"), std::string::npos)
        << r.message;
  }
  // Replaces the earlier cap on the same problem, so the same objectives go from infeasible to
  // solvable with nothing else changed.
  problem.setMaxTrackingError(least * 1.01);
  for (const Objective& o : objectives) {
    const pf::Result r = pf::solve(problem, o);
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    EXPECT_LE(r.trackingError, least * 1.01 * (1 + 1e-8));
  }
}

TEST(TrackingError, ReportedWheneverABenchmarkIsSet) {
  pf::PortfolioProblem problem = kelvra::testing::random_problem(5, 2);
  const pf::Result without = pf::solve(problem, Objective::max_sharpe(0));
  // NaN stands for no benchmark, so that it cannot be read as perfect tracking; a problem without
  // costs reports a plain 0.
  EXPECT_TRUE(std::isnan(without.trackingError));
  EXPECT_EQ(without.cost, 0.0);
  const Eigen::VectorXd b = Eigen::VectorXd::Constant(5, 0.2);
  problem.setBenchmark(b);
  const pf::Result with = pf::solve(problem, Objective::max_sharpe(0));
  ASSERT_EQ(with.status, Status::optimal);
  const Eigen::VectorXd d = with.weights - b;
  EXPECT_NEAR(with.trackingError, std::sqrt(d.dot(problem.sigma() * d)), 1e-14);
}

}  // namespace
