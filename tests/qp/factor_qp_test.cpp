// The factor-form QP engine against the dense engine on the same program
// with Q formed densely (seeded factor models up to 500 variables, bounds,
// rows and the ‖x − x⁰‖₁ limit binding), against the closed-form minimum
// variance by Woodbury's identity, a singular diagonal, k = 0 and k ≥ n,
// infeasible and unbounded programs, and what it refuses; minimum variance
// over a return floor with assets at and near x⁰ under the turnover limit,
// also by its KKT conditions; a sectored program of 8,000 variables by its
// KKT conditions; what a failure at rounding says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/factor_qp.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::qp::FactorQuadraticProgram;
using kelvra::qp::QuadraticProgram;
using kelvra::qp::solve_dense_qp;
using kelvra::qp::solve_factor_qp;
using kelvra::qp::Status;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Both engines promise the objective to about 1e-10 relative.
constexpr double kObjectiveTolerance = 1e-8;
// Weights of a strictly convex program agree to the square root of that.
constexpr double kWeightTolerance = 1e-5;

// A seeded model: loadings N(0, 1)/√k scaled to volatilities of 10–40%,
// F a random covariance, D uniform in [0.01, 0.05]² but 0 on the first
// `zeroSpecific` variables.
FactorQuadraticProgram seeded(Index n, Index k, std::uint64_t seed,
                              Index zeroSpecific = 0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  FactorQuadraticProgram p;
  p.B = MatrixXd::NullaryExpr(n, k, [&] { return 0.2 * normal(rng); });
  MatrixXd root = MatrixXd::NullaryExpr(k, k, [&] { return normal(rng); });
  p.F = root * root.transpose() / static_cast<double>(std::max<Index>(k, 1));
  p.d = VectorXd::NullaryExpr(n, [&] {
    const double s = 0.01 + 0.04 * uniform(rng);
    return s * s;
  });
  p.d.head(zeroSpecific).setZero();
  p.c = -VectorXd::NullaryExpr(n, [&] { return 0.02 + 0.1 * uniform(rng); });
  p.A = MatrixXd::Ones(1, n);
  p.rowLower = p.rowUpper = VectorXd::Ones(1);
  p.lower = VectorXd::Zero(n);
  p.upper = VectorXd::Constant(n, kInf);
  return p;
}

MatrixXd dense_q(const FactorQuadraticProgram& p) {
  MatrixXd q = p.B * p.F * p.B.transpose();
  q.diagonal() += p.d;
  return 0.5 * (q + q.transpose());
}

// The same program for the dense engine; the ‖x − x⁰‖₁ limit lifted to
// t ≥ ±(x − x⁰), Σt ≤ τ over 2n variables.
QuadraticProgram densely(const FactorQuadraticProgram& p) {
  const Index n = p.variableCount(), m = p.rowCount();
  QuadraticProgram q;
  if (!p.hasL1Limit()) {
    q.Q = dense_q(p);
    q.c = p.c;
    q.A = p.A;
    q.rowLower = p.rowLower;
    q.rowUpper = p.rowUpper;
    q.lower = p.lower;
    q.upper = p.upper;
    return q;
  }
  q.Q = MatrixXd::Zero(2 * n, 2 * n);
  q.Q.topLeftCorner(n, n) = dense_q(p);
  q.c = VectorXd::Zero(2 * n);
  q.c.head(n) = p.c;
  q.A = MatrixXd::Zero(m + 2 * n + 1, 2 * n);
  q.rowLower.resize(m + 2 * n + 1);
  q.rowUpper.resize(m + 2 * n + 1);
  q.A.topLeftCorner(m, n) = p.A;
  q.rowLower.head(m) = p.rowLower;
  q.rowUpper.head(m) = p.rowUpper;
  for (Index i = 0; i < n; ++i) {
    q.A(m + 2 * i, i) = -1;
    q.A(m + 2 * i, n + i) = 1;
    q.rowLower[m + 2 * i] = -p.l1Centre[i];
    q.A(m + 2 * i + 1, i) = 1;
    q.A(m + 2 * i + 1, n + i) = 1;
    q.rowLower[m + 2 * i + 1] = p.l1Centre[i];
    q.rowUpper[m + 2 * i] = q.rowUpper[m + 2 * i + 1] = kInf;
  }
  q.A.row(m + 2 * n).tail(n).setOnes();
  q.rowLower[m + 2 * n] = -kInf;
  q.rowUpper[m + 2 * n] = p.l1Limit;
  q.lower = VectorXd::Zero(2 * n);
  q.upper = VectorXd::Constant(2 * n, kInf);
  q.lower.head(n) = p.lower;
  q.upper.head(n) = p.upper;
  return q;
}

