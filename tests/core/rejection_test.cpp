// Every input that the public interface refuses, from one table: the call,
// the exception's exact type and its exact message. The callbacks that refuse
// by returning false instead of throwing have a table of their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "kelvra/lpoptimizer.hpp"
#include "kelvra/meanvariance.hpp"
#include "kelvra/qpalglib.hpp"
#include "kelvra/utilities.hpp"

namespace {

using Vector = std::vector<double>;

// The smallest n whose n(n+1)/2 Hessian entries do not fit Ipopt::Index
// (int): 65536·65537/2 = 2147516416 > 2147483647, and 65535 still fits.
constexpr std::size_t kFirstOverflowingN = 65536;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// setcontent copies the values, so the temporary vector may die at the end of that statement. The
// length of 3 is what the count messages report as the range 0..3.
alglib::real_1d_array three_values() {
  alglib::real_1d_array a;
  a.setcontent(3, std::vector<double>{1.0, 2.0, 3.0}.data());
  return a;
}

// Deletes any leftover of that name first, so the file is absent whenever the path is used. The
// result of remove is ignored because a file that was not there is the normal case. The table
// calls this both for the expected message and inside the call, and both get the same path.
std::string missing_file() {
  const std::string name =
      ::testing::TempDir() + "kelvra_rejection_missing.csv";
  std::remove(name.c_str());
  return name;
}

// The call is stored, not made, while the table is built, so the exception arises inside the
// test's try block. The type is held by pointer because std::type_info cannot be copied; the
// object that typeid refers to lives until the program ends.
struct Rejection {
  // Becomes part of the GoogleTest name, so it must be unique within the table and use only
  // letters, digits and underscores.
  const char* name;
  std::function<void()> call;
  const std::type_info* type;
  std::string message;
};

// The sizes are checked before anything is allocated by them: the overflow
// case hands over 65536 returns and no covariance at all, and must not try
// to size a 65536×65536 matrix. The LP values refused are those outside the
// range where Clp's assertions were found to hold: the costs, the bounds and
// the row sums of coefficient times column bound here either aborted the
// process from inside Clp or gave an optimum with a NaN objective, or lie
// beyond the same limits.
const Rejection kRejections[] = {
    {"MeanVarianceShortCovariance",
     [] {
       kelvra::MeanVariance({0.1, 0.2}, {0.04, 0.01, 0.01}, 2.0);
     },
     &typeid(std::invalid_argument),
     "MeanVariance: covariance has 3 values, expected 4 (2x2)"},
    {"MeanVarianceNoCovariance", [] { kelvra::MeanVariance({0.1}, {}, 2.0); },
     &typeid(std::invalid_argument),
     "MeanVariance: covariance has 0 values, expected 1 (1x1)"},
    {"MeanVarianceLargestCountableN",
     [] { kelvra::MeanVariance(Vector(kFirstOverflowingN - 1), {}, 2.0); },
     &typeid(std::invalid_argument),
     "MeanVariance: covariance has 0 values, expected 4294836225 "
     "(65535x65535)"},
    {"MeanVarianceHessianCountOverflows",
     [] { kelvra::MeanVariance(Vector(kFirstOverflowingN), {}, 2.0); },
     &typeid(std::length_error),
     "MeanVariance: 65536 assets give more Hessian entries than Ipopt::Index "
     "can count"},
    {"AlglibDataShortCovariance",
     [] {
       // The same short input as for MeanVariance; only the class name at the start of the message
       // differs.
       kelvra::AlglibData({0.1, 0.2}, {0.04, 0.01, 0.01}, 2.0);
     },
     &typeid(std::invalid_argument),
     "AlglibData: covariance has 3 values, expected 4 (2x2)"},
    {"LpOptimizerNoColumns",
     [] {
       // The matrix would be a valid row for one column, but without any column bounds the column
       // count is zero, and that is what gets reported.
       kelvra::LpOptimizer({1.0, 0.0, 1.0}, {}, {}, {});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: columnLower has 0 values, expected at least 1"},
    {"LpOptimizerShortColumnUpper",
     [] {
       // The length of columnLower sets the column count, here 2, and the other vectors are
       // measured against it. The empty matrix stands for no rows.
       kelvra::LpOptimizer({}, {0.0, 0.0}, {1.0}, {1.0, 1.0});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: columnUpper has 1 values, expected 2"},
    {"LpOptimizerShortObjective",
     [] {
       // Both bound vectors agree on two columns, so the objective is the only one with a wrong
       // length.
       kelvra::LpOptimizer({}, {0.0, 0.0}, {1.0, 1.0}, {1.0});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: objective has 1 values, expected 2"},
    {"LpOptimizerHugeCost",
     [] {
       // Each matrix row holds one coefficient per column, then the row's lower and upper bound:
       // this one says 0 ≤ x₀ + x₁ ≤ 1. Row and bounds are in range, which leaves the cost as the
       // only reason to refuse.
       kelvra::LpOptimizer({1, 1, 0, 1}, {0, 0}, {1, 1}, {-1e25, -1});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: objective[0] is -1e+25; costs must be finite and below 1e20 "
     "in magnitude"},
    {"LpOptimizerMinusInfiniteCost",
     [] {
       // Unlike a bound, a cost has no accepted infinite form, so −inf is refused here although it
       // is a valid lower bound.
       kelvra::LpOptimizer({1, 1, 0, 1}, {0, 0}, {1, 1}, {-kInf, -1});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: objective[0] is -inf; costs must be finite and below 1e20 "
     "in magnitude"},
    {"LpOptimizerInfiniteCost",
     [] {
       // The bad cost stands second, so the message must carry the index of the offending entry
       // and not a fixed 0.
       kelvra::LpOptimizer({1, 1, 0, 1}, {0, 0}, {1, 1}, {1, kInf});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: objective[1] is inf; costs must be finite and below 1e20 in "
     "magnitude"},
    {"LpOptimizerNaNCost",
     [] {
       // Comparisons with NaN are false, so a check of the form |c| ≥ 1e20 alone would let this
       // cost through.
       kelvra::LpOptimizer({1, 1, 0, 1}, {0, 0}, {1, 1}, {kNaN, -1});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: objective[0] is nan; costs must be finite and below 1e20 in "
     "magnitude"},
    {"LpOptimizerCostAtTheLimit",
     [] { kelvra::LpOptimizer({}, {0}, {1}, {1e20}); },
     &typeid(std::invalid_argument),
     "LpOptimizer: objective[0] is 1e+20; costs must be finite and below 1e20 "
     "in magnitude"},
    {"LpOptimizerPlusInfiniteColumnLower",
     [] {
       // Only the negative side counts as infinite for a lower bound; +inf would leave the column
       // no finite value.
       kelvra::LpOptimizer({-2, -1, 1}, {kInf}, {1}, {3});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: columnLower[0] is inf; lower bounds must be finite and "
     "below 1e20 in magnitude, or -1e30 or less (infinite)"},
    {"LpOptimizerNaNColumnLower",
     [] {
       kelvra::LpOptimizer({}, {0, kNaN}, {1, 1}, {1, 1});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: columnLower[1] is nan; lower bounds must be finite and "
     "below 1e20 in magnitude, or -1e30 or less (infinite)"},
    {"LpOptimizerHugeColumnUpper",
     [] {
       // 1e25 lies in the gap between the finite limit 1e20 and the infinite threshold 1e30. The
       // second value, 1e300, is above that threshold and counts as no bound, so only index 0 is
       // at fault.
       kelvra::LpOptimizer({}, {0, 0}, {1e25, 1e300}, {1, 1});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: columnUpper[0] is 1e+25; upper bounds must be finite and "
     "below 1e20 in magnitude, or 1e30 or more (infinite)"},
    {"LpOptimizerColumnUpperInTheGap",
     [] { kelvra::LpOptimizer({}, {0}, {9.99e29}, {1}); },
     &typeid(std::invalid_argument),
     "LpOptimizer: columnUpper[0] is 9.99e+29; upper bounds must be finite and "
     "below 1e20 in magnitude, or 1e30 or more (infinite)"},
    {"LpOptimizerMinusInfiniteColumnUpper",
     [] { kelvra::LpOptimizer({}, {0}, {-1e30}, {1}); },
     &typeid(std::invalid_argument),
     "LpOptimizer: columnUpper[0] is -1e+30; upper bounds must be finite and "
     "below 1e20 in magnitude, or 1e30 or more (infinite)"},
    {"LpOptimizerHugeRowLower",
     [] {
       // With one column the row is coefficient, lower, upper, so index 1 is the row's lower
       // bound. The infinite upper bound at index 2 is an accepted form.
       kelvra::LpOptimizer({1, 1e300, kInf}, {0}, {1}, {1});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: constraintMatrix[1] is 1e+300; lower bounds must be finite "
     "and below 1e20 in magnitude, or -1e30 or less (infinite)"},
    {"LpOptimizerNaNRowUpper",
     [] {
       // Two columns make rows of four values, so the upper bound of row 1 is at 1·4 + 3 = 7. The
       // message gives this index into the flat matrix, not a row and a column.
       kelvra::LpOptimizer({1, 1, 0, 1, 1, 1, 0, kNaN}, {0, 0}, {1, 1}, {1, 1});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: constraintMatrix[7] is nan; upper bounds must be finite and "
     "below 1e20 in magnitude, or 1e30 or more (infinite)"},
    {"LpOptimizerRowSumOverTheLimit",
     [] {
       // Each value is within its own limit and only the sum is too large. The columns' largest
       // finite bounds are 0, 1, 0 (−inf is left out) and 5e19, and both row bounds are 0, so the
       // row reaches 0 + 1·1 + 1·0 + 4·5e19, which prints as 2e+20.
       kelvra::LpOptimizer({0, 1, 1, -4, 0, 0}, {0, 0, -kInf, -5e19},
                           {0, 1, 0, -5e19}, {0, 0, 1, 0});
     },
     &typeid(std::invalid_argument),
     "LpOptimizer: constraintMatrix row 0 reaches 2e+20 as its largest finite "
     "bound plus each |coefficient| times its column's largest finite bound; "
     "this must stay below 1e20"},
    {"MinNegativeCount", [] { kelvra::min(three_values(), -1); },
     &typeid(std::out_of_range), "min: count -1 is outside 0..3"},
    {"MaxCountPastTheEnd", [] { kelvra::max(three_values(), 4); },
     &typeid(std::out_of_range), "max: count 4 is outside 0..3"},
    {"SumNegativeCount", [] { kelvra::sum(three_values(), -1); },
     &typeid(std::out_of_range), "sum: count -1 is outside 0..3"},
    {"SumCountOnEmptyArray", [] { kelvra::sum(alglib::real_1d_array(), 1); },
     &typeid(std::out_of_range), "sum: count 1 is outside 0..0"},
    {"ReadCsvMissingFile", [] { kelvra::io::read_csv(missing_file()); },
     &typeid(std::runtime_error), "file " + missing_file() + " is not found"},
    {"ReadCsvDirectory", [] { kelvra::io::read_csv(::testing::TempDir()); },
     &typeid(std::runtime_error),
     "file " + ::testing::TempDir() + " is not found"},
    {"ReadCsvEmptyName", [] { kelvra::io::read_csv(""); },
     &typeid(std::runtime_error), "file  is not found"},
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const Rejection& r, std::ostream* os) { *os << r.name; }

class Rejections : public ::testing::TestWithParam<Rejection> {};

TEST_P(Rejections, ThrowExactTypeAndMessage) {
  const Rejection& r = GetParam();
  try {
    r.call();
    // Reached only if the call returned normally; FAIL records the failure and leaves the test
    // body.
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // Applied to a reference to a polymorphic class, typeid gives the dynamic type, so a class
    // derived from the expected one fails too, which a catch clause for that type would accept.
    // Comparing the names as text also shows both types when they differ.
    EXPECT_EQ(std::string(typeid(e).name()), r.type->name());
    EXPECT_EQ(e.what(), r.message);
  }
}

// The generator turns each row into a test of its own, such as
// PublicInterface/Rejections.ThrowExactTypeAndMessage/LpOptimizerNaNCost, which can be run alone
// with a filter.
INSTANTIATE_TEST_SUITE_P(PublicInterface, Rejections,
                         ::testing::ValuesIn(kRejections),
                         [](const ::testing::TestParamInfo<Rejection>& info) {
                           return std::string(info.param.name);
                         });

// The solver callbacks refuse by returning false, so that the solver stops
// with its own error status instead of reading past the object's data or
// using multipliers nobody wrote.
struct Refusal {
  const char* name;
  // Takes the problem by reference so that a row can first put it into the state under test, and
  // returns what the callback returned.
  std::function<bool(kelvra::MeanVariance&)> call;
};

// Asks with n = 2 and m = 1, the size of the problem built in the test, so a refusal cannot be
// blamed on mismatched dimensions. The output arrays have room for that size and are never read
// here.
bool bounds_info(kelvra::MeanVariance& p) {
  Ipopt::Number xl[2], xu[2], gl, gu;
  return p.get_bounds_info(2, xl, xu, 1, &gl, &gu);
}

// The start for x is requested in every call, as Ipopt does; the two flags for the multipliers are
// what the rows vary.
bool starting_point(kelvra::MeanVariance& p, bool init_z, bool init_lambda) {
  Ipopt::Number x[2], zl[2], zu[2], lambda;
  return p.get_starting_point(2, true, x, init_z, zl, zu, 1, init_lambda,
                              &lambda);
}

// The first row uses the problem as constructed, without a call to setBoundedConstraint. The two
// multiplier rows raise one flag each, so that each request is shown to be refused on its own.
const Refusal kRefusals[] = {
    {"BoundsNeverSet", bounds_info},
    {"LowerBoundsShort",
     [](kelvra::MeanVariance& p) {
       // The setter takes the short vector without complaint as far as this row is concerned; the
       // refusal is expected later, when the callback is asked for the bounds.
       p.setBoundedConstraint(Eigen::VectorXd::Zero(1),
                              Eigen::VectorXd::Ones(2));
       return bounds_info(p);
     }},
    {"UpperBoundsShort",
     [](kelvra::MeanVariance& p) {
       // The lower bounds are complete and the upper ones empty, so checking the length of the
       // lower vector alone would not be enough.
       p.setBoundedConstraint(Eigen::VectorXd::Zero(2), Eigen::VectorXd());
       return bounds_info(p);
     }},
    {"BoundMultipliersAsked",
     [](kelvra::MeanVariance& p) { return starting_point(p, true, false); }},
    {"ConstraintMultipliersAsked",
     [](kelvra::MeanVariance& p) { return starting_point(p, false, true); }},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class CallbackRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(CallbackRefusals, ReturnFalse) {
  // Each row gets a new problem, so bounds set by one row cannot reach another. The object lives
  // on the stack and must not be handed to an Ipopt SmartPtr, which would delete it on its last
  // release. The covariance has the full 2·2 values, so construction succeeds and only the
  // callback can refuse.
  kelvra::MeanVariance problem({0.1, 0.2}, {0.04, 0.01, 0.01, 0.09}, 2.0);
  EXPECT_FALSE(GetParam().call(problem));
}

INSTANTIATE_TEST_SUITE_P(MeanVariance, CallbackRefusals,
                         ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
