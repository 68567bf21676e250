/*
 * Checks the arrays that an AlglibData, built from returns, covariance and a factor, hands out for
 * ALGLIB's QP solver. The quadratic term must be the factor times the covariance and the linear
 * term the negated returns, while the other arrays depend on the number of assets alone and go
 * through one shared helper. Comparisons are exact, without tolerances, because each expected
 * value comes from the same double arithmetic or is a plain constant. No solver runs here.
 */
#include "kelvra/qpalglib.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvra::AlglibData;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The elements of a 1-D array, compared bit for bit, so that a −0.0 where
// 0.0 belongs is caught.
void expect_elements(const alglib::real_1d_array& array,
                     const std::vector<double>& expected) {
  // A fatal assertion leaves only this helper, not the test that called it, but it keeps the loop
  // from indexing past a shorter array.
  ASSERT_EQ(array.length(), static_cast<alglib::ae_int_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double actual = array[static_cast<alglib::ae_int_t>(i)];
    // NaN never equals itself, so an expected NaN would fail here; the test with a NaN return
    // checks its elements by hand instead.
    EXPECT_EQ(actual, expected[i]) << "element " << i;
    EXPECT_EQ(std::signbit(actual), std::signbit(expected[i]))
        << "element " << i;
  }
}

std::vector<double> repeated(alglib::ae_int_t n, double value) {
  return std::vector<double>(static_cast<std::size_t>(n), value);
}

// The arrays that depend on n alone: budget row, its type, box, scales and
// the equal-weight start.
void expect_fixed_arrays(const AlglibData& data, alglib::ae_int_t n) {
  // In ALGLIB's layout a constraint row holds n coefficients and then the right-hand side, so n +
  // 1 ones state Σxᵢ = 1, and a type of 0 makes it an equality. For n = 0 only the right-hand side
  // remains.
  const alglib::real_2d_array c = data.c();
  ASSERT_EQ(c.rows(), 1);
  ASSERT_EQ(c.cols(), n + 1);
  for (alglib::ae_int_t j = 0; j <= n; ++j) EXPECT_EQ(c[0][j], 1.0) << j;
  const alglib::integer_1d_array ct = data.ct();
  ASSERT_EQ(ct.length(), 1);
  EXPECT_EQ(ct[0], 0);
  expect_elements(data.bndl(), repeated(n, 0.0));
  expect_elements(data.bndu(), repeated(n, 0.01));
  expect_elements(data.scale(), repeated(n, 1.0));
  // The guard avoids a division by zero; for n = 0 the value is unused, as repeated() then gives
  // an empty vector.
  const double equalWeight = n > 0 ? 1.0 / static_cast<double>(n) : 0.0;
  expect_elements(data.x0(), repeated(n, equalWeight));
}

TEST(AlglibData, EmptyProblem) {
  const AlglibData data({}, {}, 2.0);
  const alglib::real_2d_array a = data.a();
  EXPECT_EQ(a.rows(), 0);
  EXPECT_EQ(a.cols(), 0);
  EXPECT_EQ(data.b().length(), 0);
  expect_fixed_arrays(data, 0);
}

TEST(AlglibData, SingleAsset) {
  const AlglibData data({0.05}, {0.04}, 3.0);
  const alglib::real_2d_array a = data.a();
  ASSERT_EQ(a.rows(), 1);
  ASSERT_EQ(a.cols(), 1);
  // The expected value is the same product in double, so the exact comparison holds without
  // assuming how a literal 0.12 would round.
  EXPECT_EQ(a[0][0], 3.0 * 0.04);
  expect_elements(data.b(), {-0.05});
  expect_fixed_arrays(data, 1);
}

// Three assets: rows of 3 doubles, which ALGLIB pads to its alignment, so a
// single flat copy into its storage would misplace every row after the first.
TEST(AlglibData, NonSymmetricCovarianceIsReadRowByRow) {
  const double lambda = -2.0;  // accepted unchecked, like every input
  // Nine distinct values make a transposed or shifted read visible: a[1][2] must be −2·6 = −12,
  // while a[2][1] must be −2·8 = −16.
  std::vector<double> sigma = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  sigma.push_back(nan);  // beyond the first n·n values: never read
  const AlglibData data({0.1, 0.2, 0.3}, sigma, lambda);
  const alglib::real_2d_array a = data.a();
  ASSERT_EQ(a.rows(), 3);
  ASSERT_EQ(a.cols(), 3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(a[i][j], lambda * (3 * i + j + 1)) << i << ", " << j;
    }
  }
  expect_elements(data.b(), {-0.1, -0.2, -0.3});
  expect_fixed_arrays(data, 3);
}

