// The efficient frontier sweep (examples/frontier.hpp): on the sample data
// and on two assets, where the whole frontier has a closed form.
#include "examples/frontier.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/utilities.hpp>
#include <stdexcept>
#include <vector>

#include "tests/support/kkt.hpp"

namespace {

namespace ex = kelvra::examples;

// The solver's weights meet the budget and the bounds to this much.
constexpr double kFeasible = 1e-9;
// With the examples' tolerance (1e-14) an interior-point weight ends within
// about 1e-11 of its exact value on these data; a margin for other builds.
constexpr double kWeights = 1e-9;
// Neighbouring points may step back by this much in return or volatility:
// weight errors of about 1e-11 move μᵀx and √(xᵀΣx) by less, while the real
// steps between points are 1e-8 and more in return.
constexpr double kMonotoneSlack = 1e-11;
// A weight this close to a bound counts as on it: a weight whose multiplier
// is nearly zero stops barrier/multiplier, up to about 1e-7, off its bound.
constexpr double kActive = 1e-6;
// KKT residual relative to the size of the gradient terms: a weight just
// above kActive may keep a multiplier of barrier/x, which reaches 1e-8 of
// those terms on the sample data.
constexpr double kKkt = 1e-6;

class SampleFrontier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mu = kelvra::io::read_csv(KELVRA_DATA_DIR "/DowJones30/mu.csv");
    sigma = kelvra::io::read_csv(KELVRA_DATA_DIR "/DowJones30/cov.csv");
    range = ex::default_lambda_range(mu, sigma);
    auto app = kelvra::make_portfolio_solver();
    const auto n = static_cast<Eigen::Index>(mu.size());
    points = ex::solve_frontier(
        *app, mu, sigma, ex::log_spaced(range.high, range.low, 40),
        Eigen::VectorXd::Zero(n), Eigen::VectorXd::Ones(n));
  }
  static std::vector<double> mu, sigma;
  static ex::LambdaRange range;
  static std::vector<ex::FrontierPoint> points;
};
std::vector<double> SampleFrontier::mu, SampleFrontier::sigma;
ex::LambdaRange SampleFrontier::range;
std::vector<ex::FrontierPoint> SampleFrontier::points;

TEST_F(SampleFrontier, EveryPointIsFeasibleAndOptimal) {
  const std::size_t n = mu.size();
  const std::vector<double> lower(n, 0.0), upper(n, 1.0);
  const double muScale =
      Eigen::Map<Eigen::VectorXd>(mu.data(), n).lpNorm<Eigen::Infinity>();
  for (const ex::FrontierPoint& p : points) {
    SCOPED_TRACE(testing::Message() << "lambda " << p.lambda);
    ASSERT_EQ(p.status, Ipopt::Solve_Succeeded);
    ASSERT_EQ(p.weights.size(), n);
    double total = 0.0;
    for (double w : p.weights) {
      EXPECT_GE(w, -kFeasible);
      EXPECT_LE(w, 1.0 + kFeasible);
      total += w;
    }
    EXPECT_NEAR(total, 1.0, kFeasible);
    // The gradient λΣx − μ is a difference of terms of about λ·σ² and |μ|.
    const double scale = p.lambda * p.volatility * p.volatility + muScale;
    EXPECT_LE(kelvra::testing::kkt_residual(mu, sigma, p.lambda, lower, upper,
                                            p.weights, kActive),
              kKkt * scale);
    EXPECT_NEAR(p.objective,
                kelvra::testing::objective(mu, sigma, p.lambda, p.weights),
                1e-12 * scale);
  }
}

// The caller's bounds reach every solve: with every weight capped at 0.1
// each point keeps the cap and meets the KKT conditions of the capped box.
TEST_F(SampleFrontier, CappedBoundsHoldAtEveryPoint) {
  constexpr double kCap = 0.1;
  const std::size_t n = mu.size();
  const auto size = static_cast<Eigen::Index>(n);
  auto app = kelvra::make_portfolio_solver();
  const auto capped = ex::solve_frontier(
      *app, mu, sigma, ex::log_spaced(range.high, range.low, 8),
      Eigen::VectorXd::Zero(size), Eigen::VectorXd::Constant(size, kCap));
  const double muScale =
      Eigen::Map<Eigen::VectorXd>(mu.data(), size).lpNorm<Eigen::Infinity>();
  for (const ex::FrontierPoint& p : capped) {
    SCOPED_TRACE(testing::Message() << "lambda " << p.lambda);
    ASSERT_EQ(p.status, Ipopt::Solve_Succeeded);
    for (double w : p.weights) EXPECT_LE(w, kCap + kFeasible);
    const double scale = p.lambda * p.volatility * p.volatility + muScale;
    EXPECT_LE(kelvra::testing::kkt_residual(
                  mu, sigma, p.lambda, std::vector<double>(n, 0.0),
                  std::vector<double>(n, kCap), p.weights, kActive),
              kKkt * scale);
  }
}

TEST_F(SampleFrontier, ReturnAndVolatilityRiseAsLambdaFalls) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "lambda " << points[i].lambda);
    ASSERT_LT(points[i].lambda, points[i - 1].lambda);
    EXPECT_GE(points[i].expectedReturn,
              points[i - 1].expectedReturn - kMonotoneSlack);
    EXPECT_GE(points[i].volatility, points[i - 1].volatility - kMonotoneSlack);
  }
}

