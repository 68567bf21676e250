// FactorModel: the checks it makes (as PortfolioProblem makes them on Σ),
// Σx, xᵀΣx and the variances against Σ formed here, and a problem stated
// with one.
#include <gtest/gtest.h>

#include <functional>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::portfolio::FactorModel;
using kelvra::portfolio::PortfolioProblem;

// The three arguments of FactorModel, kept apart so that a case can spoil one before the model is
// built; Σ is BFBᵀ with D added to the diagonal.
struct Parts {
  MatrixXd B;
  MatrixXd F;
  VectorXd D;
};

Parts seeded_parts(Eigen::Index n, Eigen::Index k, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Parts p;
  // One generator feeds B, then the root of F, then D, so reordering these steps or changing n or
  // k shifts the numbers that follow.
  p.B = MatrixXd::NullaryExpr(n, k, [&] { return 0.3 * normal(rng); });
  const MatrixXd root =
      MatrixXd::NullaryExpr(k, k, [&] { return normal(rng); });
  // Positive semi-definite by construction. At k = 0 the product is 0x0, so the division by zero
  // touches no entry.
  p.F = root * root.transpose() / static_cast<double>(k);
  p.D = VectorXd::NullaryExpr(
      n, [&] { return 0.01 + 0.001 * normal(rng) * normal(rng); });
  return p;
}

// Catches std::invalid_argument alone; another type escapes and fails the test. The text returned
// when nothing is thrown matches no expected message, so a missing check fails the search too.
std::string thrown_by(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(FactorModel, RefusesMalformedPartsNamingTheCheck) {
  const Parts good = seeded_parts(5, 2, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(Parts&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no assets",
       [](Parts& p) {
         // Keeps two columns so that the 2x2 F still fits and the lack of assets is the one fault.
         p.B.resize(0, 2);
         p.D.resize(0);
       },
       "no assets"},
      {"F of another size", [](Parts& p) { p.F = MatrixXd::Identity(3, 3); },
       "the factor covariance is 3x3, expected 2x2"},
      {"D of another size", [](Parts& p) { p.D.resize(4); },
       "4 specific variances for 5 assets"},
      {"NaN loading", [nan](Parts& p) { p.B(3, 1) = nan; },
       "loadings(3, 1) is nan"},
      {"infinite F",
       [](Parts& p) { p.F(0, 0) = std::numeric_limits<double>::infinity(); },
       "factor covariance(0, 0) is inf"},
      {"negative specific variance", [](Parts& p) { p.D[2] = -1e-4; },
       "specific variance 2 is -0.0001, expected a value >= 0"},
      {"asymmetric F", [](Parts& p) { p.F(0, 1) += 0.1; },
       "the factor covariance is not symmetric"},
      {"indefinite F",
       [](Parts& p) {
         p.F << 1.0, 2.0, 2.0, 1.0;  // eigenvalues 3 and −1
       },
       "not positive semi-definite: smallest eigenvalue -1"},
  };
  for (const Case& c : cases) {
    // A fresh copy, so one case's damage does not reach the next.
    Parts p = good;
    c.spoil(p);
    // The second construction, in the streamed text, runs just on failure, to show what was thrown
    // instead.
    EXPECT_NE(thrown_by([&] { FactorModel(p.B, p.F, p.D); }).find(c.message),
              std::string::npos)
        << c.what << ": " << thrown_by([&] { FactorModel(p.B, p.F, p.D); });
  }
}

TEST(FactorModel, AcceptsTheEdgesOfItsChecks) {
  // k = 0 (a diagonal Σ), a singular F, zero specific variances, k > n.
  EXPECT_NO_THROW(
      FactorModel(MatrixXd(4, 0), MatrixXd(0, 0), VectorXd::Ones(4)));
  MatrixXd singular(2, 2);
  // Eigenvalues 2 and 0: the semi-definite check has to let zero through.
  singular << 1.0, 1.0, 1.0, 1.0;
  EXPECT_NO_THROW(
      FactorModel(MatrixXd::Ones(3, 2), singular, VectorXd::Zero(3)));
  const Parts wide = seeded_parts(3, 6, 2);
  EXPECT_NO_THROW(FactorModel(wide.B, wide.F, wide.D));
}

TEST(FactorModel, AppliesSigmaAsTheDenseMatrixDoes) {
  // 12 factors exceed the 9 assets, and 0 leaves Σ as D alone, since Eigen's product over an empty
  // inner dimension is a zero matrix.
  for (const Eigen::Index k : {0, 1, 4, 12}) {
    const Parts p = seeded_parts(9, k, 3 + static_cast<unsigned>(k));
    const FactorModel model(p.B, p.F, p.D);
    MatrixXd sigma = p.B * p.F * p.B.transpose();
    sigma.diagonal() += p.D;
    // Steps of 0.1 through zero, so long and short positions both enter the products.
    const VectorXd x = VectorXd::LinSpaced(9, -0.3, 0.5);
    EXPECT_LE((model.times(x) - sigma * x).cwiseAbs().maxCoeff(), 1e-14) << k;
    EXPECT_NEAR(model.variance(x), x.dot(sigma * x), 1e-14) << k;
    EXPECT_LE((model.variances() - sigma.diagonal()).cwiseAbs().maxCoeff(),
              1e-14);
    EXPECT_LE((model.dense() - sigma).cwiseAbs().maxCoeff(), 1e-14);
    // Exact, unlike the checks above: the two triangles must agree to the last bit.
    EXPECT_EQ(model.dense(), model.dense().transpose());
    EXPECT_EQ(model.assets(), 9);
    EXPECT_EQ(model.factors(), k);
  }
}

TEST(FactorModel, StatesAProblemWithoutADenseSigma) {
  const Parts p = seeded_parts(3, 2, 4);
  const FactorModel model(p.B, p.F, p.D);
  const PortfolioProblem problem({"A", "B", "C"}, VectorXd::Constant(3, 0.05),
                                 model);
  ASSERT_NE(problem.factorModel(), nullptr);
  // With a factor model sigma() throws, so code that takes either kind of problem must ask
  // factorModel() first, or use covarianceTimes, variance and assetVariances, which answer for
  // both.
  EXPECT_THROW(problem.sigma(), std::logic_error);
  const VectorXd x(VectorXd::LinSpaced(3, 0.2, 0.5));
  EXPECT_LE((problem.covarianceTimes(x) - model.dense() * x).norm(), 1e-15);
  EXPECT_NEAR(problem.variance(x), x.dot(model.dense() * x), 1e-15);
  EXPECT_LE((problem.assetVariances() - model.dense().diagonal()).norm(),
            1e-15);
  // The names and μ are checked as for a dense Σ.
  EXPECT_NE(thrown_by([&] {
              // Names and μ agree at 2 entries, so the model's 3 assets are the one mismatch.
              PortfolioProblem({"A", "B"}, VectorXd::Zero(2), model);
            }).find("the factor model has 3 assets for 2 names"),
            std::string::npos);
  EXPECT_NE(thrown_by([&] {
              // All sizes agree at 3 here, which leaves the repeated A as the fault.
              PortfolioProblem({"A", "A", "C"}, VectorXd::Zero(3), model);
            }).find("named twice"),
            std::string::npos);
  // The same Σ handed over as a matrix stays a dense problem: no factor model is reported for it.
  const PortfolioProblem dense({"A", "B", "C"}, VectorXd::Zero(3),
                               model.dense());
  EXPECT_EQ(dense.factorModel(), nullptr);
}

}  // namespace