TEST(AlglibData, LinearTermFlipsTheSignBit) {
  // Negation turns 0.0 into −0.0, whereas a subtraction 0.0 − x would give +0.0; the two zeros are
  // here to tell these apart.
  const std::vector<double> mu = {0.0, -0.0, 1.5, -inf, nan};
  const AlglibData data(mu, std::vector<double>(mu.size() * mu.size(), 1.0),
                        1.0);
  const alglib::real_1d_array b = data.b();
  ASSERT_EQ(b.length(), 5);
  // The loop stops before the NaN at index 4, which no equality check can match.
  for (alglib::ae_int_t i = 0; i < 4; ++i) {
    EXPECT_EQ(b[i], -mu[i]) << "element " << i;
    EXPECT_NE(std::signbit(b[i]), std::signbit(mu[i])) << "element " << i;
  }
  EXPECT_TRUE(std::isnan(b[4]));
}

TEST(AlglibData, HundredAssetsStartOnTheUpperBounds) {
  const AlglibData data(std::vector<double>(100, 0.001),
                        std::vector<double>(100 * 100, 1e-4), 1.0);
  // 1.0/100 and the literal 0.01 round to the same double, so equality is exact. With fewer assets
  // the equal weight lies above the cap, for example 0.5 against 0.01 for n = 2.
  const alglib::real_1d_array x0 = data.x0(), bndu = data.bndu();
  for (alglib::ae_int_t i = 0; i < 100; ++i) EXPECT_EQ(x0[i], bndu[i]) << i;
}

// NaN compares unequal to everything, so storage still shared with the object or with another
// result would fail any later check.
void poison(alglib::real_1d_array& array) {
  for (alglib::ae_int_t i = 0; i < array.length(); ++i) array[i] = nan;
}

void poison(alglib::real_2d_array& array) {
  for (alglib::ae_int_t i = 0; i < array.rows(); ++i) {
    for (alglib::ae_int_t j = 0; j < array.cols(); ++j) array[i][j] = nan;
  }
}

// Changing a returned array changes neither the object, nor an earlier
// result, nor a later one.
TEST(AlglibData, AccessorsReturnIndependentCopies) {
  const AlglibData data({0.1, 0.2}, {1, 2, 3, 4}, 1.0);
  const alglib::real_1d_array earlierB = data.b();
  alglib::real_2d_array a = data.a(), c = data.c();
  alglib::real_1d_array b = data.b(), bndl = data.bndl(), bndu = data.bndu(),
                        scale = data.scale(), x0 = data.x0();
  alglib::integer_1d_array ct = data.ct();
  // The list holds pointers because a list of the arrays themselves would copy them, and poison()
  // would then change only the copies.
  for (auto* array : {&a, &c}) poison(*array);
  for (auto* array : {&b, &bndl, &bndu, &scale, &x0}) poison(*array);
  ct[0] = 7;

  // This array was taken before the writes, so it shows that two results of the same accessor do
  // not share storage.
  expect_elements(earlierB, {-0.1, -0.2});
  const alglib::real_2d_array laterA = data.a();
  EXPECT_EQ(laterA[0][0], 1.0);
  EXPECT_EQ(laterA[0][1], 2.0);
  EXPECT_EQ(laterA[1][0], 3.0);
  EXPECT_EQ(laterA[1][1], 4.0);
  expect_elements(data.b(), {-0.1, -0.2});
  expect_fixed_arrays(data, 2);
}

struct ShortCase {
  std::size_t n;
  std::size_t values;
  const char* message;
};

TEST(AlglibData, RejectsCovarianceShorterThanNSquared) {
  const ShortCase cases[] = {
      {2, 3, "AlglibData: covariance has 3 values, expected 4 (2x2)"},
      {1, 0, "AlglibData: covariance has 0 values, expected 1 (1x1)"},
      {3, 8, "AlglibData: covariance has 8 values, expected 9 (3x3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::vector<double> mu(c.n, 0.1), sigma(c.values, 1.0);
    try {
      AlglibData data(mu, sigma, 1.0);
      // A non-fatal failure lets the remaining cases run; an exception of an unrelated type would
      // instead leave the test and be reported by GoogleTest.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // Wrapping what() in a string compares the text; two char pointers would be compared by
      // address.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
