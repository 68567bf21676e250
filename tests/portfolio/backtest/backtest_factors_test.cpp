// A backtest whose Σ is each window's k-factor model, or one model given
// whole: every rebalance's target against the dense solve of the model (the
// estimated one worked here from the window's sample covariance by Eigen's
// eigen-decomposition), and the refusals.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/backtest/backtest.hpp>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace pf = kelvra::portfolio;

// Both solves stop at the engine's tolerances, about 1e-8 in the weights.
constexpr double kSolveTolerance = 1e-6;
// The default covariance, the loops and every matrix below take their size from this. The
// fixed-size `b <<` list further down has six entries and must change with it.
constexpr Eigen::Index kAssets = 6;
constexpr int kWindow = 30;
constexpr Eigen::Index kFactors = 2;

// Seeded prices of kAssets assets driven by two factors, rows labelled 1…T.
pf::Table seeded_prices(Eigen::Index rows) {
  // A fixed seed makes the prices the same on every run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(31);
  std::normal_distribution<double> normal(0.0, 1.0);
  pf::Table prices;
  for (Eigen::Index j = 0; j < kAssets; ++j)
    prices.columns.push_back("P" + std::to_string(j));
  prices.values.resize(rows, kAssets);
  Eigen::RowVectorXd level = Eigen::RowVectorXd::Constant(kAssets, 100.0);
  for (Eigen::Index t = 0; t < rows; ++t) {
    // The two shared draws are made once per row, before any asset's own noise. Draw `a` moves all
    // assets the same way, while `b` is added for odd j and subtracted for even j, which gives the
    // window two common directions for k = 2 to find.
    const double a = normal(rng), b = normal(rng);
    for (Eigen::Index j = 0; j < kAssets; ++j)
      level(j) *= 1.0 + 0.0006 * (1 + j % 3) + 0.01 * (a + (j % 2 ? b : -b)) +
                  0.004 * normal(rng);
    // The level is stored after its move, so row 0 is already one step away from 100.
    prices.values.row(t) = level;
  }
  return prices;
}

// The window's μ and Σ = BBᵀ + D by the definitions, annualised by 252.
pf::PortfolioProblem reference_problem(const Eigen::MatrixXd& r,
                                       const std::vector<std::string>& names) {
  const double n = 252;
  const Eigen::RowVectorXd mean = r.colwise().mean();
  const Eigen::MatrixXd centred = r.rowwise() - mean;
  // Divides by rows − 1, the unbiased sample covariance, so 29 for a window of 30.
  const Eigen::MatrixXd s =
      centred.transpose() * centred / static_cast<double>(r.rows() - 1);
  // Eigen returns the eigenvalues in increasing order, so the largest are read from the end: with
  // six assets and two factors, columns 5 and then 4. An eigenvector's sign is arbitrary, but it
  // cancels in BBᵀ.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(s);
  Eigen::MatrixXd b(kAssets, kFactors);
  for (Eigen::Index c = 0; c < kFactors; ++c)
    b.col(c) = eig.eigenvectors().col(kAssets - 1 - c) *
               std::sqrt(eig.eigenvalues()(kAssets - 1 - c));
  // What the factors leave of each asset's variance. The floor, a fraction of the smallest sample
  // variance, keeps D positive when the factors explain nearly everything; where it does not bind,
  // the model's diagonal equals that of the sample covariance.
  const Eigen::VectorXd d =
      (s.diagonal() - b.rowwise().squaredNorm())
          .cwiseMax(pf::kSpecificVarianceFloor * s.diagonal().minCoeff());
  const Eigen::MatrixXd sigma =
      n * (b * b.transpose() + Eigen::MatrixXd(d.asDiagonal()));
  pf::PortfolioProblem problem(names, n * mean.transpose(), sigma);
  // Must match the bounds on the plan's constraints in the test that calls this, or the two optima
  // part wherever a bound binds.
  problem.setBounds(0.0, 0.4);
  return problem;
}

TEST(BacktestFactors, EachTargetSolvesItsWindowsFactorModel) {
  const pf::Table prices = seeded_prices(100);
  // Only the names and bounds matter here. The expected weights come from each window's own μ and
  // Σ, so the zero mean and identity are placeholders.
  pf::PortfolioProblem constraints(prices.columns,
                                   Eigen::VectorXd::Zero(kAssets),
                                   Eigen::MatrixXd::Identity(kAssets, kAssets));
  constraints.setBounds(0.0, 0.4);
  pf::BacktestPlan plan(constraints, pf::Objective::utility(5));
  plan.window = kWindow;
  plan.rebalance = pf::Schedule::every(20);
  plan.factors = static_cast<int>(kFactors);
  const pf::BacktestResult result = pf::run_backtest(prices, plan);
  // Keeps the loop below from passing without having compared anything.
  ASSERT_GE(result.rebalances.size(), 3u);
  // Row t − 1 of the returns holds r_t = P_t / P_{t−1} − 1.
  const Eigen::MatrixXd returns = (prices.values.bottomRows(99).array() /
                                       prices.values.topRows(99).array() -
                                   1.0)
                                      .matrix();
  for (const pf::Rebalance& k : result.rebalances) {
    SCOPED_TRACE(k.row);
    ASSERT_EQ(k.status, pf::Status::optimal) << k.message;
    // The window is the kWindow returns ending at the rebalance row, that row's own return
    // included. For t = 30 it is return rows 0 to 29, built from price rows 0 to 30.
    const auto t = static_cast<Eigen::Index>(k.row);
    const pf::Result expected =
        pf::solve(reference_problem(returns.middleRows(t - kWindow, kWindow),
                                    prices.columns),
                  pf::Objective::utility(5));
    ASSERT_EQ(expected.status, pf::Status::optimal) << expected.message;
    EXPECT_LT((k.weights - expected.weights).cwiseAbs().maxCoeff(),
              kSolveTolerance);
  }
}

