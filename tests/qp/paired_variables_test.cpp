// Programs with variables t free of curvature whose rows pair each with one
// other variable, xᵢ − tᵢ ≤ x⁰ᵢ and −xᵢ − tᵢ ≤ −x⁰ᵢ, plus Σt ≤ τ: the
// interior point eliminates them per pair. Each answer is checked against
// the optimality conditions computed here from the data, and against the
// same program with a curvature of 1e-10 on t, which the elimination does
// not take (every t then has a non-zero column of Q) and which moves the
// optimum by far less than the tolerances.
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
// Stationarity, signs and complementarity relative to the gradient's size.
constexpr double kKktTolerance = 1e-8;
// Rows and bounds, relative to 1 + the side's size.
constexpr double kFeasibilityTolerance = 1e-10;
// The two programs' objectives, relative to max(1, |objective|).
constexpr double kObjectiveTolerance = 1e-7;
// The curvature on t that keeps the second program on the general system.
constexpr double kCoupling = 1e-10;

enum class Start { equal, some_at_zero, some_fixed };

struct Case {
  std::string name;
  int n;
  std::uint64_t seed;
  double limit;  // τ
  Start start;
  Status expected;
};

void PrintTo(const Case& k, std::ostream* out) { *out << k.name; }

// Utility λ = 2 on the seeded factor model, weights in [0, 0.3] summing to
// 1, t ≥ 0 with t ≥ |x − x⁰| and Σt ≤ τ; x⁰ sums to 1 and lies in the box.
QuadraticProgram program_of(const Case& k, double tCurvature) {
  const int n = k.n;
  const auto model = kelvra::testing::factor_model(n, k.seed);
  QuadraticProgram p;
  p.Q = MatrixXd::Zero(2 * n, 2 * n);
  p.Q.topLeftCorner(n, n) =
      2.0 * Eigen::Map<const MatrixXd>(model.sigma.data(), n, n);
  p.Q.bottomRightCorner(n, n).diagonal().setConstant(tCurvature);
  p.c = VectorXd::Zero(2 * n);
  p.c.head(n) = -Eigen::Map<const VectorXd>(model.mu.data(), n);
  VectorXd current = VectorXd::Constant(n, 1.0 / n);
  if (k.start == Start::some_at_zero) {
    // Every third weight at its lower bound, the rest sharing the budget.
    for (int i = 0; i < n; i += 3) current[i] = 0.0;
    current /= current.sum();
  }
  const Index m = 2 + 2 * n;
  p.A = MatrixXd::Zero(m, 2 * n);
  p.rowLower = VectorXd::Constant(m, -kInf);
  p.rowUpper = VectorXd::Constant(m, kInf);
  p.A.row(0).head(n).setOnes();
  p.rowLower[0] = p.rowUpper[0] = 1.0;
  for (int i = 0; i < n; ++i) {
    const Index below = 1 + 2 * i, above = below + 1;
    p.A(below, i) = 1.0;
    p.A(below, n + i) = -1.0;
    p.rowUpper[below] = current[i];
    p.A(above, i) = -1.0;
    p.A(above, n + i) = -1.0;
    p.rowUpper[above] = -current[i];
  }
  p.A.row(m - 1).tail(n).setOnes();
  p.rowUpper[m - 1] = k.limit;
  p.lower = VectorXd::Zero(2 * n);
  p.upper = VectorXd::Constant(2 * n, kInf);
  p.upper.head(n).setConstant(0.3);
  if (k.start == Start::some_fixed) {
    // Every eighth weight held at 0, away from its start: its t's rows then
    // bound t alone, t ≥ x⁰ᵢ, and spend a fixed part of the limit.
    for (int i = 0; i < n; i += 8) p.lower[i] = p.upper[i] = 0.0;
  }
  return p;
}

class PairedVariables : public ::testing::TestWithParam<Case> {};

TEST_P(PairedVariables, OptimalAndEqualToTheGeneralSystemsAnswer) {
  const Case& k = GetParam();
  const QuadraticProgram paired = program_of(k, 0.0);
  const QuadraticProgram general = program_of(k, kCoupling);
  const DenseQpResult a = solve_dense_qp(paired);
  const DenseQpResult b = solve_dense_qp(general);
  ASSERT_EQ(a.status, k.expected) << a.message;
  ASSERT_EQ(b.status, k.expected) << b.message;
  if (k.expected != Status::optimal) return;
  EXPECT_LE(kkt_violation(paired, a), kKktTolerance);
  EXPECT_LE(infeasibility(paired, a.x), kFeasibilityTolerance);
  const double fa = objective(paired, a.x), fb = objective(general, b.x);
  EXPECT_NEAR(fa, fb, kObjectiveTolerance * std::max(1.0, std::abs(fb)));
  const int n = k.n;
  EXPECT_LE((a.x.head(n) - b.x.head(n)).cwiseAbs().maxCoeff(), 1e-5);
  // The turnover the answer spends is within the limit.
  EXPECT_LE(a.x.tail(n).sum(), k.limit + kFeasibilityTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PairedVariables,
    ::testing::Values(
        Case{"binding_n8", 8, 3, 0.1, Start::equal, Status::optimal},
        Case{"binding_n60", 60, 5, 0.2, Start::equal, Status::optimal},
        Case{"slack_n30", 30, 7, 5.0, Start::equal, Status::optimal},
        Case{"start_at_bound_n45", 45, 9, 0.15, Start::some_at_zero,
             Status::optimal},
        // Three of 24 held at 0 spend 1/8 of the limit, and as much again
        // moves into the others: feasible from 1/4 on.
        Case{"some_fixed_n24", 24, 15, 0.5, Start::some_fixed, Status::optimal},
        Case{"some_fixed_infeasible_n24", 24, 17, 0.2, Start::some_fixed,
             Status::infeasible},
        // x must stay at x⁰: every pair of rows and every t = 0 active.
        Case{"zero_limit_n20", 20, 11, 0.0, Start::equal, Status::optimal},
        Case{"negative_limit_n20", 20, 13, -0.1, Start::equal,
             Status::infeasible}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
