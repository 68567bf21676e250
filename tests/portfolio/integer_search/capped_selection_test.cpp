// At most K names and a minimum position P under a quadratic cap (a target
// volatility, or a tracking-error cap beside another objective), against
// the best of every support enumerated here. Each support's capped problem
// is solved independently: a bisection in log η, written here, over plain
// utility solves (no cap, no search) of the penalised objective
// ((λ + η)/2)xᵀΣx − (μ + ηΣb)ᵀx, whose cap measure falls as η grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace pf = kelvra::portfolio;
using kelvra::testing::random_problem;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The capped convex problem of one support: minimise (λ/2)xᵀΣx − μᵀx over
// Σx = 1, xᵢ ∈ [P, 1] on the support and 0 off it, with
// (x − b)ᵀΣ(x − b) ≤ cap².
struct Capped {
  const pf::PortfolioProblem& base;
  double lambda;
  Eigen::VectorXd mu;
  Eigen::VectorXd centre;
  double cap;
};

double measure(const Capped& c, const Eigen::VectorXd& x) {
  const Eigen::VectorXd d = x - c.centre;
  return std::sqrt(d.dot(c.base.sigma() * d));
}

// The best value on the support, +inf when no point of it meets the cap.
double best_on_support(const Capped& c, const std::vector<bool>& held,
                       double P) {
  const Eigen::Index n = c.base.size();
  Eigen::VectorXd lower = Eigen::VectorXd::Zero(n);
  Eigen::VectorXd upper = Eigen::VectorXd::Zero(n);
  for (Eigen::Index i = 0; i < n; ++i)
    if (held[static_cast<std::size_t>(i)]) {
      lower[i] = P;
      upper[i] = 1;
    }
  const Eigen::VectorXd& mu = c.mu;
  const Eigen::VectorXd pull = c.base.sigma() * c.centre;
  // The penalised answer at η (NaN weights when its box is infeasible).
  const auto at = [&](double eta) {
    pf::PortfolioProblem p(c.base.names(), mu + eta * pull, c.base.sigma());
    p.setBounds(lower, upper);
    const pf::Result r = pf::solve(p, pf::Objective::utility(c.lambda + eta));
    if (r.status == pf::Status::infeasible)
      return Eigen::VectorXd(Eigen::VectorXd::Constant(n, std::nan("")));
    EXPECT_EQ(r.status, pf::Status::optimal) << r.message;
    return r.weights;
  };
  const auto value = [&](const Eigen::VectorXd& x) {
    return c.lambda / 2 * x.dot(c.base.sigma() * x) - mu.dot(x);
  };
  const Eigen::VectorXd free = at(0);
  if (!free.allFinite()) return kInfinity;
  if (measure(c, free) <= c.cap) return value(free);
  double low = -30, high = 30;  // log η
  const Eigen::VectorXd tight = at(std::exp(high));
  if (measure(c, tight) > c.cap * (1 + 1e-9)) return kInfinity;
  Eigen::VectorXd x = tight;
  for (int k = 0; k < 70; ++k) {
    const double mid = (low + high) / 2;
    const Eigen::VectorXd y = at(std::exp(mid));
    if (measure(c, y) > c.cap) {
      low = mid;
    } else {
      high = mid;
      x = y;
    }
  }
  return value(x);
}

// The best over every support of 1..K names.
double best_over_supports(const Capped& c, int K, double P) {
  const Eigen::Index n = c.base.size();
  double best = kInfinity;
  std::vector<bool> held(static_cast<std::size_t>(n), false);
  const std::function<void(Eigen::Index, int)> visit = [&](Eigen::Index i,
                                                           int count) {
    if (i == n) {
      if (count > 0) best = std::min(best, best_on_support(c, held, P));
      return;
    }
    visit(i + 1, count);
    if (count == K) return;
    held[static_cast<std::size_t>(i)] = true;
    visit(i + 1, count + 1);
    held[static_cast<std::size_t>(i)] = false;
  };
  visit(0, 0);
  return best;
}

enum class Cap { volatility, tracking_error };

