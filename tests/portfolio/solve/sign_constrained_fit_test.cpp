// The measure's sign-constrained least-squares fit against the answer found
// by enumeration: the optimum is the unconstrained fit over some set of the
// columns whose multipliers come out of their signs, so the best such fit
// over every set is the least residual the signs allow.
#include "portfolio/solve/sign_constrained_fit.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using kelvra::portfolio::detail::fit_with_signs;
using kelvra::portfolio::detail::Sign;

// Residuals agree to this, relative to ‖g‖: both are least-squares solves of
// matrices of a few columns with entries of order 1.
constexpr double kResidualTolerance = 1e-10;
// Multipliers, where unique, agree to this relative to their largest.
constexpr double kMultiplierTolerance = 1e-8;

// min ‖g − Gy − z‖ with y of rowSigns and z of boundSigns where hasBound.
struct FitProblem {
  Eigen::VectorXd g;
  Eigen::MatrixXd G;
  std::vector<Sign> rowSigns;
  std::vector<bool> hasBound;
  std::vector<Sign> boundSigns;

  // The columns: G's, then a unit column per bound.
  Eigen::MatrixXd columns() const {
    std::vector<Eigen::Index> bounded;
    for (Eigen::Index i = 0; i < g.size(); ++i)
      if (hasBound[static_cast<std::size_t>(i)]) bounded.push_back(i);
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(
        g.size(), G.cols() + static_cast<Eigen::Index>(bounded.size()));
    C.leftCols(G.cols()) = G;
    for (std::size_t k = 0; k < bounded.size(); ++k)
      C(bounded[k], G.cols() + static_cast<Eigen::Index>(k)) = 1;
    return C;
  }
  std::vector<Sign> signs() const {
    std::vector<Sign> all = rowSigns;
    for (std::size_t i = 0; i < hasBound.size(); ++i)
      if (hasBound[i]) all.push_back(boundSigns[i]);
    return all;
  }
};

bool of_sign(double value, Sign sign) {
  const double slack = 1e-12;
  return sign == Sign::free || (sign == Sign::nonnegative && value >= -slack) ||
         (sign == Sign::nonpositive && value <= slack);
}

// The least residual the signs allow, by enumeration of the sets of columns
// in use (the free ones always).
double enumerated_residual(const FitProblem& p) {
  const Eigen::MatrixXd C = p.columns();
  const std::vector<Sign> signs = p.signs();
  const auto count = static_cast<unsigned>(C.cols());
  double best = p.g.norm();
  for (unsigned set = 0; set < (1u << count); ++set) {
    std::vector<Eigen::Index> used;
    bool skip = false;
    for (unsigned j = 0; j < count; ++j) {
      const bool in = (set >> j) & 1u;
      if (!in && signs[j] == Sign::free) skip = true;
      if (in) used.push_back(static_cast<Eigen::Index>(j));
    }
    if (skip || used.empty()) continue;
    Eigen::MatrixXd M(C.rows(), static_cast<Eigen::Index>(used.size()));
    for (std::size_t k = 0; k < used.size(); ++k)
      M.col(static_cast<Eigen::Index>(k)) = C.col(used[k]);
    const Eigen::VectorXd w = M.completeOrthogonalDecomposition().solve(p.g);
    bool feasible = true;
    for (std::size_t k = 0; k < used.size(); ++k)
      feasible = feasible && of_sign(w[static_cast<Eigen::Index>(k)],
                                     signs[static_cast<std::size_t>(used[k])]);
    if (feasible) best = std::min(best, (p.g - M * w).norm());
  }
  return best;
}

// The residual the fit's y leaves once each bound takes what its sign lets
// it of its own component.
double residual_of(const FitProblem& p, const Eigen::VectorXd& y) {
  Eigen::VectorXd r = p.g - p.G * y;
  for (Eigen::Index i = 0; i < r.size(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (!p.hasBound[k]) continue;
    const Sign sign = p.boundSigns[k];
    if (sign == Sign::free || (sign == Sign::nonnegative && r[i] > 0) ||
        (sign == Sign::nonpositive && r[i] < 0))
      r[i] = 0;
  }
  return r.norm();
}

void expect_signs(const FitProblem& p, const Eigen::VectorXd& y) {
  for (Eigen::Index j = 0; j < y.size(); ++j)
    EXPECT_TRUE(of_sign(y[j], p.rowSigns[static_cast<std::size_t>(j)]))
        << "multiplier " << j << " = " << y[j];
}

// n components, m rows of random gradients and signs, a bound on about half
// of the components.
FitProblem random_problem(int n, int m, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> sign(0, 2);
  FitProblem p;
  p.g = Eigen::VectorXd::NullaryExpr(n, [&] { return normal(generator); });
  p.G = Eigen::MatrixXd::NullaryExpr(n, m, [&] { return normal(generator); });
  for (int j = 0; j < m; ++j)
    p.rowSigns.push_back(static_cast<Sign>(sign(generator)));
  for (int i = 0; i < n; ++i) {
    p.hasBound.push_back(sign(generator) != 0);
    p.boundSigns.push_back(sign(generator) == 0 ? Sign::nonpositive
                                                : Sign::nonnegative);
  }
  return p;
}

struct RandomCase {
  int n, m;
  unsigned seed;
};

class RandomFit : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomFit, MeetsTheEnumeratedOptimum) {
  const RandomCase c = GetParam();
  const FitProblem p = random_problem(c.n, c.m, c.seed);
  const Eigen::VectorXd y =
      fit_with_signs(p.g, p.G, p.rowSigns, p.hasBound, p.boundSigns,
                     Eigen::VectorXd::Zero(c.m));
  expect_signs(p, y);
  EXPECT_NEAR(residual_of(p, y), enumerated_residual(p),
              kResidualTolerance * p.g.norm());
}

