// Risk parity against answers found without the library: the closed forms
// of two assets, and risk contributions recomputed here from the weights.
#include <gtest/gtest.h>

#include <cmath>
#include <kelvra/portfolio/solve/solve.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

using kelvra::portfolio::Group;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve;
using kelvra::portfolio::Status;

// Each contribution to the variance against its budget, absolute.
constexpr double kContribution = 1e-10;

// The covariance is built from volatilities and a correlation, so rho of ±1 makes it singular and
// a zero volatility gives a zero row; the refusal tests below use both. The two mean returns play
// no part in the closed form.
PortfolioProblem two_assets(double vol1, double vol2, double rho) {
  Eigen::Matrix2d sigma;
  sigma << vol1 * vol1, rho * vol1 * vol2, rho * vol1 * vol2, vol2 * vol2;
  return PortfolioProblem({"A", "B"}, Eigen::Vector2d(0.05, 0.08), sigma);
}

// xᵢ(Σx)ᵢ / xᵀΣx, summed term by term.
std::vector<double> contributions(const PortfolioProblem& p,
                                  const Eigen::VectorXd& x) {
  const Eigen::Index n = p.size();
  std::vector<double> c(static_cast<std::size_t>(n));
  double total = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    double row = 0.0;
    for (Eigen::Index j = 0; j < n; ++j) row += p.sigma()(i, j) * x(j);
    c[static_cast<std::size_t>(i)] = x(i) * row;
    total += x(i) * row;
  }
  // The division waits for the finished total, and the shares then sum to 1 whatever the scale of
  // x.
  for (double& v : c) v /= total;
  return c;
}

// The weights of two assets whose contributions stand in the ratio
// r = b₁/b₂: with u = σ₁x₁/(σ₂x₂), u(u + ρ)/(1 + ρu) = r, so
// u² + ρ(1 − r)u − r = 0.
Eigen::Vector2d two_asset_weights(double vol1, double vol2, double rho,
                                  double b1, double b2) {
  const double r = b1 / b2;
  // The roots multiply to −r, which is below 0, so one is positive and the plus sign picks it;
  // long-only weights need u > 0. For volatilities 0.15 and 0.4, ρ = −0.5 and budgets 3:1, r = 3
  // and u = (−1 + √13)/2 ≈ 1.303.
  const double u =
      (-rho * (1 - r) + std::sqrt(rho * rho * (1 - r) * (1 - r) + 4 * r)) / 2;
  // u fixes only a ratio, so σ₂x₂ is set to 1 and the sum scales the pair afterwards: in that 3:1
  // case (8.685, 2.5) becomes about (0.776, 0.224).
  const Eigen::Vector2d x(u / vol1, 1 / vol2);
  return x / x.sum();
}

// Only the ratio b1/b2 reaches the closed form, so budgets need not sum to 1, and the 3:1 case
// shows the solve scales them too.
struct TwoAssetCase {
  const char* name;
  double vol1, vol2, rho, b1, b2;
};

TEST(RiskParity, TwoAssetsMeetTheClosedForm) {
  // Zero correlation and equal budgets: x ∝ 1/σ, here (0.6, 0.4).
  const TwoAssetCase cases[] = {
      {"uncorrelated, equal budgets", 0.2, 0.3, 0.0, 1, 1},
      {"correlated, equal budgets", 0.2, 0.3, 0.6, 1, 1},
      {"negatively correlated, 3:1", 0.15, 0.4, -0.5, 3, 1},
      {"a tiny budget", 0.2, 0.3, 0.5, 1e-6, 1 - 1e-6},
  };
  for (const TwoAssetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PortfolioProblem p = two_assets(c.vol1, c.vol2, c.rho);
    const Result r =
        solve(p, Objective::risk_parity(Eigen::Vector2d(c.b1, c.b2)));
    // A failed ASSERT leaves the whole test, so weights of a failed solve are not compared.
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    const Eigen::Vector2d x =
        two_asset_weights(c.vol1, c.vol2, c.rho, c.b1, c.b2);
    EXPECT_NEAR(r.weights(0), x(0), 1e-12);
    EXPECT_NEAR(r.weights(1), x(1), 1e-12);
  }
  // Without an argument the budgets are equal, so the first case's answer must come back.
  const Result equal =
      solve(two_assets(0.2, 0.3, 0.0), Objective::risk_parity());
  EXPECT_NEAR(equal.weights(0), 0.6, 1e-14);
}

