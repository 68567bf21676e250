#include "kelvra/lpoptimizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kelvra::LpOptimizer;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A vertex of a small, well-scaled LP is exact up to a few roundings.
constexpr double vertexTolerance = 1e-9;
// feval() and Σ cⱼxⱼ sum the same products, possibly in another order.
constexpr double objectiveTolerance = 1e-9;

// Relative to b, which is never 0 here: objectives of daily returns are
// around 1e-3, where an absolute tolerance would say little.
double relative_error(double a, double b) {
  return std::fabs(a - b) / std::fabs(b);
}

// The column-ordered matrix as the solved model holds it.
struct Structure {
  int rows = 0;
  std::vector<double> values;
  std::vector<int> rowIndices;
  std::vector<int> columnStarts;
  std::vector<int> columnLengths;
};

Structure structure_of(const LpOptimizer& lp) {
  const CoinPackedMatrix& a = *lp.matrix();
  EXPECT_TRUE(a.isColOrdered());
  const int elements = a.getNumElements();
  const int columns = a.getNumCols();
  return {a.getNumRows(),
          {a.getElements(), a.getElements() + elements},
          {a.getIndices(), a.getIndices() + elements},
          {a.getVectorStarts(), a.getVectorStarts() + columns + 1},
          {a.getVectorLengths(), a.getVectorLengths() + columns}};
}