// Fewer rows than components (a unique fit), as many, more (several fits,
// the residual still least), across seeds.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomFit,
    ::testing::Values(RandomCase{6, 3, 1}, RandomCase{6, 3, 2},
                      RandomCase{6, 3, 3}, RandomCase{5, 5, 4},
                      RandomCase{5, 5, 5}, RandomCase{4, 6, 6},
                      RandomCase{4, 6, 7}, RandomCase{8, 2, 8},
                      RandomCase{7, 4, 9}, RandomCase{7, 4, 10}),
    [](const ::testing::TestParamInfo<RandomCase>& info) {
      return "n" + std::to_string(info.param.n) + "m" +
             std::to_string(info.param.m) + "seed" +
             std::to_string(info.param.seed);
    });

// A holding left unchanged under a turnover limit: x − t ≤ x⁰ and
// x + t ≥ x⁰ both hold with t on its bound t ≥ 0, and the budget over x and
// a second asset. The three columns on (x, t) span only two directions, so
// the search meets a column that adds nothing; it must still end at the
// least residual, and from any start of the right signs.
FitProblem turnover_corner() {
  FitProblem p;
  // Components: x₀, x₁, t₀.
  p.g = Eigen::Vector3d(0.7, -0.2, 0.3);
  p.G.resize(3, 3);
  p.G.col(0) << 1, 1, 0;   // budget, free
  p.G.col(1) << 1, 0, -1;  // x₀ − t₀ ≤ x⁰₀, at its upper side
  p.G.col(2) << 1, 0, 1;   // x₀ + t₀ ≥ x⁰₀, at its lower side
  p.rowSigns = {Sign::free, Sign::nonpositive, Sign::nonnegative};
  p.hasBound = {false, true, true};
  p.boundSigns = {Sign::nonnegative, Sign::nonnegative, Sign::nonnegative};
  return p;
}

TEST(SignConstrainedFit, TurnoverCornerFromEveryStart) {
  const FitProblem p = turnover_corner();
  const double optimum = enumerated_residual(p);
  for (const Eigen::Vector3d& start :
       {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, -1, 1),
        Eigen::Vector3d(-3, -0.1, 4)}) {
    const Eigen::VectorXd y =
        fit_with_signs(p.g, p.G, p.rowSigns, p.hasBound, p.boundSigns, start);
    expect_signs(p, y);
    EXPECT_NEAR(residual_of(p, y), optimum, kResidualTolerance * p.g.norm())
        << "from " << start.transpose();
  }
}

// Two equal rows: the fit may split their multiplier any way, and the
// second one's column adds nothing once the first is in.
TEST(SignConstrainedFit, RepeatedRowEndsAtTheLeastResidual) {
  FitProblem p;
  p.g = Eigen::Vector3d(1, 2, -1);
  p.G.resize(3, 3);
  p.G.col(0) << 1, 1, 0;
  p.G.col(1) << 1, 1, 0;
  p.G.col(2) << 0, 1, 1;
  p.rowSigns = {Sign::nonnegative, Sign::nonnegative, Sign::nonpositive};
  p.hasBound = {false, false, false};
  p.boundSigns = {Sign::free, Sign::free, Sign::free};
  const Eigen::VectorXd y = fit_with_signs(
      p.g, p.G, p.rowSigns, p.hasBound, p.boundSigns, Eigen::Vector3d::Zero());
  expect_signs(p, y);
  EXPECT_NEAR(residual_of(p, y), enumerated_residual(p),
              kResidualTolerance * p.g.norm());
}

// Two rows 1e-9 apart in direction: the normal equations square their
// closeness past trust, and the fit must still reach the least residual.
TEST(SignConstrainedFit, NearlyRepeatedRowEndsAtTheLeastResidual) {
  FitProblem p;
  p.g = Eigen::Vector3d(1, 2, -1);
  p.G.resize(3, 3);
  p.G.col(0) << 1, 1, 0;
  p.G.col(1) << 1, 1, 1e-9;
  p.G.col(2) << 0, 1, 1;
  p.rowSigns = {Sign::nonnegative, Sign::free, Sign::nonpositive};
  p.hasBound = {true, false, false};
  p.boundSigns = {Sign::nonnegative, Sign::free, Sign::free};
  const Eigen::VectorXd y = fit_with_signs(
      p.g, p.G, p.rowSigns, p.hasBound, p.boundSigns, Eigen::Vector3d::Zero());
  expect_signs(p, y);
  EXPECT_NEAR(residual_of(p, y), enumerated_residual(p),
              kResidualTolerance * p.g.norm());
}

