// Black–Litterman against closed forms written out here: the prior, one
// view (certain, or as uncertain as the prior), and the posterior's
// textbook form with Σ inverted explicitly.
#include <gtest/gtest.h>

#include <cmath>
#include <kelvra/portfolio/market_data/black_litterman.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvra::portfolio::black_litterman;
using kelvra::portfolio::BlackLittermanOptions;
using kelvra::portfolio::View;

// NaN plays two parts below: as a view's variance it asks for the default τ·pᵀΣp, while as a
// view's return it must be refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three assets, vols 0.15, 0.2, 0.3, correlations 0.3, 0.5, 0.2.
Eigen::Matrix3d sigma() {
  const Eigen::Vector3d vol(0.15, 0.2, 0.3);
  Eigen::Matrix3d rho;
  rho << 1, .3, .5, .3, 1, .2, .5, .2, 1;
  // Σij = vol i · ρij · vol j, so the first two assets have variances 0.0225 and 0.04 and
  // covariance 0.15 · 0.2 · 0.3 = 0.009.
  return vol.asDiagonal() * rho * vol.asDiagonal();
}

const Eigen::Vector3d kMarket(0.5, 0.3, 0.2);

TEST(BlackLitterman, NoViewsGiveThePrior) {
  const Eigen::Matrix3d s = sigma();
  const auto bl = black_litterman(s, kMarket, {}, {0.05, 3.0});
  for (int i = 0; i < 3; ++i) {
    double prior = 0;
    for (int j = 0; j < 3; ++j) prior += 3.0 * s(i, j) * kMarket(j);
    EXPECT_NEAR(bl.prior(i), prior, 1e-16);
    // Exact equality, not a tolerance: without views the posterior must be the prior itself, with
    // no rounding from an update step.
    EXPECT_EQ(bl.posterior(i), bl.prior(i));
  }
}

TEST(BlackLitterman, OneViewMeetsItsClosedForm) {
  // One view p, q, ω: μ = π + Σp (q − pᵀπ) / (pᵀΣp + ω/τ).
  const Eigen::Matrix3d s = sigma();
  const Eigen::Vector3d p(1, -1, 0);  // asset 0 beats asset 1 by q
  const double q = 0.04, tau = 0.05;
  const Eigen::Vector3d pi = 2.5 * s * kMarket;
  // Variance of the spread: 0.0225 + 0.04 − 2 · 0.009 = 0.0445.
  const double pSp = p.dot(s * p);
  struct Case {
    const char* name;
    double omega;  // NaN: τ·pᵀΣp, so that μ moves halfway to the view
  };
  // The certain view uses 1e-14 because a variance of 0 is refused. Its ω/τ of 2e-13 vanishes
  // beside pᵀΣp = 0.0445, so the posterior spread reaches q within 1e-12.
  for (const Case& c : {Case{"certain", 1e-14}, Case{"uncertain", 0.002},
                        Case{"as uncertain as the prior", kNaN}}) {
    SCOPED_TRACE(c.name);
    const auto bl =
        black_litterman(s, kMarket, {{"spread", p, q, c.omega}}, {tau, 2.5});
    const double omega = std::isnan(c.omega) ? tau * pSp : c.omega;
    EXPECT_NEAR(bl.viewVariances(0), omega, 1e-18);
    const Eigen::Vector3d mu =
        pi + s * p * ((q - p.dot(pi)) / (pSp + omega / tau));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(bl.posterior(i), mu(i), 1e-15);
    if (c.omega < 1e-12) {
      EXPECT_NEAR(p.dot(bl.posterior), q, 1e-12);
    }
    // The default ω makes ω/τ equal pᵀΣp, which doubles the denominator and halves the step. Here
    // pᵀπ = −0.001125, so the spread lands at (0.04 − 0.001125) / 2 = 0.0194375.
    if (std::isnan(c.omega)) {
      EXPECT_NEAR(p.dot(bl.posterior), (q + p.dot(pi)) / 2, 1e-15);
    }
  }
}

TEST(BlackLitterman, TwoViewsMatchTheFormWithSigmaInverted) {
  const Eigen::Matrix3d s = sigma();
  const double tau = 0.025;
  const std::vector<View> views{
      {"a", Eigen::Vector3d(0, 0, 1), 0.10, 0.001},
      {"b", Eigen::Vector3d(.5, .5, -1), -0.02, kNaN}};
  const auto bl = black_litterman(s, kMarket, views, {tau, 2.5});
  Eigen::Matrix<double, 2, 3> P;
  P.row(0) = views[0].portfolio.transpose();
  P.row(1) = views[1].portfolio.transpose();
  const Eigen::Vector2d Q(0.10, -0.02);
  // The second view leaves its variance as NaN, so its default is worked out here from its own row
  // of P.
  const Eigen::Vector2d omega(0.001,
                              tau * P.row(1).dot(s * P.row(1).transpose()));
  const Eigen::Matrix3d inverse = (tau * s).inverse();
  const Eigen::Matrix2d omegaInverse = omega.cwiseInverse().asDiagonal();
  const Eigen::Vector3d pi = 2.5 * s * kMarket;
  // Prior and views are averaged by their precisions. The tolerance is wider than in the one-view
  // test because the explicit inverses add rounding of their own.
  const Eigen::Vector3d mu =
      (inverse + P.transpose() * omegaInverse * P).inverse() *
      (inverse * pi + P.transpose() * omegaInverse * Q);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(bl.posterior(i), mu(i), 1e-12);
}

TEST(BlackLitterman, RefusesBadViewsAndOptions) {
  const Eigen::Matrix3d s = sigma();
  const Eigen::Vector3d p(1, 0, 0);
  // The market is a dynamic vector so that a case can hold the wrong number of weights.
  struct Case {
    const char* words;
    std::vector<View> views;
    BlackLittermanOptions options;
    Eigen::VectorXd market;
  };
  const Case cases[] = {
      {"all 0", {{"v", Eigen::Vector3d::Zero(), 0.1, kNaN}}, {}, kMarket},
      {"variance must be", {{"v", p, 0.1, 0.0}}, {}, kMarket},
      {"variance must be", {{"v", p, 0.1, -1e-3}}, {}, kMarket},
      {"2 weights for 3",
       {{"v", Eigen::Vector2d(1, 0), 0.1, kNaN}},
       {},
       kMarket},
      {"return is not finite", {{"v", p, kNaN, kNaN}}, {}, kMarket},
      {"tau", {}, {0.0, 2.5}, kMarket},
      {"risk aversion", {}, {0.05, -1}, kMarket},
      {"market weights hold 2", {}, {}, Eigen::Vector2d(0.5, 0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    try {
      black_litterman(s, c.market, c.views, c.options);
      // Reached only when nothing was thrown. The failure is recorded without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "no refusal";
    } catch (const std::invalid_argument& e) {
      // Matching the words ties the refusal to the intended input, since each case raises the same
      // exception type.
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