struct CappedCase {
  const char* name;
  Eigen::Index n;
  unsigned seed;
  pf::Objective objective;  // target_volatility, or one with the TE cap
  // The target; or where the TE cap lies between the least TE of K names
  // (0) and the TE of the best portfolio without the cap (1).
  double cap;
  int maxAssets;
  double minPosition;
  bool binds;  // whether the cap binds at the best portfolio
};

std::ostream& operator<<(std::ostream& out, const CappedCase& c) {
  return out << c.name;
}

// Half the weight on the first two assets, half spread over the rest.
Eigen::VectorXd benchmark_of(Eigen::Index n) {
  Eigen::VectorXd b = Eigen::VectorXd::Constant(n, 0.5 / (n - 2));
  b.head(2).setConstant(0.25);
  return b;
}

class CappedAgainstEnumeration : public ::testing::TestWithParam<CappedCase> {};

TEST_P(CappedAgainstEnumeration, FindsTheBestCappedSupport) {
  const CappedCase& c = GetParam();
  pf::PortfolioProblem problem = random_problem(c.n, c.seed);
  const bool volatility =
      c.objective.kind == pf::Objective::Kind::target_volatility;
  Capped capped{problem, 0, problem.mu(), Eigen::VectorXd::Zero(c.n), c.cap};
  if (!volatility) {
    const Eigen::VectorXd b = benchmark_of(c.n);
    const Eigen::VectorXd pull = problem.sigma() * b;
    // TE² − bᵀΣb is (λ/2)xᵀΣx − μᵀx at λ = 2 and μ = 2Σb.
    const double least = std::sqrt(
        best_over_supports({problem, 2, 2 * pull, capped.centre, kInfinity},
                           c.maxAssets, c.minPosition) +
        b.dot(pull));
    pf::PortfolioProblem free = problem;
    free.setBenchmark(b)
        .setMaxAssets(c.maxAssets)
        .setMinPosition(c.minPosition);
    const pf::Result uncapped = pf::solve(free, c.objective);
    ASSERT_EQ(uncapped.status, pf::Status::optimal) << uncapped.message;
    capped.cap = least + c.cap * (uncapped.trackingError - least);
    problem.setBenchmark(b).setMaxTrackingError(capped.cap);
    capped.centre = b;
    const bool variance = c.objective.kind == pf::Objective::Kind::min_variance;
    capped.lambda = variance ? 2 : c.objective.value;
    if (variance) capped.mu.setZero();
  }
  const double best = best_over_supports(capped, c.maxAssets, c.minPosition);
  ASSERT_LT(best, kInfinity);
  problem.setMaxAssets(c.maxAssets).setMinPosition(c.minPosition);
  const pf::Result r = pf::solve(problem, c.objective);
  ASSERT_EQ(r.status, pf::Status::optimal) << r.message;
  // Target volatility maximises μᵀx; the reference minimises −μᵀx.
  const double found = volatility ? -r.objective : r.objective;
  // The search proves a relative gap of 1e-6; the bisection is far finer.
  EXPECT_NEAR(found, best, 2e-6 * std::abs(best) + 1e-10);
  EXPECT_LE(r.gap, 1e-6);
  const double measured = measure(capped, r.weights);
  EXPECT_LE(measured, capped.cap * (1 + 1e-9));
  if (c.binds)
    EXPECT_NEAR(measured, capped.cap, 1e-7 * capped.cap);
  else
    EXPECT_LT(measured, capped.cap * (1 - 1e-4));
  int held = 0;
  for (Eigen::Index i = 0; i < c.n; ++i) {
    if (r.weights[i] == 0) continue;
    ++held;
    EXPECT_GE(r.weights[i], c.minPosition - 1e-8) << i;
  }
  EXPECT_LE(held, c.maxAssets);
}

pf::Objective target(double sigma) {
  return pf::Objective::target_volatility(sigma);
}