void add_row(FactorQuadraticProgram& p, const VectorXd& a, double lo,
             double hi) {
  const Index m = p.A.rows();
  p.A.conservativeResize(m + 1, Eigen::NoChange);
  p.A.row(m) = a.transpose();
  p.rowLower.conservativeResize(m + 1);
  p.rowUpper.conservativeResize(m + 1);
  p.rowLower[m] = lo;
  p.rowUpper[m] = hi;
}

// The first `count` variables' indicator.
VectorXd first(Index n, Index count) {
  VectorXd a = VectorXd::Zero(n);
  a.head(count).setOnes();
  return a;
}

double relative(double a, double b) {
  return std::abs(a - b) / std::max(1.0, std::abs(b));
}

struct Case {
  const char* name;
  Index n, k;
  std::uint64_t seed;
  bool box, groups, turnover;
  Index zeroSpecific;  // the first this many variables have d = 0
};

class AgainstDense : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstDense, SameOptimumAsTheDenseEngine) {
  const Case& c = GetParam();
  FactorQuadraticProgram p = seeded(c.n, c.k, c.seed, c.zeroSpecific);
  if (c.box) p.upper.setConstant(3.0 / static_cast<double>(c.n));
  if (c.groups) {
    // A cap on the first third and a floor on the last quarter, both binding
    // for expected returns that favour neither.
    add_row(p, first(c.n, c.n / 3), -kInf, 0.2);
    VectorXd last = VectorXd::Zero(c.n);
    last.tail(c.n / 4).setOnes();
    add_row(p, last, 0.4, kInf);
  }
  if (c.turnover) {
    p.l1Centre = VectorXd::Constant(c.n, 1.0 / static_cast<double>(c.n));
    p.l1Limit = 0.6;
  }
  const kelvra::qp::FactorQpResult f = solve_factor_qp(p);
  const kelvra::qp::DenseQpResult d = solve_dense_qp(densely(p));
  ASSERT_EQ(d.status, Status::optimal) << d.message;
  ASSERT_EQ(f.status, Status::optimal) << f.message;
  EXPECT_LE(relative(f.objective, d.objective), kObjectiveTolerance)
      << f.objective << " against " << d.objective;
  EXPECT_LE((f.x - d.x.head(c.n)).cwiseAbs().maxCoeff(), kWeightTolerance);
  // The answer's own figures, recomputed here from Q formed densely.
  const MatrixXd q = dense_q(p);
  EXPECT_NEAR(f.objective, 0.5 * f.x.dot(q * f.x) + p.c.dot(f.x),
              1e-12 * (1 + std::abs(f.objective)));
  EXPECT_NEAR(f.x.sum(), 1.0, 1e-10);
  EXPECT_GE(f.x.minCoeff(), 0.0);
  if (c.box) {
    EXPECT_LE(f.x.maxCoeff(), 3.0 / static_cast<double>(c.n));
  }
  if (c.turnover) {
    EXPECT_LE((f.x - p.l1Centre).lpNorm<1>(), p.l1Limit * (1 + 1e-10));
  }
  if (c.turnover && c.zeroSpecific > 0) {
    // These cases are about the limit binding: the dense answer's turnover
    // is at it.
    EXPECT_NEAR((d.x.head(c.n) - p.l1Centre).lpNorm<1>(), p.l1Limit, 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SeededModels, AgainstDense,
    ::testing::Values(
        Case{"budget_only", 40, 3, 1, false, false, false, 0},
        Case{"box", 120, 5, 2, true, false, false, 0},
        Case{"box_groups", 200, 8, 3, true, true, false, 0},
        Case{"groups_turnover", 150, 6, 4, true, true, true, 0},
        Case{"turnover_only", 100, 4, 5, false, false, true, 0},
        Case{"n500", 500, 20, 6, true, true, false, 0},
        Case{"n500_turnover", 500, 10, 7, true, true, true, 0},
        Case{"diagonal_k0", 80, 0, 8, true, true, false, 0},
        Case{"zero_specific_k_equals_n", 30, 30, 9, true, false, false, 30},
        Case{"k_above_n", 20, 35, 10, true, true, false, 0},
        // The turnover rows alone in the low-rank part (k = 0).
        Case{"diagonal_k0_turnover", 80, 0, 11, true, true, true, 0},
        // Some specific variances zero (Σ still definite through F) with the
        // turnover limit binding: the clean-up met a row whose variables it
        // all held, rows dependent on the few free variables, and free
        // variables without curvature of their own.
        Case{"zero_specific_turnover_groups", 200, 10, 15, true, true, true,
             10},
        Case{"zero_specific_turnover_few_free", 150, 6, 17, true, true, true,
             3},
        Case{"zero_specific_turnover_box", 80, 12, 19, true, false, true, 12}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.name);
    });

// Minimum variance with a floor on the expected return, a cap of
// max(0.1, 3/n) and a binding turnover limit from equal weights, on a model
// drawn as the program's factor folders are (loadings N(0, 1/k), F = 0.02(AAᵀ/k
// + I), specific variances in [0.04, 0.16], returns N(6%, 4%)).
struct TargetCase {
  const char* name;
  Index n, k;
  std::uint64_t seed;
  double floorShare;  // the floor from the mean return towards the top
  double turnover;
};

FactorQuadraticProgram return_floor_program(const TargetCase& c) {
  std::mt19937_64 rng(c.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const double k = static_cast<double>(c.k);
  FactorQuadraticProgram p;
  p.B = MatrixXd::NullaryExpr(c.n, c.k,
                              [&] { return normal(rng) / std::sqrt(k); });
  const MatrixXd a =
      MatrixXd::NullaryExpr(c.k, c.k, [&] { return normal(rng); });
  p.F = 0.04 * (a * a.transpose() / k + MatrixXd::Identity(c.k, c.k));
  p.d = VectorXd::NullaryExpr(c.n, [&] { return 0.08 + 0.24 * uniform(rng); });
  const VectorXd mu =
      VectorXd::NullaryExpr(c.n, [&] { return 0.06 + 0.04 * normal(rng); });
  p.c = VectorXd::Zero(c.n);
  p.A.resize(2, c.n);
  p.A.row(0).setOnes();
  p.A.row(1) = mu.transpose();
  std::vector<double> sorted(mu.data(), mu.data() + c.n);
  std::sort(sorted.rbegin(), sorted.rend());
  const double cap = std::max(0.1, 3.0 / static_cast<double>(c.n));
  double top = 0;
  for (int i = 0; i < static_cast<int>(1 / cap); ++i) top += cap * sorted[i];
  p.rowLower.resize(2);
  p.rowUpper.resize(2);
  p.rowLower << 1, mu.mean() + c.floorShare * (top - mu.mean());
  p.rowUpper << 1, kInf;
  p.lower = VectorXd::Zero(c.n);
  p.upper = VectorXd::Constant(c.n, cap);
  p.l1Centre = VectorXd::Constant(c.n, 1.0 / static_cast<double>(c.n));
  p.l1Limit = c.turnover;
  return p;
}

class ReturnFloorWithTurnover : public ::testing::TestWithParam<TargetCase> {};

// The interior point ends with assets a few 10⁻⁶ from x⁰: the clean-up
// once held them at x⁰ though no subgradient balanced them there. The answer is
// checked against the dense engine and by its KKT conditions on Σ formed here.
TEST_P(ReturnFloorWithTurnover, OptimalAndMeetsKkt) {
  const TargetCase& c = GetParam();
  const FactorQuadraticProgram p = return_floor_program(c);
  const kelvra::qp::FactorQpResult f = solve_factor_qp(p);
  const kelvra::qp::DenseQpResult d = solve_dense_qp(densely(p));
  ASSERT_EQ(d.status, Status::optimal) << d.message;
  ASSERT_EQ(f.status, Status::optimal) << f.message;
  EXPECT_LE(relative(f.objective, d.objective), kObjectiveTolerance)
      << f.objective << " against " << d.objective;
  EXPECT_LE((f.x - d.x.head(c.n)).cwiseAbs().maxCoeff(), kWeightTolerance);

  // KKT: Σx − Aᵀy − z + ν·g = 0 with g = sign(x − x⁰) off x⁰ and |g| ≤ 1
  // at it; y, z, ν of the right signs and complementary.
  const MatrixXd q = dense_q(p);
  const VectorXd x = f.x, move = x - p.l1Centre;
  const double nu = f.l1Multiplier;
  const VectorXd left =
      q * x - p.A.transpose() * f.rowMultipliers - f.boundMultipliers;
  const double scale = (q * x).cwiseAbs().maxCoeff();
  constexpr double kKkt = 1e-8;  // relative to the gradient's size
  constexpr double kAtCentre = 1e-12;
  ASSERT_GT(nu, 0.0) << "the turnover limit binds in these cases";
  EXPECT_NEAR(move.lpNorm<1>(), p.l1Limit, 1e-9);
  for (Index i = 0; i < c.n; ++i) {
    if (std::abs(move[i]) <= kAtCentre) {
      EXPECT_LE(std::abs(left[i]), nu + kKkt * scale) << "asset " << i;
    } else {
      EXPECT_NEAR(left[i] + nu * (move[i] > 0 ? 1 : -1), 0.0, kKkt * scale)
          << "asset " << i << " moved " << move[i];
    }
    const double z = f.boundMultipliers[i];
    EXPECT_GE(x[i], -1e-12);
    EXPECT_LE(x[i], p.upper[i] + 1e-12);
    // z·(distance to the bound it belongs to) ≈ 0.
    const double distance = z > 0 ? x[i] : p.upper[i] - x[i];
    EXPECT_LE(std::abs(z) * distance, kKkt * scale) << "asset " << i;
  }
  EXPECT_NEAR(x.sum(), 1.0, 1e-12);
  const double floorSlack = p.A.row(1).dot(x) - p.rowLower[1];
  EXPECT_GE(floorSlack, -1e-12);
  EXPECT_GE(f.rowMultipliers[1], -kKkt * scale);
  EXPECT_LE(f.rowMultipliers[1] * floorSlack, kKkt * scale);
}

INSTANTIATE_TEST_SUITE_P(
    SeededModels, ReturnFloorWithTurnover,
    ::testing::Values(
        // The smallest seeds found where the clean-up held such assets.
        TargetCase{"near_kink_n20", 20, 2, 26, 0.4, 0.5},
        TargetCase{"near_kink_n30", 30, 2, 25, 0.1, 0.3}),
    [](const ::testing::TestParamInfo<TargetCase>& info) {
      return std::string(info.param.name);
    });

// minimise ½xᵀΣx subject to Σx = 1 alone: x = Σ⁻¹1 / 1ᵀΣ⁻¹1, with
// Σ⁻¹ = D⁻¹ − D⁻¹B(F⁻¹ + BᵀD⁻¹B)⁻¹BᵀD⁻¹.
// Variables fixed by their bounds (lower = upper) have no interior for the
// barrier: the engine solves over the others. Against the dense engine,
// which takes them as they are, with and without the ‖x − x⁰‖₁ limit; the
// fixed moves alone past the limit are infeasible.
TEST(FactorQp, FixedVariablesAsTheDenseEngine) {
  struct FixedCase {
    const char* name;
    bool turnover;
    double limit;  // the ‖x − x⁰‖₁ limit, when there is one
  } cases[] = {{"bounds only", false, 0},
               {"turnover binding", true, 0.3},
               {"turnover slack", true, 1.5}};
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Index n = 40;
    FactorQuadraticProgram p = seeded(n, 4, 91, 1);
    p.upper.setConstant(0.1);
    p.lower[0] = p.upper[0] = 0.0;   // held out (and d = 0 there)
    p.lower[1] = p.upper[1] = 0.05;  // held at a set weight
    p.lower[7] = p.upper[7] = 0.02;
    add_row(p, first(n, 10), -kInf, 0.2);
    if (c.turnover) {
      p.l1Centre = VectorXd::Constant(n, 1.0 / static_cast<double>(n));
      p.l1Limit = c.limit;
    }
    const kelvra::qp::FactorQpResult f = solve_factor_qp(p);
    const kelvra::qp::DenseQpResult d = solve_dense_qp(densely(p));
    ASSERT_EQ(d.status, Status::optimal) << d.message;
    ASSERT_EQ(f.status, Status::optimal) << f.message;
    EXPECT_LE(relative(f.objective, d.objective), kObjectiveTolerance);
    EXPECT_LE((f.x - d.x.head(n)).cwiseAbs().maxCoeff(), kWeightTolerance);
    EXPECT_EQ(f.x[0], 0.0);
    EXPECT_EQ(f.x[1], 0.05);
    EXPECT_LE(f.dualResidual, 1e-9);
  }
  FactorQuadraticProgram p = seeded(10, 2, 92);
  p.lower[0] = p.upper[0] = 0.5;  // 0.5 − 0.1 of the limit 0.3 alone
  p.l1Centre = VectorXd::Constant(10, 0.1);
  p.l1Limit = 0.3;
  EXPECT_EQ(solve_factor_qp(p).status, Status::infeasible);
}

TEST(FactorQp, MinimumVarianceMatchesWoodburysClosedForm) {
  for (const Index n : {50, 400}) {
    FactorQuadraticProgram p =
        seeded(n, 6, 100 + static_cast<std::uint64_t>(n));
    p.c.setZero();
    p.lower.setConstant(-kInf);
    const VectorXd dInv = p.d.cwiseInverse();
    const MatrixXd dInvB = dInv.asDiagonal() * p.B;
    const MatrixXd inner = p.F.inverse() + p.B.transpose() * dInvB;
    const VectorXd ones = VectorXd::Ones(n);
    const VectorXd sigmaInvOnes =
        dInv - dInvB * inner.ldlt().solve(dInvB.transpose() * ones);
    const VectorXd expected = sigmaInvOnes / sigmaInvOnes.sum();
    const kelvra::qp::FactorQpResult r = solve_factor_qp(p);
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    EXPECT_LE((r.x - expected).cwiseAbs().maxCoeff(), 1e-9) << "n = " << n;
    EXPECT_NEAR(r.objective, 0.5 / sigmaInvOnes.sum(), 1e-12);
  }
}

TEST(FactorQp, ProvesInfeasibility) {
  struct Infeasible {
    const char* what;
    void (*make)(FactorQuadraticProgram&);
  };
  const Infeasible cases[] = {
      {"box too small for the budget",
       [](FactorQuadraticProgram& p) { p.upper.setConstant(0.5 / 60); }},
      {"group floor above the budget",
       [](FactorQuadraticProgram& p) { add_row(p, first(60, 30), 1.5, kInf); }},
      {"turnover too small to reach the budget",
       [](FactorQuadraticProgram& p) {
         p.l1Centre = VectorXd::Constant(60, 0.5 / 60);
         p.l1Limit = 0.2;
       }},
      {"crossed bounds",
       [](FactorQuadraticProgram& p) {
         p.lower[3] = 0.2;
         p.upper[3] = 0.1;
       }},
  };
  for (const Infeasible& c : cases) {
    FactorQuadraticProgram p = seeded(60, 4, 11);
    c.make(p);
    EXPECT_EQ(solve_factor_qp(p).status, Status::infeasible) << c.what;
  }
}

TEST(FactorQp, FindsUnboundedDescent) {
  // No curvature on the first variable, which is free and pays −1.
  FactorQuadraticProgram p = seeded(10, 0, 12);
  p.d[0] = 0;
  p.A.resize(0, 10);
  p.rowLower.resize(0);
  p.rowUpper.resize(0);
  p.lower[0] = -kInf;
  p.c.setZero();
  p.c[0] = -1;
  EXPECT_EQ(solve_factor_qp(p).status, Status::unbounded);
}

TEST(FactorQp, RefusesMalformedPrograms) {
  struct Bad {
    const char* what;
    void (*make)(FactorQuadraticProgram&);
  };
  const Bad cases[] = {
      {"d of the wrong size", [](FactorQuadraticProgram& p) { p.d.resize(3); }},
      {"F of the wrong size",
       [](FactorQuadraticProgram& p) { p.F = MatrixXd::Identity(2, 2); }},
      {"negative d", [](FactorQuadraticProgram& p) { p.d[1] = -1e-3; }},
      {"indefinite F",
       [](FactorQuadraticProgram& p) { p.F(0, 0) = -p.F(0, 0) - 1; }},
      {"asymmetric F", [](FactorQuadraticProgram& p) { p.F(0, 1) += 1; }},
      {"NaN in B",
       [](FactorQuadraticProgram& p) {
         p.B(2, 1) = std::numeric_limits<double>::quiet_NaN();
       }},
      {"negative l1 limit",
       [](FactorQuadraticProgram& p) {
         p.l1Centre = VectorXd::Zero(8);
         p.l1Limit = -1;
       }},
  };
  for (const Bad& c : cases) {
    FactorQuadraticProgram p = seeded(8, 3, 13);
    c.make(p);
    EXPECT_THROW(solve_factor_qp(p), std::invalid_argument) << c.what;
  }
}

}  // namespace

