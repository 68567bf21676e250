// VaR and CVaR of weights over scenarios against the tail written out by
// hand: the losses sorted, the worst (1 − α)T of them averaged, a fraction
// of a scenario counted in part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <kelvra/portfolio/risk_measures/tail_loss.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using kelvra::portfolio::tail_loss;
using kelvra::portfolio::TailLoss;

// Sums of a few thousand losses: rounding stays far below this.
constexpr double kTolerance = 1e-13;

// The mean of the worst (1 − α)T losses: the whole scenarios above the
// ⌈αT⌉-th smallest, and that one weighted by what is left of the tail.
TailLoss tail_by_sorting(std::vector<double> losses, double alpha, int k) {
  std::sort(losses.begin(), losses.end());
  const double tail = (1 - alpha) * static_cast<double>(losses.size());
  double sum = 0;
  for (std::size_t i = static_cast<std::size_t>(k); i < losses.size(); ++i)
    sum += losses[i];
  const double whole = static_cast<double>(losses.size()) - k;
  const double var = losses[static_cast<std::size_t>(k - 1)];
  return {var, (sum + (tail - whole) * var) / tail};
}

struct Case {
  const char* name;
  std::vector<double> losses;  // of one asset held whole
  double alpha;
  int k;  // ⌈αT⌉, counted by hand
};

TEST(TailLoss, MatchesTheSortedTail) {
  const std::vector<double> ten{0.03, -0.01, 0.02, 0.05,  -0.04,
                                0.00, 0.01,  0.07, -0.02, 0.04};
  const std::vector<Case> cases{
      {"alpha T whole", ten, 0.8, 8},
      {"alpha T fractional", ten, 0.75, 8},
      {"tail under one scenario", ten, 0.97, 10},
      {"ties at the quantile", {0.02, 0.02, 0.02, 0.01, -0.01}, 0.5, 3},
      {"one scenario", {0.03}, 0.95, 1},
      {"alpha small", ten, 0.05, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto T = static_cast<Eigen::Index>(c.losses.size());
    Eigen::MatrixXd scenarios(T, 1);
    for (Eigen::Index t = 0; t < T; ++t)
      scenarios(t, 0) = -c.losses[static_cast<std::size_t>(t)];
    const TailLoss got =
        tail_loss(scenarios, Eigen::VectorXd::Ones(1), c.alpha);
    const TailLoss want = tail_by_sorting(c.losses, c.alpha, c.k);
    EXPECT_NEAR(got.var, want.var, kTolerance);
    EXPECT_NEAR(got.cvar, want.cvar, kTolerance);
  }
}

// 0.95 · 2520 is 2394.0000000000005 in doubles: the quantile is still the
// 2394th loss, and the tail exactly the worst 126.
TEST(TailLoss, AnAlphaTRoundedAboveAnIntegerCountsAsIt) {
  std::mt19937 generator(5);
  std::normal_distribution<double> normal(0.0, 0.01);
  Eigen::MatrixXd scenarios(2520, 3);
  for (Eigen::Index j = 0; j < 3; ++j)
    for (Eigen::Index t = 0; t < 2520; ++t) scenarios(t, j) = normal(generator);
  const Eigen::Vector3d x(0.5, 0.3, 0.2);
  const Eigen::VectorXd losses = -(scenarios * x);
  std::vector<double> sorted(losses.data(), losses.data() + losses.size());
  const TailLoss got = tail_loss(scenarios, x, 0.95);
  const TailLoss want = tail_by_sorting(sorted, 0.95, 2394);
  EXPECT_NEAR(got.var, want.var, kTolerance);
  EXPECT_NEAR(got.cvar, want.cvar, kTolerance);
}

TEST(TailLoss, RefusesWhatHasNoTail) {
  const Eigen::MatrixXd two = Eigen::MatrixXd::Constant(4, 2, 0.01);
  const Eigen::Vector2d x(0.5, 0.5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Eigen::MatrixXd withNan = two;
  withNan(2, 1) = nan;
  const std::vector<std::function<void()>> calls{
      [&] { tail_loss(Eigen::MatrixXd(0, 2), x, 0.9); },
      [&] { tail_loss(two, Eigen::Vector3d(1, 0, 0), 0.9); },
      [&] { tail_loss(two, x, 0.0); },
      [&] { tail_loss(two, x, 1.0); },
      [&] { tail_loss(two, x, nan); },
      [&] { tail_loss(withNan, x, 0.9); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(calls[i](), std::invalid_argument);
  }
}

}  // namespace