TEST(RiskParity, ContributionsMeetTheBudgets) {
  const PortfolioProblem p = kelvra::testing::random_problem(30, 7);
  Eigen::VectorXd budgets(30);
  for (Eigen::Index i = 0; i < 30; ++i)
    budgets(i) = 1.0 + static_cast<double>(i % 7);  // scaled by the solve
  // Index 11 held 5 from the cycle 1 to 7; with it replaced the budgets sum to about 110, and its
  // share is about 9e-12.
  budgets(11) = 1e-9;  // a tiny budget keeps its tiny share
  const Result r = solve(p, Objective::risk_parity(budgets));
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  const std::vector<double> c = contributions(p, r.weights);
  double deviation = 0.0;
  for (Eigen::Index i = 0; i < 30; ++i) {
    const double share = budgets(i) / budgets.sum();
    EXPECT_NEAR(c[static_cast<std::size_t>(i)], share, kContribution) << i;
    // Both sides come from the same weights, so this checks the reported arithmetic, hence a
    // tolerance far below kContribution.
    EXPECT_NEAR(r.riskContributions(i), c[static_cast<std::size_t>(i)], 1e-14);
    // The tiny share lies below kContribution, so this line is what demands that its asset stays
    // in the book.
    EXPECT_GT(r.weights(i), 0);
    deviation = std::max(deviation, std::abs(r.riskContributions(i) - share));
  }
  EXPECT_NEAR(r.weights.sum(), 1.0, 1e-14);
  // Exact equality needs the deviation taken from the reported contributions and not from c, whose
  // rounding may differ.
  EXPECT_EQ(r.maxBudgetDeviation, deviation);
  EXPECT_GT(r.iterations, 0);
  EXPECT_NEAR(r.volatility * r.volatility, r.objective, 1e-15);
}

TEST(RiskParity, EqualBudgetsOnRealDataGiveEqualContributions) {
  const PortfolioProblem p = kelvra::testing::dow_jones();
  const Result r = solve(p, Objective::risk_parity());
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  // The expected 1/30 holds only for a data set of thirty assets.
  for (const double c : contributions(p, r.weights))
    EXPECT_NEAR(c, 1.0 / 30, kContribution);
}

TEST(RiskParity, AHedgedPairHasNoAnswer) {
  // Σ = [1 −1; −1 1]: the equal book has no variance to share out, and f
  // falls without end along it.
  const PortfolioProblem p = two_assets(1.0, 1.0, -1.0);
  // In the closed form, r = 1 and ρ = −1 give u = 1, where the denominator 1 + ρu is 0.
  const Result r = solve(p, Objective::risk_parity());
  EXPECT_NE(r.status, Status::optimal);
  EXPECT_TRUE(r.weights.array().isNaN().all());
  EXPECT_NE(r.message.find("no variance"), std::string::npos) << r.message;
}

TEST(RiskParity, RefusesConstraintsAndBadBudgets) {
  // The words must appear in the message, so a refusal for another reason fails. Another exception
  // type is not caught here and fails the test as well.
  const auto expect_refusal = [](const PortfolioProblem& p, const Objective& o,
                                 const std::string& words) {
    try {
      solve(p, o);
      ADD_FAILURE() << "no refusal for " << words;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos)
          << e.what();
    }
  };
  const Objective equal = Objective::risk_parity();
  const std::string form = "convex form";
  // Each call starts from a fresh problem and adds one setting, so the refusal can only come from
  // that setting.
  expect_refusal(two_assets(0.2, 0.3, 0).setBounds(0, 0.5), equal, form);
  expect_refusal(two_assets(0.2, 0.3, 0).setBounds(-1, 1), equal, form);
  expect_refusal(two_assets(0.2, 0.3, 0).setBudget(0.5), equal, form);
  expect_refusal(two_assets(0.2, 0.3, 0).addGroup({"g", {"A"}, 0, 0.3}), equal,
                 form);
  expect_refusal(
      two_assets(0.2, 0.3, 0).setTurnover(Eigen::Vector2d(0.5, 0.5), 0.1),
      equal, form);
  expect_refusal(two_assets(0.2, 0.3, 0).setL2Penalty(0.1), equal, form);
  // An asset without variance has a zero row in Σ, so its contribution is 0 at any weight and no
  // positive budget can be met.
  expect_refusal(two_assets(0.0, 0.3, 0), equal, "variance above 0");
  const PortfolioProblem p = two_assets(0.2, 0.3, 0);
  expect_refusal(p, Objective::risk_parity(Eigen::Vector3d(1, 1, 1)),
                 "2 risk budgets");
  expect_refusal(p, Objective::risk_parity(Eigen::Vector2d(1, 0)),
                 "risk budget of B is 0");
  expect_refusal(p, Objective::risk_parity(Eigen::Vector2d(-1, 1)),
                 "risk budget of A");
  // NaN compares false with everything, so a check written as budget ≤ 0 would let it through.
  expect_refusal(p, Objective::risk_parity(Eigen::Vector2d(NAN, 1)),
                 "risk budget of A");
  // Upper bounds of 1 or more bind nothing on a long-only book of 1.
  EXPECT_EQ(solve(two_assets(0.2, 0.3, 0).setBounds(0, 2), equal).status,
            Status::optimal);
}

}  // namespace
