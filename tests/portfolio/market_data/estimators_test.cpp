/*
 * Compares the return estimators with slow reference versions that spell out the same formulas in
 * plain loops. A seeded generator supplies returns in which rows are periods and columns are
 * assets. The reference functions build on each other: centred returns and a covariance with a
 * chosen divisor feed both shrinkage references. Results are compared within a tolerance relative
 * to the largest expected value, and exactly where the arithmetic leaves no room for rounding. The
 * last test gives one bad input at a time and checks how the message starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <kelvra/portfolio/market_data/estimators.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kelvra::portfolio;

// The estimators and the plain loops below add the same terms in other
// orders: agreement to a few hundred ulps of the values.
constexpr double kSumTolerance = 1e-12;

// Returns with different scales and a common factor, so that correlations
// are neither zero nor one and the shrinkage intensity is interior.
Eigen::MatrixXd fixture_returns(Eigen::Index periods, Eigen::Index assets,
                                unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd returns(periods, assets);
  for (Eigen::Index t = 0; t < periods; ++t) {
    // One draw shared by the whole row. It gives any two assets the correlation 0.36 / 1.36, about
    // 0.26, before sampling noise.
    const double market = normal(generator);
    for (Eigen::Index j = 0; j < assets; ++j) {
      // Volatility grows with the column, so the covariance is far from a multiple of the
      // identity, the target of one of the shrinkage estimators.
      const double scale = 0.01 * static_cast<double>(j + 1);
      returns(t, j) = 0.001 * static_cast<double>(j) +
                      scale * (0.6 * market + normal(generator));
    }
  }
  return returns;
}

// Σ·ij written out: two passes, the divisor given.
Eigen::MatrixXd plain_covariance(const Eigen::MatrixXd& r, double divisor) {
  // The divisor is the caller's choice: T − 1 for the sample covariance, T for the shrinkage
  // formulas. The means are finished before any deviation is taken, which keeps the sums accurate.
  const Eigen::Index periods = r.rows(), n = r.cols();
  std::vector<double> mean(static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index t = 0; t < periods; ++t)
      mean[static_cast<std::size_t>(j)] += r(t, j);
    mean[static_cast<std::size_t>(j)] /= static_cast<double>(periods);
  }
  Eigen::MatrixXd s(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) {
      double sum = 0.0;
      for (Eigen::Index t = 0; t < periods; ++t)
        sum += (r(t, i) - mean[static_cast<std::size_t>(i)]) *
               (r(t, j) - mean[static_cast<std::size_t>(j)]);
      s(i, j) = sum / divisor;
    }
  }
  return s;
}

Eigen::MatrixXd centred(const Eigen::MatrixXd& r) {
  // Returning a MatrixXd evaluates the difference here, while the temporary row of means still
  // exists.
  return r.rowwise() - r.colwise().mean();
}

void expect_matrix_near(const Eigen::MatrixXd& actual,
                        const Eigen::MatrixXd& expected, double tolerance) {
  // A failed assertion leaves this helper only; the calling test goes on.
  ASSERT_EQ(actual.rows(), expected.rows());
  ASSERT_EQ(actual.cols(), expected.cols());
  // The allowed error is a share of the largest expected entry, so small entries are not held to
  // their own size. If all expected entries are zero, the values must match exactly.
  const double scale = expected.cwiseAbs().maxCoeff();
  for (Eigen::Index i = 0; i < expected.rows(); ++i)
    for (Eigen::Index j = 0; j < expected.cols(); ++j)
      EXPECT_NEAR(actual(i, j), expected(i, j), tolerance * scale)
          << "at (" << i << ", " << j << ")";
}

TEST(Means, ArithmeticAndGeometricOfHandWorkedReturns) {
  Eigen::MatrixXd returns(3, 2);
  returns << 0.10, -0.02,  //
      -0.05, 0.04,         //
      0.20, 0.01;
  const Eigen::VectorXd arithmetic = arithmetic_mean(returns);
  // 0.10 − 0.05 + 0.20 = 0.25 over three rows, about 0.0833.
  EXPECT_NEAR(arithmetic(0), 0.25 / 3.0, 1e-15);
  EXPECT_NEAR(arithmetic(1), 0.03 / 3.0, 1e-15);
  const Eigen::VectorXd geometric = geometric_mean(returns);
  // The growth factors multiply to 1.254, whose cube root gives about 0.0784, below the arithmetic
  // mean as it must be for unequal returns.
  EXPECT_NEAR(geometric(0), std::cbrt(1.10 * 0.95 * 1.20) - 1.0, 1e-15);
  EXPECT_NEAR(geometric(1), std::cbrt(0.98 * 1.04 * 1.01) - 1.0, 1e-15);
}

TEST(SampleCovariance, EqualsThePlainTwoPassSum) {
  const Eigen::MatrixXd returns = fixture_returns(50, 7, 1);
  const Eigen::MatrixXd sigma = sample_covariance(returns);
  // 50 rows, so the divisor is 49.
  expect_matrix_near(sigma, plain_covariance(returns, 49.0), kSumTolerance);
  EXPECT_EQ(sigma, sigma.transpose());
}

TEST(SampleCovariance, IsUnmovedByALargeCommonOffset) {
  // A one-pass formula (Σr² − T·r̄²) loses every digit here.
  const Eigen::MatrixXd returns = fixture_returns(30, 3, 2);
  // Adding 1e6 rounds each return to a multiple of about 1.2e-10. That error is in the input
  // before the estimator runs, so the comparison allows 1e-6 and not kSumTolerance.
  const Eigen::MatrixXd shifted = returns.array() + 1e6;
  expect_matrix_near(sample_covariance(shifted), sample_covariance(returns),
                     1e-6);
}

// The exponential weights written out: (1 − α)^age / Σ, α = 2/(span + 1).
std::vector<double> plain_weights(Eigen::Index periods, double span) {
  // A span of 9 gives α = 0.2, so the last row starts with weight 1, the row before it 0.8, and
  // the one before that 0.64.
  const double alpha = 2.0 / (span + 1.0);
  std::vector<double> w;
  double total = 0.0;
  for (Eigen::Index t = 0; t < periods; ++t) {
    // Age counts back from the last row, so rows must run from oldest to newest.
    w.push_back(std::pow(1.0 - alpha, static_cast<double>(periods - 1 - t)));
    total += w.back();
  }
  // The geometric series is cut off after T terms; dividing by its sum makes the weights add up to
  // 1.
  for (double& weight : w) weight /= total;
  return w;
}

TEST(Ewma, MeanAndCovarianceEqualTheWeightedSumsAroundTheWeightedMean) {
  const Eigen::MatrixXd r = fixture_returns(40, 4, 3);
  const double span = 9.0;
  const std::vector<double> w = plain_weights(r.rows(), span);
  Eigen::VectorXd m = Eigen::VectorXd::Zero(r.cols());
  for (Eigen::Index t = 0; t < r.rows(); ++t)
    m += w[static_cast<std::size_t>(t)] * r.row(t).transpose();
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(r.cols(), r.cols());
  for (Eigen::Index t = 0; t < r.rows(); ++t) {
    // Deviations are taken from the weighted mean, which is why m has to be complete before this
    // loop starts.
    const Eigen::VectorXd d = r.row(t).transpose() - m;
    // The weights already add up to 1, so no divisor and no small-sample correction follows.
    cov += w[static_cast<std::size_t>(t)] * d * d.transpose();
  }
  const Eigen::VectorXd mean = ewma_mean(r, span);
  for (Eigen::Index j = 0; j < r.cols(); ++j)
    EXPECT_NEAR(mean(j), m(j), kSumTolerance * m.cwiseAbs().maxCoeff());
  expect_matrix_near(ewma_covariance(r, span), cov, kSumTolerance);
}

TEST(Ewma, SpanOneWeighsTheLastRowOnly) {
  const Eigen::MatrixXd r = fixture_returns(10, 3, 4);
  // Span 1 gives α = 1, so each older row has weight 0 and the last one weight 1. The mean is that
  // row itself and its deviation is zero, hence the exact comparisons.
  EXPECT_EQ(ewma_mean(r, 1.0), r.row(9).transpose());
  EXPECT_EQ(ewma_covariance(r, 1.0), Eigen::MatrixXd::Zero(3, 3));
}

// Ledoit & Wolf (2004), well-conditioned estimator, written out term by
// term: S with divisor T, m = tr(S)/n, d² = ‖S − mI‖², b̄² = (1/T²) Σₜ
// ‖xₜxₜᵀ − S‖², b² = min(b̄², d²), ‖A‖² = Σᵢⱼ aᵢⱼ²/n.
double plain_identity_intensity(const Eigen::MatrixXd& r) {
  const Eigen::Index periods = r.rows(), n = r.cols();
  const Eigen::MatrixXd x = centred(r);
  // The divisor is T and not T − 1; the other one would change d², b̄² and therefore the
  // intensity.
  const Eigen::MatrixXd s = plain_covariance(r, static_cast<double>(periods));
  double m = 0.0;
  // The average variance, which scales the identity to the level of S.
  for (Eigen::Index i = 0; i < n; ++i) m += s(i, i) / static_cast<double>(n);
  double d2 = 0.0;
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      d2 += std::pow(s(i, j) - (i == j ? m : 0.0), 2) / static_cast<double>(n);
  double b2bar = 0.0;
  for (Eigen::Index t = 0; t < periods; ++t)
    for (Eigen::Index i = 0; i < n; ++i)
      for (Eigen::Index j = 0; j < n; ++j)
        b2bar +=
            std::pow(x(t, i) * x(t, j) - s(i, j), 2) / static_cast<double>(n);
  b2bar /= static_cast<double>(periods * periods);
  // d² would be 0 if S were already a multiple of the identity, as with a single asset. The cases
  // have three or more assets of different scales, so the quotient is defined. The minimum keeps
  // it at 1 or below.
  return std::min(b2bar, d2) / d2;
}

TEST(LedoitWolfIdentity, EqualsThePublishedClosedForm) {
  // The 12x20 case has fewer periods than assets, so S itself is singular there.
  for (const auto& [periods, assets] :
       {std::pair{60, 5}, std::pair{12, 20}, std::pair{300, 3}}) {
    SCOPED_TRACE(std::to_string(periods) + "x" + std::to_string(assets));
    const Eigen::MatrixXd r = fixture_returns(periods, assets, 5);
    const double delta = plain_identity_intensity(r);
    const Eigen::MatrixXd s = plain_covariance(r, periods);
    const double m = s.trace() / assets;
    const Eigen::MatrixXd expected =
        delta * m * Eigen::MatrixXd::Identity(assets, assets) +
        (1.0 - delta) * s;
    const Shrinkage shrunk = ledoit_wolf_identity(r);
    EXPECT_NEAR(shrunk.intensity, delta, 1e-10);
    // Strictly between 0 and 1, so both parts of the mixture count in the comparison of the
    // matrices.
    EXPECT_GT(shrunk.intensity, 0.0);
    EXPECT_LT(shrunk.intensity, 1.0);
    expect_matrix_near(shrunk.covariance, expected, 1e-10);
  }
}

// Ledoit & Wolf (2004), constant-correlation target, written out term by
// term as the paper states π̂, ρ̂ and γ̂.
Shrinkage plain_constant_correlation(const Eigen::MatrixXd& r) {
  const Eigen::Index periods = r.rows(), n = r.cols();
  const double tt = static_cast<double>(periods);
  const Eigen::MatrixXd x = centred(r);
  const Eigen::MatrixXd s = plain_covariance(r, tt);
  // The mean runs over the n(n − 1) ordered pairs, each correlation counted twice. One asset has
  // no pair, which would give 0/0, so that case has a test of its own.
  double rbar = 0.0;
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      if (i != j) rbar += s(i, j) / std::sqrt(s(i, i) * s(j, j));
  rbar /= static_cast<double>(n * (n - 1));
  // The target keeps the variances of S and replaces each correlation by the mean one.
  Eigen::MatrixXd f(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      f(i, j) = i == j ? s(i, i) : rbar * std::sqrt(s(i, i) * s(j, j));

  // How much the products of two centred columns scatter around s(i, j), averaged over the
  // periods: a measure of the noise in that entry of S.
  auto pi_ij = [&](Eigen::Index i, Eigen::Index j) {
    double sum = 0.0;
    for (Eigen::Index t = 0; t < periods; ++t)
      sum += std::pow(x(t, i) * x(t, j) - s(i, j), 2);
    return sum / tt;
  };
  // How the noise of the variance s(k, k) moves together with that of s(i, j). It is needed
  // because the target is estimated from the same returns as S.
  auto theta = [&](Eigen::Index k, Eigen::Index i, Eigen::Index j) {
    double sum = 0.0;  // θ̂_kk,ij
    for (Eigen::Index t = 0; t < periods; ++t)
      sum += (x(t, k) * x(t, k) - s(k, k)) * (x(t, i) * x(t, j) - s(i, j));
    return sum / tt;
  };
  double pi = 0.0, rho = 0.0, gamma = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    // On the diagonal the target equals S, so this term repeats the one in pi and cancels in pi −
    // rho.
    rho += pi_ij(i, i);
    for (Eigen::Index j = 0; j < n; ++j) {
      pi += pi_ij(i, j);
      gamma += std::pow(f(i, j) - s(i, j), 2);
      // The diagonal part of rho is already added above; the formula below holds for pairs of
      // different assets.
      if (i == j) continue;
      rho += rbar / 2.0 *
             (std::sqrt(s(j, j) / s(i, i)) * theta(i, i, j) +
              std::sqrt(s(i, i) / s(j, j)) * theta(j, i, j));
    }
  }
  const double kappa = (pi - rho) / gamma;
  // The quotient is not bound to [0, 1], so it is clipped. With two assets the mean correlation is
  // the only one: the target matches S up to rounding, gamma is close to zero and the quotient
  // becomes huge.
  const double delta = std::max(0.0, std::min(1.0, kappa / tt));
  return {delta * f + (1.0 - delta) * s, delta};
}

TEST(LedoitWolfConstantCorrelation, EqualsThePublishedClosedForm) {
  for (const auto& [periods, assets] :
       {std::pair{60, 5}, std::pair{15, 12}, std::pair{200, 2}}) {
    SCOPED_TRACE(std::to_string(periods) + "x" + std::to_string(assets));
    const Eigen::MatrixXd r = fixture_returns(periods, assets, 6);
    const Shrinkage expected = plain_constant_correlation(r);
    const Shrinkage shrunk = ledoit_wolf_constant_correlation(r);
    EXPECT_NEAR(shrunk.intensity, expected.intensity, 1e-10);
    // There is no upper check, since the intensity may reach 1: the generator gives all pairs the
    // same true correlation, which is what the target assumes.
    EXPECT_GT(shrunk.intensity, 0.0);
    expect_matrix_near(shrunk.covariance, expected.covariance, 1e-10);
  }
}

TEST(LedoitWolfConstantCorrelation, OneAssetIsItsOwnTarget) {
  const Eigen::MatrixXd r = fixture_returns(20, 1, 7);
  const Shrinkage shrunk = ledoit_wolf_constant_correlation(r);
  // With no pair of assets the target is S itself, so there is nothing to shrink and 0 is expected
  // exactly.
  EXPECT_EQ(shrunk.intensity, 0.0);
  // The divisor is the 20 periods, not 19, as in the larger cases.
  EXPECT_NEAR(shrunk.covariance(0, 0), plain_covariance(r, 20.0)(0, 0), 1e-15);
}

TEST(Estimators, RejectWhatTheyCannotEstimateFrom) {
  const Eigen::MatrixXd good = fixture_returns(5, 2, 8);
  Eigen::MatrixXd missing = good;
  missing(2, 1) = std::numeric_limits<double>::quiet_NaN();
  Eigen::MatrixXd ruin = good;
  // A return of −1 makes the growth factor 0, which wipes out the whole product. The message
  // counts rows and columns from 0, as the matrix does.
  ruin(3, 0) = -1.0;
  Eigen::MatrixXd flat = good;
  // A column that does not change has no variance, and a correlation divides by the root of it.
  flat.col(1).setConstant(0.01);
  const struct Case {
    const char* name;
    // The lambdas capture the matrices above by reference; these live until the test ends, so the
    // calls in the loop are valid.
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"missing value", [&] { sample_covariance(missing); },
       "sample_covariance: the returns hold a value that is not finite"},
      {"one row", [&] { sample_covariance(good.topRows(1)); },
       "sample_covariance: the returns are 1x2, expected at least 2 rows"},
      {"no rows", [&] { arithmetic_mean(Eigen::MatrixXd(0, 3)); },
       "arithmetic_mean: the returns are 0x3"},
      {"span below 1", [&] { ewma_mean(good, 0.5); },
       "ewma_mean: span 0.500000 must be finite and at least 1"},
      {"span NaN",
       [&] { ewma_covariance(good, std::numeric_limits<double>::quiet_NaN()); },
       "ewma_covariance: span nan"},
      {"total loss", [&] { geometric_mean(ruin); },
       "geometric_mean: return -1.000000 at row 3, column 0 is not above -1"},
      {"constant asset", [&] { ledoit_wolf_constant_correlation(flat); },
       "ledoit_wolf_constant_correlation: asset 1 has zero variance"},
      {"LW missing value", [&] { ledoit_wolf_identity(missing); },
       "ledoit_wolf_identity: the returns hold a value"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::invalid_argument& error) {
      // Only the beginning has to match, so each expected text needs to run just far enough to
      // name the function and the fault.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
          << c.name << ": " << error.what();
    }
  }
}

}  // namespace