namespace {

// The equity-sized model of the program's benchmark folder, scaled: a box
// of 100/n, ten sector rows within [0.05, 0.15], the budget, utility λ = 2.
FactorQuadraticProgram sectored(Index n, Index k, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  FactorQuadraticProgram p;
  p.B = MatrixXd::NullaryExpr(
      n, k, [&] { return normal(rng) / std::sqrt(static_cast<double>(k)); });
  const MatrixXd a = MatrixXd::NullaryExpr(k, k, [&] { return normal(rng); });
  p.F = 2.0 * 0.02 *
        (a * a.transpose() / static_cast<double>(k) + MatrixXd::Identity(k, k));
  p.d = VectorXd::NullaryExpr(
      n, [&] { return 2.0 * (0.04 + 0.12 * uniform(rng)); });
  p.c = -VectorXd::NullaryExpr(n, [&] { return 0.06 + 0.04 * normal(rng); });
  p.A = MatrixXd::Zero(11, n);
  p.A.row(0).setOnes();
  for (Index i = 0; i < n; ++i) p.A(1 + i % 10, i) = 1.0;
  p.rowLower = VectorXd::Constant(11, 0.05);
  p.rowUpper = VectorXd::Constant(11, 0.15);
  p.rowLower[0] = p.rowUpper[0] = 1.0;
  p.lower = VectorXd::Zero(n);
  p.upper = VectorXd::Constant(n, 100.0 / static_cast<double>(n));
  return p;
}

// At this size the iterations came within 1e3 of the tolerances, missed
// them, and the next Newton system failed at μ near 10⁻¹⁶: that nearly
// converged iterate is now cleaned up and measured. Checked by the KKT
// conditions, recomputed here (the dense engine is too slow at n = 8,000).
TEST(FactorQp, SectoredProgramAtEightThousandMeetsKkt) {
  const FactorQuadraticProgram p = sectored(8000, 50, 1);
  const kelvra::qp::FactorQpResult r = solve_factor_qp(p);
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  const VectorXd& x = r.x;
  const VectorXd qx = p.d.cwiseProduct(x) + p.B * (p.F * (p.B.transpose() * x));
  const VectorXd ax = p.A * x;
  const VectorXd& y = r.rowMultipliers;
  const VectorXd& z = r.boundMultipliers;
  const VectorXd stationarity = qx + p.c - p.A.transpose() * y - z;
  const double scale =
      std::max(qx.cwiseAbs().maxCoeff(), p.c.cwiseAbs().maxCoeff());
  EXPECT_LE(stationarity.cwiseAbs().maxCoeff(), 1e-8 * scale);
  EXPECT_NEAR(ax[0], 1.0, 1e-10);
  double complementarity = 0.0;
  for (Index i = 0; i < x.size(); ++i) {
    EXPECT_GE(x[i], p.lower[i] - 1e-12);
    EXPECT_LE(x[i], p.upper[i] + 1e-12);
    complementarity += std::max(z[i], 0.0) * (x[i] - p.lower[i]) +
                       std::max(-z[i], 0.0) * (p.upper[i] - x[i]);
  }
  for (Index j = 1; j < ax.size(); ++j) {
    EXPECT_GE(ax[j], p.rowLower[j] - 1e-10);
    EXPECT_LE(ax[j], p.rowUpper[j] + 1e-10);
    complementarity += std::max(y[j], 0.0) * (ax[j] - p.rowLower[j]) +
                       std::max(-y[j], 0.0) * (p.rowUpper[j] - ax[j]);
  }
  EXPECT_LE(complementarity, 1e-10 * std::abs(r.objective));
  EXPECT_NEAR(r.objective, 0.5 * x.dot(qx) + p.c.dot(x), 1e-12);
}

// Tolerances below rounding: the iterations drive μ far under 10⁻¹⁶ and the
// Newton system or step then fails. The message says that rounding near the
// optimum stopped them, and where the residuals stood, rather than blaming
// F (whose semi-definiteness is checked before the solve).
TEST(FactorQp, AFailureAtRoundingSaysSo) {
  struct Unreachable {
    const char* what;
    void (*make)(FactorQuadraticProgram&);
  };
  const Unreachable cases[] = {
      {"box and budget",
       [](FactorQuadraticProgram& p) { p.upper.setConstant(0.05); }},
      {"box, a group and turnover",
       [](FactorQuadraticProgram& p) {
         p.upper.setConstant(0.05);
         add_row(p, first(60, 20), 0.2, 0.3);
         p.l1Centre = VectorXd::Constant(60, 1.0 / 60);
         p.l1Limit = 0.5;
       }},
  };
  kelvra::qp::FactorQpSettings settings;
  settings.primalTolerance = settings.dualTolerance = settings.gapTolerance =
      1e-30;
  for (const Unreachable& c : cases) {
    FactorQuadraticProgram p = seeded(60, 4, 21);
    c.make(p);
    const kelvra::qp::FactorQpResult r = solve_factor_qp(p, settings);
    ASSERT_EQ(r.status, Status::numerical_failure)
        << c.what << ": " << r.message;
    EXPECT_NE(r.message.find("rounding near the optimum"), std::string::npos)
        << c.what << ": " << r.message;
    EXPECT_NE(r.message.find("times the primal, dual and gap tolerances"),
              std::string::npos)
        << c.what << ": " << r.message;
    EXPECT_EQ(r.message.find("positive semi-definite"), std::string::npos)
        << c.what << ": " << r.message;
  }
}

}  // namespace