// A model given whole: Σ the same at every date, μ the window's mean.
TEST(BacktestFactors, AGivenModelIsEachRebalancesSigma) {
  const pf::Table prices = seeded_prices(90);
  Eigen::MatrixXd b(kAssets, 1);
  b << 0.2, 0.1, -0.1, 0.3, 0.15, 0.05;
  // One factor of variance 0.5, with specific terms 0.02, 0.03, … 0.07. The mixed signs in B give
  // BFBᵀ negative entries too, such as 0.2 · 0.5 · −0.1 = −0.01 for assets 0 and 2.
  const pf::FactorModel model(b, Eigen::MatrixXd::Constant(1, 1, 0.5),
                              Eigen::VectorXd::LinSpaced(kAssets, 0.02, 0.07));
  pf::PortfolioProblem constraints(prices.columns,
                                   Eigen::VectorXd::Zero(kAssets),
                                   Eigen::MatrixXd::Identity(kAssets, kAssets));
  constraints.setBounds(0.0, 0.5);
  pf::BacktestPlan plan(constraints, pf::Objective::utility(3));
  plan.window = kWindow;
  plan.rebalance = pf::Schedule::every(25);
  // `factors` stays unset, since a plan that sets both is refused, as the last test checks.
  plan.factorModel = model;
  const pf::BacktestResult result = pf::run_backtest(prices, plan);
  ASSERT_GE(result.rebalances.size(), 2u);
  const Eigen::MatrixXd returns = (prices.values.bottomRows(89).array() /
                                       prices.values.topRows(89).array() -
                                   1.0)
                                      .matrix();
  for (const pf::Rebalance& k : result.rebalances) {
    SCOPED_TRACE(k.row);
    ASSERT_EQ(k.status, pf::Status::optimal) << k.message;
    // Only μ is annualised here. The given model enters the reference unscaled, so its numbers are
    // read as already annual.
    const Eigen::VectorXd mu =
        252.0 *
        returns.middleRows(static_cast<Eigen::Index>(k.row) - kWindow, kWindow)
            .colwise()
            .mean()
            .transpose();
    pf::PortfolioProblem dense(prices.columns, mu, model.dense());
    dense.setBounds(0.0, 0.5);
    const pf::Result expected = pf::solve(dense, pf::Objective::utility(3));
    ASSERT_EQ(expected.status, pf::Status::optimal) << expected.message;
    EXPECT_LT((k.weights - expected.weights).cwiseAbs().maxCoeff(),
              kSolveTolerance);
  }
}

// EXPECT_THROW checks the exception's type and not its message, so each plan should break one rule
// only; otherwise a case could pass for the wrong reason.
TEST(BacktestFactors, RefusesWhatAWindowCannotEstimate) {
  const pf::Table prices = seeded_prices(60);
  const pf::PortfolioProblem constraints(
      prices.columns, Eigen::VectorXd::Zero(kAssets),
      Eigen::MatrixXd::Identity(kAssets, kAssets));
  pf::BacktestPlan tooMany(constraints, pf::Objective::min_variance());
  tooMany.window = 20;
  // As many factors as assets is refused, even though the window of 20 is longer than 6.
  tooMany.factors = static_cast<int>(kAssets);
  EXPECT_THROW(pf::run_backtest(prices, tooMany), std::invalid_argument);
  pf::BacktestPlan shrunk(constraints, pf::Objective::min_variance());
  shrunk.window = 20;
  shrunk.factors = 1;
  // The factor model is built from the plain sample covariance, so asking for a shrunk one as well
  // is refused.
  shrunk.estimation.covariance = pf::CovarianceEstimator::ledoit_wolf;
  EXPECT_THROW(pf::run_backtest(prices, shrunk), std::invalid_argument);
  pf::BacktestPlan both(constraints, pf::Objective::min_variance());
  both.window = 20;
  both.factors = 1;
  // A model with no factors but the right number of assets, so the clash with `factors` is what
  // gets refused.
  both.factorModel.emplace(Eigen::MatrixXd(kAssets, 0), Eigen::MatrixXd(0, 0),
                           Eigen::VectorXd::Ones(kAssets));
  EXPECT_THROW(pf::run_backtest(prices, both), std::invalid_argument);
  pf::BacktestPlan otherSize(constraints, pf::Objective::min_variance());
  otherSize.window = 20;
  // Describes three assets against six price columns, with `factors` left unset so that the size
  // is the only mismatch.
  otherSize.factorModel.emplace(Eigen::MatrixXd(3, 0), Eigen::MatrixXd(0, 0),
                                Eigen::VectorXd::Ones(3));
  EXPECT_THROW(pf::run_backtest(prices, otherSize), std::invalid_argument);
}

}  // namespace
