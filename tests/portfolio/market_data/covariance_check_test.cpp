/*
 * Tests the covariance check and the repair to the nearest positive semidefinite matrix on inputs
 * whose answer is known beforehand. Those inputs come from a rotation with chosen eigenvalues,
 * from 2x2 matrices worked by hand, or from seeded random draws. The check is expected to describe
 * a singular, indefinite or non-finite matrix in its report and to throw on a wrong shape, while
 * the repair is expected to throw on a non-finite input too. One test feeds the repaired matrix
 * back into the check, which ties the two together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <kelvra/portfolio/market_data/covariance_check.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using kelvra::portfolio::check_covariance;
using kelvra::portfolio::nearest_psd;

// Eigenvalues from a symmetric eigensolver: a few ulps of the largest one.
constexpr double kEigenTolerance = 1e-12;

Eigen::MatrixXd random_matrix(Eigen::Index rows, Eigen::Index cols,
                              unsigned seed) {
  // The seed fixes the engine's output, but the standard leaves the algorithm of
  // normal_distribution open, so another standard library may give other entries. Tests should
  // rest on properties of the matrix, not on particular draws.
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd m(rows, cols);
  // Draws fill the matrix column by column; swapping the loops would give another matrix for the
  // same seed.
  for (Eigen::Index j = 0; j < cols; ++j)
    for (Eigen::Index i = 0; i < rows; ++i) m(i, j) = normal(generator);
  return m;
}

// R·diag(values)·Rᵀ for the rotation R by `angle`: eigenvalues known.
Eigen::Matrix2d rotated(double angle, double first, double second) {
  Eigen::Matrix2d rotation;
  rotation << std::cos(angle), -std::sin(angle), std::sin(angle),
      std::cos(angle);
  // The named return type matters: the product is evaluated here, while the temporary Vector2d
  // behind asDiagonal() still lives. With an auto return type the expression would outlive it.
  return rotation * Eigen::Vector2d(first, second).asDiagonal() *
         rotation.transpose();
}

TEST(CheckCovariance, ReportsTheEigenvaluesAndConditionOfAKnownMatrix) {
  const Eigen::MatrixXd sigma = rotated(0.3, 0.5, 4.0);
  const auto report = check_covariance(sigma);
  EXPECT_EQ(report.size, 2);
  EXPECT_TRUE(report.finite);
  EXPECT_NEAR(report.minEigenvalue, 0.5, kEigenTolerance);
  EXPECT_NEAR(report.maxEigenvalue, 4.0, kEigenTolerance);
  // 4.0 / 0.5 = 8. The tolerance is wider than for the eigenvalues because the division magnifies
  // their error: 1e-12 on 0.5 moves the quotient by about 1.6e-11.
  EXPECT_NEAR(report.conditionNumber, 8.0, 1e-10);
  // A bound and not zero, since the two off-diagonal entries of the rotated matrix are rounded
  // separately.
  EXPECT_LE(report.maxAsymmetry, 1e-15);
  EXPECT_FALSE(report.singular);
  EXPECT_EQ(report.describe().find("singular"), std::string::npos);
}

TEST(CheckCovariance, MeasuresAsymmetryRelativeToTheLargestEntry) {
  Eigen::MatrixXd sigma(2, 2);
  sigma << 4.0, 1.0, 1.5, 2.0;
  EXPECT_DOUBLE_EQ(check_covariance(sigma).maxAsymmetry, 0.5 / 4.0);
  // The eigenvalues are those of the symmetric part [[4, 1.25], [1.25, 2]].
  const double centre = 3.0, radius = std::sqrt(1.0 + 1.25 * 1.25);
  // 3 − √2.5625 is about 1.399. Reading one triangle alone would give about 1.586 (off-diagonal
  // 1.0) or 1.197 (off-diagonal 1.5), so this tells the symmetric part from either.
  EXPECT_NEAR(check_covariance(sigma).minEigenvalue, centre - radius,
              kEigenTolerance);
  // The largest entry is 0 here; a plain quotient would be 0/0, and the NaN would fail this
  // comparison.
  EXPECT_EQ(check_covariance(Eigen::MatrixXd::Zero(3, 3)).maxAsymmetry, 0.0);
}

TEST(CheckCovariance, SaysSoWhenFewerPeriodsThanAssetsMakeItSingular) {
  const Eigen::Index periods = 5, assets = 8;
  const Eigen::MatrixXd returns = random_matrix(periods, assets, 7);
  // Centring costs one rank: five centred rows span at most 4 dimensions, so the 8x8 covariance
  // has at least 4 eigenvalues that are zero in exact arithmetic.
  const Eigen::MatrixXd centred = returns.rowwise() - returns.colwise().mean();
  const Eigen::MatrixXd sample =
      centred.transpose() * centred / static_cast<double>(periods - 1);
  const auto report = check_covariance(sample);
  EXPECT_TRUE(report.singular) << report.describe();
  // Rounding can leave the smallest eigenvalue a little below zero, at zero or a little above it,
  // so the quotient may be infinite or merely huge.
  EXPECT_TRUE(std::isinf(report.conditionNumber) ||
              report.conditionNumber > 1e14);
  EXPECT_NE(report.describe().find("singular"), std::string::npos);

  const Eigen::MatrixXd b = random_matrix(assets, assets, 8);
  // b·bᵀ has no negative eigenvalue, and adding the identity lifts each one by 1, so the matrix is
  // definite whatever was drawn.
  const Eigen::MatrixXd definite =
      b * b.transpose() + Eigen::MatrixXd::Identity(assets, assets);
  EXPECT_FALSE(check_covariance(definite).singular);
}

TEST(CheckCovariance, ReportsAnIndefiniteMatrix) {
  const auto report = check_covariance(rotated(1.1, -1.0, 3.0));
  EXPECT_NEAR(report.minEigenvalue, -1.0, kEigenTolerance);
  // An eigenvalue of −1 is far from zero, so the matrix is invertible though its condition number
  // is reported as infinite. The two fields answer different questions.
  EXPECT_FALSE(report.singular);
  EXPECT_TRUE(std::isinf(report.conditionNumber));
  EXPECT_NE(report.describe().find("indefinite"), std::string::npos);
}

TEST(CheckCovariance, ReportsValuesThatAreNotFinite) {
  Eigen::MatrixXd sigma = Eigen::MatrixXd::Identity(3, 3);
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    // Only one of the two mirrored entries is spoiled, and the second pass overwrites the NaN, so
    // each pass holds a single bad value.
    sigma(2, 1) = bad;
    const auto report = check_covariance(sigma);
    EXPECT_FALSE(report.finite);
    EXPECT_TRUE(std::isnan(report.minEigenvalue));
    EXPECT_TRUE(std::isnan(report.conditionNumber));
    // False here does not mean invertible: no eigenvalues were found. Read finite before the other
    // fields.
    EXPECT_FALSE(report.singular);
    EXPECT_NE(report.describe().find("not finite"), std::string::npos);
  }
}

TEST(CheckCovariance, RejectsMatricesThatAreNotSquare) {
  // 0x0 is square, yet it has to be refused like 2x3, because it has no eigenvalue to report.
  for (const auto& [rows, cols] : {std::pair{2, 3}, std::pair{0, 0}}) {
    try {
      check_covariance(Eigen::MatrixXd::Zero(rows, cols));
      ADD_FAILURE() << rows << "x" << cols << " accepted";
    } catch (const std::invalid_argument& error) {
      const std::string expected = "check_covariance: the matrix is " +
                                   std::to_string(rows) + "x" +
                                   std::to_string(cols);
      // rfind from position 0 can match only at the start, so this is a prefix test and the rest
      // of the message stays free.
      EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u)
          << error.what();
    }
    EXPECT_THROW(nearest_psd(Eigen::MatrixXd::Zero(rows, cols)),
                 std::invalid_argument);
  }
}

TEST(NearestPsd, ClipsANegativeEigenvalueAsTheClosedFormSays) {
  // [[1, 2], [2, 1]] = 3·uuᵀ − vvᵀ with u = (1, 1)/√2, v = (1, −1)/√2: the
  // nearest PSD matrix is 3·uuᵀ, and it moved by ‖vvᵀ‖ = 1.
  Eigen::MatrixXd sigma(2, 2);
  sigma << 1.0, 2.0, 2.0, 1.0;
  const auto repair = nearest_psd(sigma);
  // Each entry of 3·uuᵀ is 3 · 1/2 = 1.5.
  EXPECT_TRUE(repair.covariance.isApprox(Eigen::MatrixXd::Constant(2, 2, 1.5),
                                         kEigenTolerance));
  EXPECT_NEAR(repair.distance, 1.0, kEigenTolerance);
}

TEST(NearestPsd, MovesByTheNegativeEigenvaluesOnlyAndIsExactlySymmetric) {
  const Eigen::Index n = 12;
  const Eigen::MatrixXd b = random_matrix(n, n, 11);
  const Eigen::MatrixXd indefinite = b + b.transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> before(indefinite);
  // Frobenius distance to the clipped matrix: √Σ over negative λ of λ².
  const double expected = before.eigenvalues().cwiseMin(0.0).norm();
  // Guards the test itself: with no negative eigenvalue the expected distance would be 0 and the
  // repair would have nothing to clip.
  ASSERT_GT(expected, 1.0);

  const auto repair = nearest_psd(indefinite);
  EXPECT_NEAR(repair.distance, expected, 1e-10 * expected);
  // Exact equality, not closeness: a product of eigenvectors and eigenvalues may round its two
  // triangles differently, and the result must not show that.
  EXPECT_EQ(repair.covariance, repair.covariance.transpose());
  const auto report = check_covariance(repair.covariance);
  // Clipped eigenvalues come back as rounding noise in proportion to the largest one, so the bound
  // is relative and slightly negative.
  EXPECT_GE(report.minEigenvalue, -1e-13 * report.maxEigenvalue);
}

TEST(NearestPsd, LeavesAPositiveDefiniteMatrixInPlace) {
  const Eigen::MatrixXd b = random_matrix(6, 6, 3);
  const Eigen::MatrixXd sigma = b * b.transpose();
  const auto repair = nearest_psd(sigma);
  // The bound leaves room for the rounding of rebuilding the matrix from its eigenvectors.
  EXPECT_LE(repair.distance, 1e-12 * sigma.norm());
}

TEST(NearestPsd, CountsTheAsymmetricPartInTheDistance) {
  Eigen::MatrixXd sigma(2, 2);
  sigma << 2.0, 0.5, -0.5, 2.0;  // symmetric part 2·I, antisymmetric ±0.5
  const auto repair = nearest_psd(sigma);
  EXPECT_TRUE(
      repair.covariance.isApprox(2.0 * Eigen::MatrixXd::Identity(2, 2)));
  // Distance is taken from the input as given, not from its symmetric part: the difference holds
  // 0.5 and −0.5, so its norm is √(0.25 + 0.25), although no eigenvalue is clipped.
  EXPECT_NEAR(repair.distance, std::sqrt(0.5), kEigenTolerance);
}

TEST(NearestPsd, RejectsValuesThatAreNotFinite) {
  Eigen::MatrixXd sigma = Eigen::MatrixXd::Identity(2, 2);
  // The NaN sits in the upper triangle only, so looking at the lower one alone would miss it.
  sigma(0, 1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(nearest_psd(sigma), std::invalid_argument);
}

}  // namespace
