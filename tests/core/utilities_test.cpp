/*
 * Checks is_close, min, max and sum on hand-picked doubles such as NaN, infinities, signed zeros
 * and values near the limits of the type. The tests are mostly tables: each row carries a label
 * that SCOPED_TRACE attaches to a failure, and EXPECT macros let the remaining rows run. Rows for
 * the three reductions go through check_cases, which copies the values into an ALGLIB array and
 * compares the result with same_double. Counts outside the array and the omitted count have tests
 * of their own.
 */
#include "kelvra/utilities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The reductions take an ALGLIB array, so the rows' vectors are copied over. An empty vector gives
// an array of length 0, which the "empty" rows rely on.
alglib::real_1d_array array_of(const std::vector<double>& values) {
  alglib::real_1d_array array;
  array.setlength(static_cast<alglib::ae_int_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    array[static_cast<alglib::ae_int_t>(i)] = values[i];
  }
  return array;
}

// The same double: equal with the same sign bit (so +0.0 differs from −0.0),
// or both NaN.
bool same_double(double actual, double expected) {
  // NaN compares unequal even to itself, so it needs its own branch. Its sign and payload are
  // ignored.
  if (std::isnan(expected)) return std::isnan(actual);
  return actual == expected && std::signbit(actual) == std::signbit(expected);
}

struct IsCloseCase {
  const char* label;
  double a, b, tolerance;
  bool expected;
};

// The rows fit !(|a − b| >= tolerance): a difference equal to the tolerance is not close, while a
// NaN on either side makes the comparison false and the result true. That is why inf against inf
// is close: inf − inf is NaN.
TEST(IsClose, StrictAndTrueForUnorderedComparisons) {
  const IsCloseCase cases[] = {
      {"equal values, tolerance 0", 1.0, 1.0, 0.0, false},
      {"equal values, negative tolerance", 1.0, 1.0, -1.0, false},
      {"half the tolerance", 0.5e-9, 0.0, 1e-9, true},
      {"difference equal to the tolerance", 1e-9, 0.0, 1e-9, false},
      {"negative difference equal to the tolerance", -1e-9, 0.0, 1e-9, false},
      {"negative difference below the tolerance", 0.0, 0.5e-9, 1e-9, true},
      {"equal negative values", -2.0, -2.0, 1e-9, true},
      {"signed zeros", 0.0, -0.0, 1e-300, true},
      {"NaN first", nan, 0.0, 1.0, true},
      {"NaN second", 0.0, nan, 1.0, true},
      {"NaN tolerance", 0.0, 5.0, nan, true},
      {"+inf against +inf", inf, inf, 1e-9, true},
      {"-inf against -inf", -inf, -inf, 1e-9, true},
      {"+inf against -inf", inf, -inf, 1e308, false},
      {"+inf against a number", inf, 0.0, 1e308, false},
      {"infinite tolerance", 1.0, -1e308, inf, true},
      // 1e308 − (−1e308) overflows to +inf, which is not below +inf.
      {"overflowing difference", 1e308, -1e308, inf, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(kelvra::is_close(c.a, c.b, c.tolerance), c.expected);
  }
}

struct ReductionCase {
  const char* label;
  std::vector<double> values;
  // 0 means the whole array, and a positive count takes that many leading elements: for {5, 1, 0},
  // min gives 1 with count 2 and 0 with count 3.
  int count;
  double expected;
};

using Reduction = double (*)(const alglib::real_1d_array&, int);

void check_cases(Reduction reduction, const std::vector<ReductionCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const double result = reduction(array_of(c.values), c.count);
    // EXPECT_TRUE alone would report only a false condition, so the message adds the value and its
    // sign bit.
    EXPECT_TRUE(same_double(result, c.expected))
        << "result " << result << " (sign bit " << std::signbit(result)
        << "), expected " << c.expected;
  }
}