INSTANTIATE_TEST_SUITE_P(
    Caps, CappedAgainstEnumeration,
    ::testing::Values(
        CappedCase{"VolatilityBinds", 8, 31, target(0.16), 0.16, 3, 0.05, true},
        CappedCase{"VolatilityBindsWithLargeMinimum", 8, 32, target(0.17), 0.17,
                   4, 0.15, true},
        CappedCase{"VolatilitySlack", 8, 33, target(5.0), 5.0, 2, 0.05, false},
        CappedCase{"TrackingErrorBindsOnUtility", 8, 34,
                   pf::Objective::utility(3.0), 0.5, 3, 0.05, true},
        CappedCase{"TrackingErrorBindsOnMinVariance", 8, 35,
                   pf::Objective::min_variance(), 0.3, 3, 0.05, true},
        CappedCase{"TrackingErrorSlack", 8, 36, pf::Objective::utility(3.0),
                   1.5, 3, 0.05, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A cap below what every support of K names can reach, though the
// constraints alone (any number of names) reach it: the search proves it.
TEST(CappedInfeasible, ACapNoSupportMeetsIsInfeasibleWithItsMessage) {
  const Eigen::Index n = 8;
  const int K = 2;
  const double P = 0.05;
  const pf::PortfolioProblem plain = random_problem(n, 37);
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(n);
  // The least volatility of K names, enumerated: xᵀΣx is (λ/2)xᵀΣx at λ = 2.
  const double leastVolatility =
      std::sqrt(best_over_supports({plain, 2, zero, zero, kInfinity}, K, P));
  const pf::Result spread = pf::solve(plain, pf::Objective::min_variance());
  ASSERT_EQ(spread.status, pf::Status::optimal);
  ASSERT_GT(leastVolatility, spread.volatility * 1.05);
  pf::PortfolioProblem problem = plain;
  problem.setMaxAssets(K).setMinPosition(P);
  const pf::Result volatility =
      pf::solve(problem, target((leastVolatility + spread.volatility) / 2));
  EXPECT_EQ(volatility.status, pf::Status::infeasible) << volatility.message;
  EXPECT_NE(volatility.message.find("within the target volatility"),
            std::string::npos)
      << volatility.message;
  EXPECT_TRUE(volatility.weights.array().isNaN().all());

  // The least tracking error of K names: TE² − bᵀΣb is (λ/2)xᵀΣx − μᵀx at
  // λ = 2 and μ = 2Σb.
  const Eigen::VectorXd b = Eigen::VectorXd::Constant(n, 1.0 / n);
  const Eigen::VectorXd pull = plain.sigma() * b;
  const double leastTracking = std::sqrt(
      best_over_supports({plain, 2, 2 * pull, zero, kInfinity}, K, P) +
      b.dot(pull));
  pf::PortfolioProblem benchmarked = plain;
  benchmarked.setBenchmark(b);
  const pf::Result spreadTracking =
      pf::solve(benchmarked, pf::Objective::min_tracking_error());
  ASSERT_EQ(spreadTracking.status, pf::Status::optimal);
  ASSERT_GT(leastTracking, spreadTracking.trackingError * 1.05);
  problem.setBenchmark(b).setMaxTrackingError(
      (leastTracking + spreadTracking.trackingError) / 2);
  for (const pf::Objective& objective :
       {pf::Objective::min_variance(), pf::Objective::utility(2.0),
        pf::Objective::min_tracking_error()}) {
    const pf::Result r = pf::solve(problem, objective);
    EXPECT_EQ(r.status, pf::Status::infeasible) << r.message;
    EXPECT_NE(r.message.find("within the tracking-error cap"),
              std::string::npos)
        << r.message;
  }
}

// The search keeps one cap on the weights: a target volatility with a
// tracking-error cap, or max Sharpe's homogenised program with one, is
// refused with a limit on the names.
TEST(CappedRefusals, TwoCapsOrASharpeCapAreRefused) {
  pf::PortfolioProblem problem = random_problem(6, 38);
  problem.setMaxAssets(3)
      .setBenchmark(Eigen::VectorXd::Constant(6, 1.0 / 6))
      .setMaxTrackingError(0.05);
  EXPECT_THROW(pf::solve(problem, target(0.2)), std::invalid_argument);
  EXPECT_THROW(pf::solve(problem, pf::Objective::max_sharpe(0.0)),
               std::invalid_argument);
}

}  // namespace