// A full-rank fit has one answer: its multipliers, not only its residual,
// equal the normal equations' over the columns that come out in use.
TEST(SignConstrainedFit, UniqueFitHasTheClosedFormMultipliers) {
  FitProblem p;
  p.g = Eigen::Vector4d(2, -1, 0.5, 1);
  p.G.resize(4, 2);
  p.G.col(0) << 1, 1, 1, 1;
  p.G.col(1) << 1, -1, 0, 0;
  p.rowSigns = {Sign::free, Sign::nonnegative};
  p.hasBound = {false, false, false, false};
  p.boundSigns.assign(4, Sign::free);
  // Unconstrained: y₀ = mean g = 0.625, y₁ = (g₀ − g₁)/2 = 1.5 ≥ 0, so the
  // sign does not bind.
  const Eigen::VectorXd y = fit_with_signs(
      p.g, p.G, p.rowSigns, p.hasBound, p.boundSigns, Eigen::Vector2d::Zero());
  EXPECT_NEAR(y[0], 0.625, kMultiplierTolerance);
  EXPECT_NEAR(y[1], 1.5, kMultiplierTolerance);
  // With y₁ ≤ 0 required it binds at 0, and y₀ is the mean alone.
  p.rowSigns[1] = Sign::nonpositive;
  const Eigen::VectorXd bound = fit_with_signs(
      p.g, p.G, p.rowSigns, p.hasBound, p.boundSigns, Eigen::Vector2d::Zero());
  EXPECT_NEAR(bound[0], 0.625, kMultiplierTolerance);
  EXPECT_NEAR(bound[1], 0.0, kMultiplierTolerance);
}

// Nothing to fit: a zero g leaves every multiplier 0, and no rows an empty y.
TEST(SignConstrainedFit, NothingToFit) {
  FitProblem p = turnover_corner();
  const Eigen::VectorXd y =
      fit_with_signs(Eigen::Vector3d::Zero(), p.G, p.rowSigns, p.hasBound,
                     p.boundSigns, Eigen::Vector3d::Zero());
  EXPECT_EQ(y.lpNorm<Eigen::Infinity>(), 0.0);
  const Eigen::VectorXd none =
      fit_with_signs(p.g, Eigen::MatrixXd(3, 0), {}, p.hasBound, p.boundSigns,
                     Eigen::VectorXd(0));
  EXPECT_EQ(none.size(), 0);
}

}  // namespace

// The corner at a frontier's highest return on a thousand assets: nearly
// every component at a bound, the rows a budget (free), a return row (≥ 0)
// and a sector cap (≤ 0), g built as Gy* + z* with z* of the bounds' signs,
// so that the least residual is 0. Each bound outside the start's set costs
// the search a step; the fit must still reach 0 from a start of nothing as
// from the answer itself.
TEST(SignConstrainedFit, CornerOfThousandsOfBoundsIsFitExactly) {
  constexpr int n = 3000, freeCount = 3;
  std::mt19937 generator(20261226);
  std::uniform_real_distribution<double> uniform(0.1, 1.0);
  FitProblem p;
  p.G = Eigen::MatrixXd::Zero(n, 3);
  p.G.col(0).setOnes();
  p.G.col(1) =
      Eigen::VectorXd::NullaryExpr(n, [&] { return 0.1 * uniform(generator); });
  for (int i = 0; i < n; i += 10) p.G(i, 2) = 1;
  p.rowSigns = {Sign::free, Sign::nonnegative, Sign::nonpositive};
  const Eigen::Vector3d exact(-1.3, 8.2, -0.1);
  p.g = p.G * exact;
  for (int i = 0; i < n; ++i) {
    const bool bounded = i >= freeCount;
    const Sign sign =
        uniform(generator) < 0.2 ? Sign::nonpositive : Sign::nonnegative;
    p.hasBound.push_back(bounded);
    p.boundSigns.push_back(sign);
    if (bounded)
      p.g[i] += (sign == Sign::nonnegative ? 1 : -1) * uniform(generator);
  }
  for (const Eigen::Vector3d& start : {Eigen::Vector3d::Zero().eval(), exact}) {
    const Eigen::VectorXd y =
        fit_with_signs(p.g, p.G, p.rowSigns, p.hasBound, p.boundSigns, start);
    expect_signs(p, y);
    EXPECT_LE(residual_of(p, y), kResidualTolerance * p.g.norm())
        << "from start " << start.transpose();
  }
}
