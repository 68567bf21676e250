// solve_dense_qp_in_place: the solve that works on the caller's Q (and, for
// an exactly symmetric one of 40 rows or more, lends its upper triangle's
// memory) gives it back to the bit, whichever way the solve goes, and answers
// as the copying solve does, checked against a closed form and the
// optimality conditions.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/status.hpp>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/factor_model.hpp"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::qp::DenseQpResult;
using kelvra::qp::DenseQpSettings;
using kelvra::qp::QuadraticProgram;
using kelvra::qp::Status;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Stationarity, signs and complementarity, relative to the gradient's size:
// the engine's dual tolerance with room for this test's own rounding.
constexpr double kKktTolerance = 1e-8;

// minimise (λ/2)·xᵀΣx − μᵀx  s.t.  Σx = 1,  lower ≤ x ≤ upper.
QuadraticProgram portfolio(int n, double lambda, double lower, double upper) {
  const kelvra::testing::Portfolio m = kelvra::testing::factor_model(n, 7);
  QuadraticProgram p;
  p.Q = lambda * Eigen::Map<const MatrixXd>(m.sigma.data(), n, n);
  p.c = -Eigen::Map<const VectorXd>(m.mu.data(), n);
  p.A = MatrixXd::Ones(1, n);
  p.rowLower = p.rowUpper = VectorXd::Ones(1);
  p.lower = VectorXd::Constant(n, lower);
  p.upper = VectorXd::Constant(n, upper);
  return p;
}

// The worst violation of Qx + c − Aᵀy − z = 0 and of the multipliers' signs
// and complementarity, relative to the gradient's size, from the program.
double kkt_violation(const QuadraticProgram& p, const DenseQpResult& r) {
  constexpr double active = 1e-9;  // this close to a side is on it
  const VectorXd g = p.Q * r.x + p.c;
  const double size = 1.0 + g.lpNorm<Eigen::Infinity>();
  double worst = (g - p.A.transpose() * r.rowMultipliers - r.boundMultipliers)
                     .lpNorm<Eigen::Infinity>();
  auto sign = [&](double value, double lo, double hi, double w) {
    if (value - lo > active * (1.0 + std::abs(lo))) worst = std::max(worst, w);
    if (hi - value > active * (1.0 + std::abs(hi))) worst = std::max(worst, -w);
  };
  for (Eigen::Index i = 0; i < r.x.size(); ++i)
    sign(r.x[i], p.lower[i], p.upper[i], r.boundMultipliers[i]);
  const VectorXd ax = p.A * r.x;
  for (Eigen::Index i = 0; i < ax.size(); ++i)
    sign(ax[i], p.rowLower[i], p.rowUpper[i], r.rowMultipliers[i]);
  return worst / size;
}

bool same_bits(const MatrixXd& a, const MatrixXd& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (Eigen::Index k = 0; k < a.size(); ++k)
    if (std::signbit(a.data()[k]) != std::signbit(b.data()[k]) ||
        !(a.data()[k] == b.data()[k]))
      return false;
  return true;
}

struct Case {
  std::string name;
  QuadraticProgram program;
  Status status;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Eigen's factorisation below 40 variables, LAPACK's above.
  out.push_back({"small box", portfolio(12, 2.0, 0.0, 0.2), Status::optimal});
  out.push_back(
      {"box [0, 2/n]", portfolio(120, 2.0, 0.0, 2.0 / 120), Status::optimal});
  out.push_back(
      {"minimum variance", portfolio(80, 2.0, 0.0, 0.05), Status::optimal});
  out.back().program.c.setZero();
  // Columns of 700 rows: from the 512th on, a column's part above the
  // diagonal holds whole pages of 4 KB, which the solve lends.
  out.push_back(
      {"pages lent", portfolio(700, 2.0, 0.0, 2.0 / 700), Status::optimal});
  // A fixed variable: the presolve copies the free block instead.
  out.push_back(
      {"fixed variable", portfolio(60, 2.0, 0.0, 0.1), Status::optimal});
  out.back().program.lower[3] = out.back().program.upper[3] = 0.05;
  // A Q so large that the power-of-two scale would round an entry below the
  // normal range: copied too.
  out.push_back(
      {"tiny entry", portfolio(50, 2.0e12, 0.0, 0.1), Status::optimal});
  out.back().program.Q(0, 1) = out.back().program.Q(1, 0) = 1e-300;
  // Symmetric only to rounding: the upper triangle is not mirrored back.
  out.push_back({"asymmetric to rounding", portfolio(60, 2.0, 0.0, 0.1),
                 Status::optimal});
  out.back().program.Q(4, 1) *= 1.0 + 1e-15;
  // Ended by the presolve and by the iterations.
  out.push_back(
      {"crossed bounds", portfolio(45, 2.0, 0.0, 0.1), Status::infeasible});
  out.back().program.lower[2] = 0.2;
  out.push_back({"budget beyond the box", portfolio(45, 2.0, 0.0, 0.01),
                 Status::infeasible});
  return out;
}

TEST(DenseQpInPlace, GivesQBackAndAnswersAsTheCopyingSolve) {
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const QuadraticProgram original = c.program;
    const DenseQpResult copied = kelvra::qp::solve_dense_qp(original);
    const DenseQpResult r = kelvra::qp::solve_dense_qp_in_place(c.program);
    EXPECT_TRUE(same_bits(c.program.Q, original.Q));
    ASSERT_EQ(r.status, c.status) << r.message;
    EXPECT_EQ(r.iterations, copied.iterations);
    if (c.status != Status::optimal) continue;
    EXPECT_LE(kkt_violation(original, r), kKktTolerance);
    // The borrowed Q is the copy exactly scaled: every figure agrees.
    EXPECT_EQ((r.x - copied.x).lpNorm<Eigen::Infinity>(), 0.0);
    EXPECT_EQ(r.objective, copied.objective);
  }
}

// With the budget alone, x = Σ⁻¹(μ + ν·1)/λ with ν fixing the sum.
TEST(DenseQpInPlace, BudgetOnlyMatchesClosedForm) {
  const double lambda = 3.0;
  QuadraticProgram p = portfolio(70, lambda, -kInf, kInf);
  const Eigen::LDLT<MatrixXd> ldlt(p.Q / lambda);
  const VectorXd a = ldlt.solve(-p.c), b = ldlt.solve(VectorXd::Ones(70));
  const double nu = (lambda - a.sum()) / b.sum();
  const VectorXd expected = (a + nu * b) / lambda;
  const DenseQpResult r = kelvra::qp::solve_dense_qp_in_place(p);
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  // Rounding of Σ's solves (condition ~100) times the weights' size.
  EXPECT_LE((r.x - expected).lpNorm<Eigen::Infinity>(), 1e-10);
}

// What the checks refuse is refused before Q is taken.
TEST(DenseQpInPlace, RefusesMisuseWithQUntouched) {
  QuadraticProgram nan = portfolio(40, 2.0, 0.0, 0.1);
  nan.c[5] = std::nan("");
  QuadraticProgram good = portfolio(40, 2.0, 0.0, 0.1);
  DenseQpSettings settings;
  settings.gapTolerance = 0.0;
  for (auto* p : {&nan, &good}) {
    const MatrixXd before = p->Q;
    EXPECT_THROW(kelvra::qp::solve_dense_qp_in_place(
                     *p, p == &good ? settings : DenseQpSettings{}),
                 std::invalid_argument);
    EXPECT_TRUE(same_bits(p->Q, before));
  }
}

}  // namespace