// The minimum-variance weights in closed form on a support:
// x_S = Σ_SS⁻¹1 / 1ᵀΣ_SS⁻¹1, zero elsewhere.
std::vector<double> min_variance_on(const std::vector<double>& sigma,
                                    const std::vector<int>& support, int n) {
  const Eigen::MatrixXd s = kelvra::testing::as_matrix(sigma, n);
  const int k = static_cast<int>(support.size());
  Eigen::MatrixXd sub(k, k);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) sub(i, j) = s(support[i], support[j]);
  const Eigen::VectorXd y = sub.ldlt().solve(Eigen::VectorXd::Ones(k));
  std::vector<double> x(n, 0.0);
  for (int i = 0; i < k; ++i) x[support[i]] = y[i] / y.sum();
  return x;
}

TEST_F(SampleFrontier, DefaultRangeReachesBothEnds) {
  const int n = static_cast<int>(mu.size());
  const std::vector<double> lower(n, 0.0), upper(n, 1.0), noReturn(n, 0.0);

  // Smallest λ: everything in the asset with the highest return.
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (mu[i] > mu[best]) best = i;
  const std::vector<double>& corner = points.back().weights;
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(corner[i], i == best ? 1.0 : 0.0, kWeights) << "asset " << i;

  // Largest λ: within kMinVarianceReach of the minimum-variance portfolio,
  // found in closed form on the support of the solver's weights and
  // certified by its own KKT conditions (μ = 0).
  const std::vector<double>& last = points.front().weights;
  std::vector<int> support;
  for (int i = 0; i < n; ++i)
    if (last[i] > 1e-6) support.push_back(i);
  const std::vector<double> minVariance = min_variance_on(sigma, support, n);
  const double variance =
      kelvra::testing::objective(noReturn, sigma, 2.0, minVariance);
  ASSERT_LE(kelvra::testing::kkt_residual(noReturn, sigma, 1.0, lower, upper,
                                          minVariance, 0.0),
            1e-12 * variance);
  double distance = 0.0;
  for (int i = 0; i < n; ++i)
    distance += (last[i] - minVariance[i]) * (last[i] - minVariance[i]);
  EXPECT_LE(std::sqrt(distance), ex::kMinVarianceReach);
}

// Two assets: x₁ = clamp((Σ₀₀ − Σ₀₁ + (μ₁ − μ₀)/λ) / (Σ₀₀ + Σ₁₁ − 2Σ₀₁), 0, 1)
// from the stationarity of f along the budget line.
double closed_form_second_weight(const std::vector<double>& mu,
                                 const std::vector<double>& s, double lambda) {
  const double free =
      (s[0] - s[1] + (mu[1] - mu[0]) / lambda) / (s[0] + s[3] - 2 * s[1]);
  return std::clamp(free, 0.0, 1.0);
}

TEST(Frontier, TwoAssetsFollowTheClosedForm) {
  const std::vector<double> mu{0.0004, 0.0009};
  const std::vector<double> sigma{1e-4, 3e-5, 3e-5, 4e-4};
  const ex::LambdaRange range = ex::default_lambda_range(mu, sigma);
  // The corner x₁ = 1 is reached exactly at λc = 2·low.
  EXPECT_NEAR(closed_form_second_weight(mu, sigma, 2 * range.low), 1.0, 1e-12);
  EXPECT_LT(closed_form_second_weight(mu, sigma, 2.01 * range.low), 1.0);

  auto app = kelvra::make_portfolio_solver();
  const auto points = ex::solve_frontier(
      *app, mu, sigma, ex::log_spaced(range.high, range.low, 9),
      Eigen::VectorXd::Zero(2), Eigen::VectorXd::Ones(2));
  ASSERT_EQ(points.size(), 9u);
  for (const ex::FrontierPoint& p : points) {
    SCOPED_TRACE(testing::Message() << "lambda " << p.lambda);
    const double x1 = closed_form_second_weight(mu, sigma, p.lambda);
    const double x0 = 1 - x1;
    EXPECT_EQ(p.status, Ipopt::Solve_Succeeded);
    EXPECT_NEAR(p.weights[1], x1, kWeights);
    // Moving x by δ·(−1, 1) moves μᵀx by δ(μ₁ − μ₀) and the norm √(xᵀΣx)
    // by at most δ(σ₀ + σ₁).
    EXPECT_NEAR(p.expectedReturn, mu[0] * x0 + mu[1] * x1,
                kWeights * (mu[1] - mu[0]));
    const double variance =
        sigma[0] * x0 * x0 + 2 * sigma[1] * x0 * x1 + sigma[3] * x1 * x1;
    EXPECT_NEAR(p.volatility, std::sqrt(variance),
                kWeights * (std::sqrt(sigma[0]) + std::sqrt(sigma[3])));
  }
}

TEST(Frontier, DataWithoutAFrontierHaveNoDefaultRange) {
  struct Case {
    const char* what;
    std::vector<double> mu, sigma;
  };
  const Case cases[] = {
      {"singular covariance", {0.1, 0.2}, {1, 1, 1, 1}},
      {"tie for the highest return",
       {0.2, 0.2, 0.1},
       {1, 0, 0, 0, 2, 0, 0, 0, 3}},
      {"one asset", {0.1}, {1}},
      {"best asset is the minimum-variance portfolio",
       {0.1, 0.2},
       {2, 1, 1, 1}},
  };
  for (const Case& c : cases)
    EXPECT_THROW(ex::default_lambda_range(c.mu, c.sigma), std::domain_error)
        << c.what;
  EXPECT_THROW(ex::default_lambda_range({0.1, 0.2}, {1, 0, 0}),
               std::invalid_argument);
}

}  // namespace
