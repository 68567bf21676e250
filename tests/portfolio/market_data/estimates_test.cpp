/*
 * Tests the way from a table of returns to annualised means and covariances, and on to files and
 * back. A four-row table with one gap gives numbers that can be worked by hand; a set of 300
 * assets is written and read again; and a shipped sample is estimated anew from its prices. The
 * mean vector, the covariance matrix and the names belong together, so several tests give them
 * sizes that disagree and expect a refusal, both when reading and when writing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <kelvra/utilities.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/temporary_folder.hpp"

namespace {

using namespace kelvra::portfolio;

// Marks a missing return in a table. NaN is unequal to itself, so results that may be NaN are
// tested with isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Hand-worked means and covariances of a few returns: a few roundings.
constexpr double kHandTolerance = 1e-15;

// Three complete rows and one with a missing return.
Table returns_with_a_gap() {
  Table table;
  table.columns = {"A", "B"};
  table.values.resize(4, 2);
  // The row with the gap holds 1.0 for B, far from the other returns. Were that value kept, the
  // mean of B would be 0.25 instead of 0, so the test notices a row that is only partly dropped.
  table.values << 0.01, 0.02,  //
      0.03, -0.02,             //
      kNaN, 1.0,               //
      0.02, 0.00;
  return table;
}

TEST(Estimate, DropsIncompleteRowsAndAnnualisesAsAsked) {
  // Complete rows: means (0.02, 0); deviations (−0.01, 0.01, 0) and
  // (0.02, −0.02, 0), so variances 1e-4 and 4e-4, covariance −2e-4.
  const double n = 252.0;
  // With 252 periods the mean of A becomes 0.02 · 252 = 5.04 and its variance 1e-4 · 252 = 0.0252.
  // The variances use the divisor 3 − 1 = 2: (1e-4 + 1e-4) / 2 = 1e-4.
  const Estimates e = estimate(returns_with_a_gap(), n);
  EXPECT_EQ(e.names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(e.periods, 3u);
  EXPECT_EQ(e.droppedRows, 1u);
  // The default covariance is not shrunk. NaN tells that apart from a shrinkage estimator that
  // arrived at 0.
  EXPECT_TRUE(std::isnan(e.shrinkage));
  // Annualising multiplies the rounding error as well, so the tolerance grows with n.
  EXPECT_NEAR(e.mu(0), 0.02 * n, kHandTolerance * n);
  EXPECT_NEAR(e.mu(1), 0.0, kHandTolerance * n);
  EXPECT_NEAR(e.sigma(0, 0), 1e-4 * n, kHandTolerance * n);
  EXPECT_NEAR(e.sigma(1, 1), 4e-4 * n, kHandTolerance * n);
  EXPECT_NEAR(e.sigma(0, 1), -2e-4 * n, kHandTolerance * n);
  EXPECT_EQ(e.sigma(1, 0), e.sigma(0, 1));
}

TEST(Estimate, CompoundsTheGeometricMean) {
  EstimateOptions options;
  options.mean = MeanEstimator::geometric;
  const Estimates e = estimate(returns_with_a_gap(), 12.0, options);
  // The three complete rows grow by 1.01 · 1.03 · 1.02 = 1.061106, and twelve periods are four
  // times as many: 1.061106⁴ − 1 is about 0.2678. Multiplying g by 12 would give about 0.2396.
  const double g = std::cbrt(1.01 * 1.03 * 1.02) - 1.0;
  EXPECT_NEAR(e.mu(0), std::pow(1.0 + g, 12.0) - 1.0, 1e-14);
}

TEST(Estimate, ReportsTheShrinkageIntensityOfTheShrinkageEstimators) {
  for (const CovarianceEstimator kind :
       {CovarianceEstimator::ledoit_wolf,
        CovarianceEstimator::constant_correlation}) {
    EstimateOptions options;
    options.covariance = kind;
    const Estimates e = estimate(returns_with_a_gap(), 1.0, options);
    // The ends are allowed, since an intensity from three rows may be cut off at either. A NaN,
    // meaning that none was reported, fails both comparisons.
    EXPECT_GE(e.shrinkage, 0.0);
    EXPECT_LE(e.shrinkage, 1.0);
  }
}

TEST(Estimate, RejectsWhatItCannotEstimateFrom) {
  Table mismatched = returns_with_a_gap();
  // Leaves one name for two columns.
  mismatched.columns.pop_back();
  Table sparse = returns_with_a_gap();
  // With the gap already in row 2, rows 0, 1 and 2 are now incomplete and row 3 alone remains, one
  // short of what a divisor of n − 1 needs.
  sparse.values(0, 1) = kNaN;
  sparse.values(1, 0) = kNaN;
  const struct Case {
    const char* name;
    Table table;
    double periodsPerYear;
    const char* message;
  } cases[] = {
      {"no periods", returns_with_a_gap(), 0.0,
       "estimate: periodsPerYear 0.000000 must be finite and positive"},
      {"NaN periods", returns_with_a_gap(), kNaN, "estimate: periodsPerYear"},
      {"names", mismatched, 1.0,
       "estimate: the table has 1 column names and 0 row labels for 4x2 "
       "values"},
      {"one complete row", sparse, 1.0,
       "estimate: 1 of 4 rows are complete, at least 2 are needed"},
  };
  for (const Case& c : cases) {
    try {
      estimate(c.table, c.periodsPerYear);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::invalid_argument& error) {
      // Only the start is compared; the expected text of the NaN case therefore ends before the
      // printed number.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
          << c.name << ": " << error.what();
    }
  }
}

using kelvra::testing::TemporaryFolder;

TEST(EstimateFiles, RoundTripThreeHundredAssetsBitForBit) {
  const Eigen::Index n = 300;
  std::mt19937 generator(21);
  std::normal_distribution<double> normal(0.0, 1.0);
  Estimates written;
  written.mu.resize(n);
  Eigen::MatrixXd b(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    written.names.push_back("T" + std::to_string(i));
    written.mu(i) = 1e-3 * normal(generator);
    for (Eigen::Index j = 0; j < n; ++j) b(i, j) = normal(generator);
  }
  written.sigma = 1e-4 * b * b.transpose();
  const TemporaryFolder folder("kelvra-estimates");
  // This subfolder has not been created, so write_estimates has to make it.
  const std::string dir = folder.path().string() + "/nested";
  write_estimates(dir, written);

  const Estimates read =
      read_estimates(dir + "/mu.csv", dir + "/cov.csv", dir + "/assets.txt");
  EXPECT_EQ(read.names, written.names);
  // Equality of doubles after a trip through text needs enough digits, 17 significant ones at
  // most; the six that streams print by default would fail here.
  EXPECT_EQ(read.mu, written.mu);
  EXPECT_EQ(read.sigma, written.sigma);
  // cov.csv is n lines of n values, as the core's reader and examples take.
  std::ifstream cov(dir + "/cov.csv");
  std::string line;
  int lines = 0;
  while (std::getline(cov, line)) {
    ++lines;
    // 300 values have 299 commas between them, so a trailing comma would fail too.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), n - 1);
  }
  EXPECT_EQ(lines, n);
  // The general CSV reader must find one entry for each asset in the same file.
  EXPECT_EQ(kelvra::io::read_csv(dir + "/mu.csv").size(),
            static_cast<std::size_t>(n));
}

TEST(EstimateFiles, NameAssetsByNumberWithoutANamesFile) {
  const TemporaryFolder folder("kelvra-estimates");
  const std::string dir = folder.path().string();
  Estimates written;
  written.names = {"x", "y"};
  written.mu = Eigen::Vector2d(0.1, 0.2);
  written.sigma = Eigen::Matrix2d::Identity();
  write_estimates(dir, written);
  // The names x and y were written to the folder but their path is not passed; the reader must not
  // pick them up by itself.
  const Estimates read = read_estimates(dir + "/mu.csv", dir + "/cov.csv");
  EXPECT_EQ(read.names, (std::vector<std::string>{"asset1", "asset2"}));
}

TEST(EstimateFiles, RejectFilesThatDisagreeInSize) {
  const TemporaryFolder folder("kelvra-estimates");
  const std::string dir = folder.path().string();
  Estimates written;
  written.names = {"x", "y"};
  written.mu = Eigen::Vector2d(0.1, 0.2);
  written.sigma = Eigen::Matrix2d::Identity();
  write_estimates(dir, written);
  folder.write("three.txt", "x\ny\nz\n");
  // Three means call for a 3x3 matrix, while cov.csv still holds the 4 values of two assets.
  folder.write("mu3.csv", "1\n2\n3\n");
  EXPECT_THROW(
      read_estimates(dir + "/mu.csv", dir + "/cov.csv", dir + "/three.txt"),
      std::invalid_argument);
  try {
    read_estimates(dir + "/mu3.csv", dir + "/cov.csv");
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::invalid_argument& error) {
    // The whole message is compared, with both paths: the file at fault and the one that set the
    // expected size.
    EXPECT_EQ(error.what(), dir +
                                "/cov.csv holds 4 values, expected 9 (3x3, "
                                "as " +
                                dir + "/mu3.csv holds 3)");
  }
  // Three names now face two means, which the writer has to refuse as the reader does.
  written.names.push_back("z");
  EXPECT_THROW(write_estimates(dir, written), std::invalid_argument);
  // The count is right again, so the line break is the only fault. The names file has one name a
  // line, and this name would come back as two.
  written.names = {"x", "bad\nname"};
  EXPECT_THROW(write_estimates(dir, written), std::invalid_argument);
}

// The Dow Jones sample's mu.csv and cov.csv were made by another program
// from the same prices: the mean and sample covariance of simple returns.
TEST(MarketDataIn, ThreeCallsReproduceTheShippedEstimates) {
  // KELVRA_DATA_DIR has to be defined as a string literal, because it is joined to the next one at
  // compile time.
  const std::string dir = KELVRA_DATA_DIR "/DowJones30/";
  // [snippet:market-data-in]
  // A header of tickers, a first column of dates, one row of prices a day.
  const Table prices = read_table(dir + "prices.csv");
  const Returns returns = returns_from_prices(prices, ReturnKind::simple);
  // 1 period a year: μ and Σ per day, as the shipped files are (252: yearly).
  const Estimates e = estimate(returns.table, 1.0);
  // [snippet:end]
  const Estimates shipped =
      read_estimates(dir + "mu.csv", dir + "cov.csv", dir + "assets.txt");
  // The vectors below are compared by position, which means something only if the assets are in
  // the same order.
  EXPECT_EQ(e.names, shipped.names);
  EXPECT_EQ(returns.droppedRows, 0u);
  // Sums of 2,528 terms in another order: about 1e-12 of the largest value.
  EXPECT_LE((e.mu - shipped.mu).cwiseAbs().maxCoeff(),
            1e-12 * shipped.mu.cwiseAbs().maxCoeff());
  // Measured against the largest covariance: a small entry is what is left of terms that cancel,
  // so a bound relative to each entry would be too strict.
  EXPECT_LE((e.sigma - shipped.sigma).cwiseAbs().maxCoeff(),
            1e-12 * shipped.sigma.cwiseAbs().maxCoeff());
}

}  // namespace