// The expected values follow from starting at 1e308 and replacing only on strictly less. So
// {1.5e308} and {inf} give 1e308, NaN never wins, and of two zeros the first stays because -0.0 <
// 0.0 is false.
TEST(Min, SkipsNaNsAndNeverExceedsItsStartValue) {
  check_cases(kelvra::min,
              {
                  {"empty", {}, 0, 1e308},
                  {"first is smallest", {5.0, 7.0}, 0, 5.0},
                  {"last is smallest", {7.0, 5.0}, 0, 5.0},
                  {"negative values", {3.0, -1.0, 2.0}, 0, -1.0},
                  {"lone NaN", {nan}, 0, 1e308},
                  {"NaN first", {nan, 5.0}, 0, 5.0},
                  {"NaN between", {5.0, nan, 3.0}, 0, 3.0},
                  {"lone +inf", {inf}, 0, 1e308},
                  {"above 1e308 but finite", {1.5e308}, 0, 1e308},
                  {"-inf", {3.0, -inf}, 0, -inf},
                  {"leading two of three", {5.0, 1.0, 0.0}, 2, 1.0},
                  {"count equal to the length", {5.0, 1.0, 0.0}, 3, 0.0},
                  {"+0.0 then -0.0 keeps +0.0", {0.0, -0.0}, 0, 0.0},
                  {"-0.0 then +0.0 keeps -0.0", {-0.0, 0.0}, 0, -0.0},
              });
}

// The start value here is 1e-308, a tiny positive number, so inputs that are all negative or zero
// return it rather than their largest element, as does 5e-324.
TEST(Max, SkipsNaNsAndNeverFallsBelowItsStartValue) {
  check_cases(kelvra::max,
              {
                  {"empty", {}, 0, 1e-308},
                  {"last is largest", {5.0, 7.0}, 0, 7.0},
                  {"first is largest", {7.0, 5.0}, 0, 7.0},
                  {"all negative", {-3.0, -1.0, -2.0}, 0, 1e-308},
                  {"all zero", {0.0, 0.0}, 0, 1e-308},
                  {"-inf", {-inf}, 0, 1e-308},
                  {"smallest subnormal", {5e-324}, 0, 1e-308},
                  {"lone NaN", {nan}, 0, 1e-308},
                  {"NaN first", {nan, 5.0}, 0, 5.0},
                  {"+inf then NaN", {inf, nan}, 0, inf},
                  {"largest double",
                   {1.0, 1.7976931348623157e308},
                   0,
                   1.7976931348623157e308},
                  {"leading two of three", {1.0, 5.0, 9.0}, 2, 5.0},
              });
}

TEST(Sum, AddsInIndexOrderWithoutCompensation) {
  check_cases(
      kelvra::sum,
      {
          {"empty", {}, 0, 0.0},
          {"lone -0.0 gives +0.0", {-0.0}, 0, 0.0},
          {"two -0.0 give +0.0", {-0.0, -0.0}, 0, 0.0},
          {"leading two of three", {1.0, 2.0, 4.0}, 2, 3.0},
          // 0.1 is a little above a tenth, yet ten of them added one
          // after the other round down to just below 1.
          {"ten tenths", std::vector<double>(10, 0.1), 0, 0.9999999999999999},
          // 1e16 + 1 rounds back to 1e16, so the 1 is lost.
          {"lost low digits", {1e16, 1.0, -1e16}, 0, 0.0},
          {"kept low digits", {1e16, -1e16, 1.0}, 0, 1.0},
          {"NaN", {1.0, nan}, 0, nan},
          {"+inf and -inf", {inf, -inf}, 0, nan},
          {"+inf", {inf, 1.0}, 0, inf},
      });
}

struct CountCase {
  const char* label;
  Reduction reduction;
  std::size_t length;
  int count;
};

// Valid counts run from 0 to the length inclusive, so 4 is refused for three elements and 1 for
// none.
TEST(Reductions, RejectCountsOutsideTheArray) {
  const CountCase cases[] = {
      {"min, negative", kelvra::min, 3, -1},
      {"max, negative", kelvra::max, 3, -1},
      {"sum, negative", kelvra::sum, 3, -1},
      {"min, one past the end", kelvra::min, 3, 4},
      {"max, one past the end", kelvra::max, 3, 4},
      {"sum, one past the end", kelvra::sum, 3, 4},
      {"sum, empty array", kelvra::sum, 0, 1},
      {"min, most negative", kelvra::min, 3, std::numeric_limits<int>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Built outside EXPECT_THROW, so only the reduction call can supply the expected exception.
    // The element values play no part.
    const auto array = array_of(std::vector<double>(c.length, 1.0));
    EXPECT_THROW(c.reduction(array, c.count), std::out_of_range);
  }
}

// Calls the functions by name because a default argument is not available through the Reduction
// pointer type used by the tables.
TEST(Reductions, CountDefaultsToTheWholeArray) {
  const auto array = array_of({4.0, -2.0, 8.0});
  EXPECT_EQ(kelvra::min(array), -2.0);
  EXPECT_EQ(kelvra::max(array), 8.0);
  EXPECT_EQ(kelvra::sum(array), 10.0);
}

}  // namespace