// Whatever `action` writes to fd 1 (printf and std::cout alike).
std::string printed_by(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// An optimal model whose reported objective is that of its own solution.
void expect_consistent(const LpOptimizer& lp, const std::vector<double>& c) {
  ASSERT_TRUE(lp.isProvenOptimal()) << "status " << lp.status();
  const std::vector<double> x = lp.xValue();
  ASSERT_EQ(x.size(), c.size());
  EXPECT_EQ(lp.xValue(), x);  // a second call reads the same solution
  const double cx = std::inner_product(c.begin(), c.end(), x.begin(), 0.0);
  EXPECT_LE(relative_error(lp.feval(), cx), objectiveTolerance)
      << lp.feval() << " vs " << cx;
}

void expect_solution(const LpOptimizer& lp, const std::vector<double>& c,
                     const std::vector<double>& expectedX,
                     double expectedObjective) {
  expect_consistent(lp, c);
  const std::vector<double> x = lp.xValue();
  for (std::size_t j = 0; j < x.size() && j < expectedX.size(); ++j) {
    EXPECT_NEAR(x[j], expectedX[j], vertexTolerance) << "column " << j;
  }
  EXPECT_LE(relative_error(lp.feval(), expectedObjective), vertexTolerance);
}

TEST(LpOptimizerStructure, SingleRowExample) {
  // Row x₀ + 2x₂ with bounds [0, 4]; the zero in column 1 is left out.
  const LpOptimizer lp({1, 0, 2, 0, 4}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0});
  const Structure s = structure_of(lp);
  EXPECT_EQ(s.rows, 1);
  EXPECT_EQ(s.values, (std::vector<double>{1, 2}));
  EXPECT_EQ(s.rowIndices, (std::vector<int>{0, 0}));
  EXPECT_EQ(s.columnStarts, (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(s.columnLengths, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(lp.getRowLower()[0], 0.0);
  EXPECT_EQ(lp.getRowUpper()[0], 4.0);
}

TEST(LpOptimizerStructure, DropsOnlyValuesBelowTheToleranceAndNaN) {
  struct Case {
    double value;
    bool kept;
  };
  const Case cases[] = {{0.0, false},    {-0.0, false}, {5e-10, false},
                        {-5e-10, false}, {nan, false},  {1e-9, true},
                        {-1e-9, true},   {2e-9, true},  {inf, true},
                        {-inf, true},    {-3.5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("coefficient " + testing::PrintToString(c.value));
    std::unique_ptr<LpOptimizer> lp;
    // An infinite coefficient stops the solve, silently and without throwing.
    EXPECT_EQ(printed_by([&] {
                lp.reset(new LpOptimizer({c.value, -1, 1}, {0}, {1}, {1}));
              }),
              "");
    const Structure s = structure_of(*lp);
    EXPECT_EQ(s.rows, 1);
    if (c.kept) {
      EXPECT_EQ(s.values, std::vector<double>{c.value});
      EXPECT_EQ(s.columnLengths, std::vector<int>{1});
    } else {
      EXPECT_TRUE(s.values.empty());
      EXPECT_EQ(s.columnLengths, std::vector<int>{0});
    }
  }
}

TEST(LpOptimizerStructure, EveryCoefficientDropped) {
  // Two rows of three coefficients, all of them zero or negligible.
  const LpOptimizer lp({0, -0.0, 5e-10, -1, 1, nan, 0, -5e-10, 0, 1}, {0, 0, 0},
                       {1, 1, 1}, {1, 1, 1});
  const Structure s = structure_of(lp);
  EXPECT_EQ(s.rows, 2);
  EXPECT_TRUE(s.values.empty());
  EXPECT_EQ(s.columnStarts, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(s.columnLengths, (std::vector<int>{0, 0, 0}));
}

// A seeded random LP, feasible (its rows bracket a point of the box [0, 1])
// and bounded by that box, with one column whose entries are all dropped.
struct RandomLp {
  int m = 23;
  int n = 17;
  int emptyColumn = 6;
  std::vector<double> constraintMatrix;
  std::vector<double> c;

  RandomLp() {
    std::mt19937_64 rng(20240601);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::bernoulli_distribution present(0.3);
    const double negligible[] = {0.0, -0.0, 5e-10, -5e-10, nan};
    std::vector<double> point(n);
    for (double& p : point) p = 0.5 + 0.5 * uniform(rng);
    for (int i = 0; i < m; ++i) {
      double activity = 0.0;
      for (int j = 0; j < n; ++j) {
        double a = present(rng) ? uniform(rng) : 0.0;
        if (j == emptyColumn) a = negligible[i % 5];
        constraintMatrix.push_back(a);
        if (!std::isnan(a)) activity += a * point[j];
      }
      constraintMatrix.push_back(activity - 0.25 * (1 + uniform(rng)));
      constraintMatrix.push_back(activity + 0.25 * (1 + uniform(rng)));
    }
    for (int j = 0; j < n; ++j) c.push_back(uniform(rng));
  }
  double a(int i, int j) const { return constraintMatrix[i * (n + 2) + j]; }
};

TEST(LpOptimizerStructure, ColumnsInOrderAndRowsAscending) {
  const RandomLp p;
  const LpOptimizer lp(p.constraintMatrix, std::vector<double>(p.n, 0.0),
                       std::vector<double>(p.n, 1.0), p.c);
  const Structure s = structure_of(lp);
  ASSERT_EQ(s.rows, p.m);
  ASSERT_EQ(s.columnStarts.size(), std::size_t(p.n) + 1);
  EXPECT_EQ(s.columnStarts.front(), 0);
  for (int j = 0; j < p.n; ++j) {
    SCOPED_TRACE("column " + std::to_string(j));
    std::vector<int> expectedRows;
    std::vector<double> expectedValues;
    for (int i = 0; i < p.m; ++i) {
      if (std::fabs(p.a(i, j)) >= 1e-9) {  // false for NaN
        expectedRows.push_back(i);
        expectedValues.push_back(p.a(i, j));
      }
    }
    const int start = s.columnStarts[j];
    const int length = s.columnLengths[j];
    EXPECT_EQ(s.columnStarts[j + 1], start + length);
    EXPECT_EQ(std::vector<int>(s.rowIndices.begin() + start,
                               s.rowIndices.begin() + start + length),
              expectedRows);
    EXPECT_EQ(std::vector<double>(s.values.begin() + start,
                                  s.values.begin() + start + length),
              expectedValues);
  }
  EXPECT_EQ(s.columnLengths[p.emptyColumn], 0);
  for (int i = 0; i < p.m; ++i) {
    EXPECT_EQ(lp.getRowLower()[i], p.a(i, p.n)) << "row " << i;
    EXPECT_EQ(lp.getRowUpper()[i], p.a(i, p.n + 1)) << "row " << i;
  }
  expect_consistent(lp, p.c);
}

TEST(LpOptimizerStructure, PartialRowAtTheEndIsIgnored) {
  // n = 3, so a row takes 5 values; the 7s stand where a partial row would be.
  struct Case {
    std::size_t size;
    int rows;
    std::size_t elements;
  };
  const Case cases[] = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0},
                        {5, 1, 3}, {9, 1, 3}, {10, 2, 5}};
  const std::vector<double> twoRows = {1, 1, 1, 0, 2, 1, -1, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::vector<double> constraintMatrix(twoRows.begin(),
                                         twoRows.begin() + c.rows * 5);
    constraintMatrix.resize(c.size, 7.0);
    const LpOptimizer lp(constraintMatrix, {0, 0, 0}, {1, 1, 1}, {1, 1, 1});
    const Structure s = structure_of(lp);
    EXPECT_EQ(s.rows, c.rows);
    EXPECT_EQ(s.values.size(), c.elements);
    EXPECT_EQ(lp.xValue().size(), 3u);
  }
}

TEST(LpOptimizerSolve, TwoRowsWithAnEqualityRow) {
  // min x₀ + x₁  s.t.  x₀ + 2x₁ ≥ 1,  3x₀ − x₁ = 0,  x ≥ 0.
  // The equality gives x₁ = 3x₀, the other row then x₀ ≥ 1/7: x = (1/7, 3/7).
  const std::vector<double> c = {1, 1};
  const LpOptimizer lp({1, 2, 1, 1e30, 3, -1, 0, 0}, {0, 0}, {inf, 1e30}, c);
  expect_solution(lp, c, {1.0 / 7, 3.0 / 7}, 4.0 / 7);
}

TEST(LpOptimizerSolve, ThreeRowsWithAFreeRow) {
  // min x₀ + 2x₁ + 3x₂  s.t.  x₀ + x₁ + x₂ = 1,  x₀ + x₁ ≤ 0.5,
  // 5x₀ − 7x₂ free,  x ≥ 0. With x₂ = 1 − x₀ − x₁ the cost is
  // 3 − 2x₀ − x₁, least at x₀ = 0.5, x₁ = 0: x = (0.5, 0, 0.5), cost 2. The
  // free row is −1 there, so reading its bounds as finite would move x.
  const std::vector<double> c = {1, 2, 3};
  const LpOptimizer lp({1, 1, 1, 1, 1,       //
                        1, 1, 0, -inf, 0.5,  //
                        5, 0, -7, -1e30, 1e30},
                       {0, 0, 0}, {1e30, 1e30, 1e30}, c);
  EXPECT_EQ(lp.getNumRows(), 3);
  expect_solution(lp, c, {0.5, 0, 0.5}, 2.0);
}

TEST(LpOptimizerSolve, ColumnBoundsAloneWithoutRows) {
  // No row: each column sits at the bound its cost favours.
  const std::vector<double> c = {1, -2, 0.5};
  for (const std::vector<double>& constraintMatrix :
       {std::vector<double>{}, std::vector<double>{1, 2, 3, 4}}) {
    const LpOptimizer lp(constraintMatrix, {-1, 0, 2}, {3, 5, 4}, c);
    EXPECT_EQ(lp.getNumRows(), 0);
    expect_solution(lp, c, {-1, 5, 2}, -1 - 10 + 1);
  }
}

TEST(LpOptimizerSolve, PortfolioFillsTheHighestReturnsFirst) {
  // max μᵀx s.t. Σxᵢ = 1, 0 ≤ xᵢ ≤ cap: the best assets get cap each, the
  // next one the rest of the budget.
  const int n = 40;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> drift(5e-4, 5e-4);
  std::vector<double> mu(n);
  for (double& m : mu) m = drift(rng);
  std::vector<double> c(n);
  std::transform(mu.begin(), mu.end(), c.begin(), std::negate<>());
  std::vector<double> budget(n, 1.0);
  budget.insert(budget.end(), {1.0, 1.0});
  std::vector<int> byReturn(n);
  std::iota(byReturn.begin(), byReturn.end(), 0);
  std::sort(byReturn.begin(), byReturn.end(),
            [&](int a, int b) { return mu[a] > mu[b]; });

  for (const double cap : {0.07, 0.3, 1.0}) {
    SCOPED_TRACE("cap " + std::to_string(cap));
    std::vector<double> expected(n, 0.0);
    double left = 1.0;
    for (const int i : byReturn) {
      expected[i] = std::min(cap, left);
      left -= expected[i];
    }
    const double best =
        std::inner_product(mu.begin(), mu.end(), expected.begin(), 0.0);
    const LpOptimizer lp(budget, std::vector<double>(n, 0.0),
                         std::vector<double>(n, cap), c);
    expect_solution(lp, c, expected, -best);
  }
}

TEST(LpOptimizerSolve, InfeasibleAndUnboundedConstructSilently) {
  struct Case {
    const char* name;
    std::vector<double> constraintMatrix, lower, upper, c;
    bool infeasible;
  };
  const Case cases[] = {
      // x₀ + x₁ ≥ 3 with both in [0, 1].
      {"infeasible row", {1, 1, 3, inf}, {0, 0}, {1, 1}, {1, 1}, true},
      // Budget 1 with caps 0.2 on two assets.
      {"capped budget", {1, 1, 1, 1}, {0, 0}, {.2, .2}, {-1, -2}, true},
      // min −x₀ − x₁ s.t. x₀ − x₁ ≤ 1: unbounded along (1, 1).
      {"unbounded ray", {1, -1, -inf, 1}, {0, 0}, {inf, inf}, {-1, -1}, false},
      {"unbounded column", {}, {0}, {1e30}, {-1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LpOptimizer> lp;
    EXPECT_EQ(
        printed_by([&] {
          lp.reset(new LpOptimizer(c.constraintMatrix, c.lower, c.upper, c.c));
        }),
        "");
    EXPECT_EQ(lp->isProvenPrimalInfeasible(), c.infeasible)
        << "status " << lp->status();
    EXPECT_EQ(lp->isProvenDualInfeasible(), !c.infeasible)
        << "status " << lp->status();
    EXPECT_EQ(lp->xValue().size(), c.lower.size());
  }
}

TEST(LpOptimizerSolve, OptimalSolvePrintsNothing) {
  const RandomLp p;
  std::unique_ptr<LpOptimizer> lp;
  EXPECT_EQ(printed_by([&] {
              lp.reset(new LpOptimizer(p.constraintMatrix,
                                       std::vector<double>(p.n, 0.0),
                                       std::vector<double>(p.n, 1.0), p.c));
            }),
            "");
  EXPECT_TRUE(lp->isProvenOptimal());
}

TEST(LpOptimizerSolve, ValuesJustInsideTheLimitsSolve) {
  // Costs and finite bounds just below 1e20, and rows whose bound plus
  // |coefficient| times column bound stays below it, go through unchanged.
  struct Case {
    const char* name;
    std::vector<double> constraintMatrix, lower, upper, c;
    double x0;
  };
  const Case cases[] = {
      {"finite lower bound -1e19", {}, {-1e19}, {0}, {1}, -1e19},
      {"cost 9e19", {}, {1}, {2}, {9e19}, 1},
      {"row bound -9e19 on a free column",
       {1, -9e19, 1e30},
       {-1e30},
       {inf},
       {1},
       -9e19},
      {"row sum 9e19", {9, -1, 0, 1e30}, {0, -inf}, {1e19, inf}, {-1, 0}, 1e19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LpOptimizer lp(c.constraintMatrix, c.lower, c.upper, c.c);
    expect_consistent(lp, c.c);
    EXPECT_LE(relative_error(lp.xValue()[0], c.x0), vertexTolerance);
  }
}

TEST(LpOptimizerSolve, BoundsFrom1e30AreInfinite) {
  // min −x₀ with x₀ ≤ 1e30, and min x₀ with x₀ ≥ −1e30: both unbounded.
  const LpOptimizer above({}, {0}, {1e30}, {-1});
  EXPECT_TRUE(above.isProvenDualInfeasible()) << "status " << above.status();
  const LpOptimizer below({1, -1e30, 1}, {-1e30}, {1}, {1});
  EXPECT_TRUE(below.isProvenDualInfeasible()) << "status " << below.status();
}

TEST(LpOptimizerRejects, MissingColumnsAndShortVectors) {
  struct Case {
    std::vector<double> constraintMatrix, lower, upper, c;
    std::string message;
  };
  const std::vector<double> row = {1, 1, 1, 0, 1};  // 0 ≤ x₀ + x₁ + x₂ ≤ 1
  const std::vector<double> three = {0, 0, 0};
  const std::string noColumns =
      "LpOptimizer: columnLower has 0 values, expected at least 1";
  const Case cases[] = {
      {{}, {}, {}, {}, noColumns},
      // Rejected before the size of constraintMatrix is divided by n + 2.
      {{1, 2, 3}, {}, {1}, {1}, noColumns},
      {row,
       three,
       {1, 1},
       three,
       "LpOptimizer: columnUpper has 2 values, expected 3"},
      {row,
       three,
       three,
       {1},
       "LpOptimizer: objective has 1 values, expected 3"},
  };
  for (const Case& c : cases) {
    try {
      LpOptimizer(c.constraintMatrix, c.lower, c.upper, c.c);
      ADD_FAILURE() << "no exception, expected: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The sparse form on a program whose dense rows would take 4·10⁴ × 4·10⁴
// doubles (12.8 GB): max μᵀx over Σx = 1, 0 ≤ x ≤ cap and ‖x − x⁰‖₁ ≤ τ, stated
// with t ≥ |x − x⁰|. From x⁰ = e₀ (the lowest return) the best use of τ moves
// τ/2 from asset 0 to the highest returns, cap each.
TEST(LpOptimizerSparse, TurnoverProgramOfManyColumns) {
  const std::size_t n = 20000;
  const double cap = 5e-4;
  const double tau = 0.5;
  std::vector<double> c(2 * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    c[i] = -(1.0 + static_cast<double>((i * 7919) % n) / n);  // −μᵢ
  c[0] = -0.5;
  std::vector<LpOptimizer::Coefficient> a;
  std::vector<double> rowLower, rowUpper;
  const auto row = [&](double lo, double hi) {
    rowLower.push_back(lo);
    rowUpper.push_back(hi);
    return rowLower.size() - 1;
  };
  const std::size_t budget = row(1, 1);
  const std::size_t turnover = row(-1e30, tau);
  for (std::size_t i = 0; i < n; ++i) {
    const double current = i == 0 ? 1.0 : 0.0;
    a.push_back({budget, i, 1.0});
    a.push_back({turnover, n + i, 1.0});
    const std::size_t up = row(-1e30, current);  // xᵢ − tᵢ ≤ x⁰ᵢ
    a.push_back({up, i, 1.0});
    a.push_back({up, n + i, -1.0});
    const std::size_t down = row(current, 1e30);  // xᵢ + tᵢ ≥ x⁰ᵢ
    a.push_back({down, i, 1.0});
    a.push_back({down, n + i, 1.0});
  }
  std::vector<double> lower(2 * n, 0.0), upper(2 * n, 1e30);
  std::fill(upper.begin(), upper.begin() + n, cap);
  upper[0] = 1.0;
  const LpOptimizer lp(a, rowLower, rowUpper, lower, upper, c);
  ASSERT_TRUE(lp.isProvenOptimal()) << "status " << lp.status();
  std::vector<double> mu(c.begin() + 1, c.begin() + n);
  std::sort(mu.begin(), mu.end());  // most negative first: highest μ
  const auto moved = static_cast<std::size_t>(tau / 2 / cap);
  const double best =
      0.5 * (1 - tau / 2) +
      -cap * std::accumulate(mu.begin(), mu.begin() + moved, 0.0);
  EXPECT_NEAR(-lp.feval(), best, 1e-9 * best);
}

TEST(LpOptimizerSparse, RejectsMisplacedAndRepeatedCoefficients) {
  struct Case {
    std::vector<LpOptimizer::Coefficient> a;
    std::vector<double> rowUpper;
    std::string message;
  };
  const Case cases[] = {
      {{{0, 2, 1.0}},
       {1},
       "LpOptimizer: coefficient (0, 2) lies outside the 1 rows and 2 "
       "columns"},
      {{{1, 0, 1.0}},
       {1},
       "LpOptimizer: coefficient (1, 0) lies outside the 1 rows and 2 "
       "columns"},
      {{{0, 1, 1.0}, {0, 1, 2.0}},
       {1},
       "LpOptimizer: coefficient (0, 1) is given twice"},
      {{{0, 0, 1.0}}, {1, 2}, "LpOptimizer: rowUpper has 2 values, expected 1"},
      // As the dense form: a row whose reach passes 1e20 would trip Clp.
      {{{0, 0, 1e15}},
       {1},
       "LpOptimizer: rowLower row 0 reaches 1e+21 as its largest finite "
       "bound plus each |coefficient| times its column's largest finite "
       "bound; this must stay below 1e20"},
  };
  for (const Case& c : cases) {
    try {
      LpOptimizer(c.a, {0}, c.rowUpper, {0, 0}, {1e6, 1}, {1, 1});
      ADD_FAILURE() << "no exception, expected: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
