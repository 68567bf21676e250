// Programs whose rows bound auxiliary variables without curvature, t ≥ |x −
// x⁰| or s ≥ |x|, which the clean-up substitutes out: their answers checked
// against the optimality conditions computed here from the problem data, and
// their objectives against the same program with the auxiliary variables
// stated in units 1e4 times larger (each row's t entry then falls below the
// pivot the substitution takes, so that program goes through the general
// system).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/status.hpp>
#include <limits>
#include <ostream>
#include <string>

#include "tests/support/factor_model.hpp"
#include "tests/support/program_conditions.hpp"

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::qp::DenseQpResult;
using kelvra::qp::QuadraticProgram;
using kelvra::qp::solve_dense_qp;
using kelvra::qp::Status;
using kelvra::testing::infeasibility;
using kelvra::testing::kkt_violation;
using kelvra::testing::objective;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Stationarity, signs and complementarity relative to the gradient's size:
// the engine's dual tolerance with room for the test's own rounding.
constexpr double kKktTolerance = 1e-8;
// Rows and bounds, relative to 1 + the side's size.
constexpr double kFeasibilityTolerance = 1e-10;
// The two programs' objectives, relative to max(1, |objective|).
constexpr double kObjectiveTolerance = 1e-8;
// How much larger the second program's units of t are.
constexpr double kUnit = 1e4;

enum class Rows { turnover_limit, costs, leverage, costs_and_turnover };

struct Case {
  std::string name;
  int n;
  std::uint64_t seed;
  Rows rows;
  double limit;  // τ or L
};

void PrintTo(const Case& k, std::ostream* out) { *out << k.name; }

// Utility λ = 2 on the seeded factor model, weights in [−0.1, 0.3] summing
// to 1, and n auxiliary variables a ≥ 0 (scaled by `unit`) with a/unit ≥
// |x − x⁰| (x⁰ = 0 for leverage), then Σa/unit ≤ limit or a cost on Σa.
QuadraticProgram program_of(const Case& k, double unit) {
  const int n = k.n;
  const auto model = kelvra::testing::factor_model(n, k.seed);
  QuadraticProgram p;
  p.Q = MatrixXd::Zero(2 * n, 2 * n);
  p.Q.topLeftCorner(n, n) =
      2.0 * Eigen::Map<const MatrixXd>(model.sigma.data(), n, n);
  p.c = VectorXd::Zero(2 * n);
  p.c.head(n) = -Eigen::Map<const VectorXd>(model.mu.data(), n);
  const bool costs =
      k.rows == Rows::costs || k.rows == Rows::costs_and_turnover;
  const bool limited = k.rows != Rows::costs;
  if (costs) p.c.tail(n).setConstant(5e-4 / unit);
  // Current holdings: equal weights, a few moved away so that x⁰ ≠ x.
  VectorXd current = VectorXd::Constant(n, 1.0 / n);
  if (k.rows == Rows::leverage) current.setZero();
  const Index m = 1 + 2 * n + (limited ? 1 : 0);
  p.A = MatrixXd::Zero(m, 2 * n);
  p.rowLower = VectorXd::Constant(m, -kInf);
  p.rowUpper = VectorXd::Constant(m, kInf);
  p.A.row(0).head(n).setOnes();
  p.rowLower[0] = p.rowUpper[0] = 1.0;
  for (int i = 0; i < n; ++i) {
    const Index below = 1 + 2 * i, above = below + 1;
    p.A(below, i) = 1.0;
    p.A(below, n + i) = -1.0 / unit;
    p.rowUpper[below] = current[i];
    p.A(above, i) = 1.0;
    p.A(above, n + i) = 1.0 / unit;
    p.rowLower[above] = current[i];
  }
  if (limited) {
    p.A.row(m - 1).tail(n).setConstant(1.0 / unit);
    p.rowUpper[m - 1] = k.limit;
  }
  p.lower = VectorXd::Zero(2 * n);
  p.upper = VectorXd::Constant(2 * n, kInf);
  p.lower.head(n).setConstant(-0.1);
  p.upper.head(n).setConstant(0.3);
  return p;
}

class AuxiliaryRows : public ::testing::TestWithParam<Case> {};

TEST_P(AuxiliaryRows, OptimalAndEqualToTheGeneralSystemsAnswer) {
  const Case& k = GetParam();
  const QuadraticProgram substituted = program_of(k, 1.0);
  const QuadraticProgram general = program_of(k, kUnit);
  const DenseQpResult a = solve_dense_qp(substituted);
  const DenseQpResult b = solve_dense_qp(general);
  ASSERT_EQ(a.status, Status::optimal) << a.message;
  ASSERT_EQ(b.status, Status::optimal) << b.message;
  EXPECT_LE(kkt_violation(substituted, a), kKktTolerance);
  EXPECT_LE(infeasibility(substituted, a.x), kFeasibilityTolerance);
  const double fa = objective(substituted, a.x), fb = objective(general, b.x);
  EXPECT_NEAR(fa, fb, kObjectiveTolerance * std::max(1.0, std::abs(fb)));
  // The auxiliary variables at |x − x⁰| where their limit or cost binds
  // them there: the weights agree with the general system's.
  const int n = k.n;
  EXPECT_LE((a.x.head(n) - b.x.head(n)).cwiseAbs().maxCoeff(), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    SeededPrograms, AuxiliaryRows,
    ::testing::Values(
        // A tight limit leaves many assets where they are: both their rows
        // and t = 0 active, a degenerate vertex.
        Case{"turnover_tight_n12", 12, 7, Rows::turnover_limit, 0.05},
        Case{"turnover_n40", 40, 11, Rows::turnover_limit, 0.4},
        Case{"costs_n12", 12, 13, Rows::costs, 0.0},
        Case{"costs_n60", 60, 17, Rows::costs, 0.0},
        Case{"leverage_n30", 30, 19, Rows::leverage, 1.3},
        Case{"costs_and_turnover_n50", 50, 23, Rows::costs_and_turnover, 0.2}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
