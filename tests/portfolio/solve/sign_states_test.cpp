// The search over the signs of the weights' moves on a costs program
// stated here (weights, then t ≥ |x − x⁰| by two rows an asset): from any
// start it settles on the engine's optimum of the whole program, its
// multipliers meet that program's stationarity, and a search that cannot
// settle within its rounds, or whose solve fails, hands the program back.
#include "portfolio/solve/sign_states.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/qp/dense_qp.hpp>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/absolute_value_rows.hpp"

namespace {

namespace pf = kelvra::portfolio;
namespace qp = kelvra::qp;
using pf::detail::Signs;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Where the program's pairs start and their centre.
struct AbsoluteValues {
  Eigen::Index pairs;
  Eigen::VectorXd centre;
};

struct CostsProgram {
  qp::QuadraticProgram program;
  AbsoluteValues block;
};

// minimise (λ/2)xᵀΣx − μᵀx + C·Σt over Σx = 1, l ≤ x ≤ u, with
// xᵢ − tᵢ ≤ x⁰ᵢ and xᵢ + tᵢ ≥ x⁰ᵢ as rows 1 + 2i and 2 + 2i.
CostsProgram costs_program(int n, unsigned seed, double cost) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 0.3);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Eigen::MatrixXd B(n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) B(i, j) = normal(generator);
  Eigen::MatrixXd sigma = B * B.transpose();
  sigma.diagonal().array() += 0.02;
  Eigen::VectorXd mu(n), x0(n);
  for (int i = 0; i < n; ++i) mu[i] = 0.02 + 0.2 * uniform(generator);
  for (int i = 0; i < n; ++i) x0[i] = 0.2 + uniform(generator);
  x0 /= x0.sum();

  CostsProgram out{{}, {1, x0}};
  qp::QuadraticProgram& p = out.program;
  p.Q = Eigen::MatrixXd::Zero(2 * n, 2 * n);
  p.Q.topLeftCorner(n, n) = 3.0 * sigma;
  p.c = Eigen::VectorXd::Zero(2 * n);
  p.c.head(n) = -mu;
  p.c.tail(n).setConstant(cost);
  p.A = Eigen::MatrixXd::Zero(1 + 2 * n, 2 * n);
  p.rowLower.resize(1 + 2 * n);
  p.rowUpper.resize(1 + 2 * n);
  p.A.row(0).head(n).setOnes();
  p.rowLower[0] = p.rowUpper[0] = 1;
  kelvra::testing::set_absolute_value_rows(p, x0);
  p.lower = Eigen::VectorXd::Zero(2 * n);
  p.upper = Eigen::VectorXd::Constant(2 * n, kInf);
  p.lower.head(n).setConstant(-0.1);
  p.upper.head(n).setConstant(0.35);
  return out;
}

pf::detail::CompactProgram compact(const CostsProgram& cp) {
  return kelvra::testing::compact_of(cp.program, cp.block.pairs,
                                     cp.block.centre);
}

// The engine's interior point, in the backends' terms.
pf::detail::BackendResult engine(qp::QuadraticProgram program) {
  const qp::DenseQpResult r = qp::solve_dense_qp(program);
  pf::detail::BackendResult out;
  out.status = r.status;
  out.x = r.x;
  out.iterations = r.iterations;
  out.rowMultipliers = r.rowMultipliers;
  return out;
}

Signs constant_signs(int n, signed char sign) {
  return Signs(static_cast<std::size_t>(n), sign);
}

Signs seeded_signs(int n, unsigned seed) {
  std::mt19937 generator(seed);
  Signs signs(static_cast<std::size_t>(n));
  for (auto& s : signs) s = generator() % 2 == 0 ? 1 : -1;
  return signs;
}

// The largest violation of Qv + c − Aᵀy − z = 0 with z the bounds' share
// (of the right sign at a bound, 0 off them), and of the rows' signs (≥ 0
// on a binding lower side, ≤ 0 on an upper one, 0 off both), relative to
// the gradient's largest entry.
double stationarity(const qp::QuadraticProgram& p, const Eigen::VectorXd& v,
                    const Eigen::VectorXd& y) {
  const Eigen::VectorXd gradient = p.Q * v + p.c;
  const Eigen::VectorXd r = gradient - p.A.transpose() * y;
  double worst = 0;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    const bool atLower = v[i] - p.lower[i] <= 1e-12;
    const bool atUpper = p.upper[i] - v[i] <= 1e-12;
    double left = r[i];
    if (atLower) left = std::min(left, 0.0);
    if (atUpper) left = std::max(left, 0.0);
    worst = std::max(worst, std::abs(left));
  }
  const Eigen::VectorXd Av = p.A * v;
  for (Eigen::Index k = 0; k < y.size(); ++k) {
    const bool atLower = std::abs(Av[k] - p.rowLower[k]) <= 1e-12;
    const bool atUpper = std::abs(p.rowUpper[k] - Av[k]) <= 1e-12;
    if (y[k] > 0 && !atLower) worst = std::max(worst, y[k]);
    if (y[k] < 0 && !atUpper) worst = std::max(worst, -y[k]);
  }
  return worst / gradient.lpNorm<Eigen::Infinity>();
}

struct StartCase {
  const char* name;
  unsigned seed;
  double cost;
  int start;  // +1, −1: every sign; 0: seeded
};

class SettleSigns : public ::testing::TestWithParam<StartCase> {};

TEST_P(SettleSigns, ReachesTheWholeProgramsOptimum) {
  const StartCase& k = GetParam();
  const int n = 14;
  const CostsProgram cp = costs_program(n, k.seed, k.cost);
  const Signs start =
      k.start == 0 ? seeded_signs(n, k.seed) : constant_signs(n, k.start);
  const auto settled = pf::detail::settle_signs(compact(cp), start, engine, 20);
  ASSERT_TRUE(settled.has_value());
  const qp::DenseQpResult whole = qp::solve_dense_qp(cp.program);
  ASSERT_EQ(whole.status, pf::Status::optimal);
  const Eigen::VectorXd& v = settled->answer.x;
  ASSERT_EQ(v.size(), 2 * n);
  // Strictly convex in x: the optimum is unique, and both reach it.
  EXPECT_LE((v.head(n) - whole.x.head(n)).lpNorm<Eigen::Infinity>(), 1e-7);
  EXPECT_LE((v.tail(n) - (v.head(n) - cp.block.centre).cwiseAbs())
                .lpNorm<Eigen::Infinity>(),
            0.0);
  EXPECT_LE(stationarity(cp.program, v, settled->answer.rowMultipliers), 1e-9);
  // A start with every sign alike is wrong for some asset that moves.
  if (k.start != 0) {
    EXPECT_GT(settled->rounds, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SettleSigns,
    ::testing::Values(StartCase{"all_up_small_cost", 1, 1e-3, 1},
                      StartCase{"all_down_small_cost", 2, 1e-3, -1},
                      StartCase{"seeded_binding_cost", 3, 0.02, 0},
                      StartCase{"all_up_binding_cost", 4, 0.02, 1},
                      StartCase{"seeded_small_cost", 5, 1e-3, 0}),
    [](const ::testing::TestParamInfo<StartCase>& info) {
      return std::string(info.param.name);
    });

// One round from a start that must flip cannot settle: the program goes
// back to its caller.
TEST(SettleSigns, GivesUpAfterItsRounds) {
  const CostsProgram cp = costs_program(14, 1, 1e-3);
  const Signs up = constant_signs(14, 1);
  EXPECT_FALSE(
      pf::detail::settle_signs(compact(cp), up, engine, 1).has_value());
  EXPECT_TRUE(
      pf::detail::settle_signs(compact(cp), up, engine, 20).has_value());
}

// A round whose solve stops short is no answer.
TEST(SettleSigns, GivesUpOnAFailedSolve) {
  const CostsProgram cp = costs_program(14, 1, 1e-3);
  const auto stopped = [](qp::QuadraticProgram program) {
    pf::detail::BackendResult r = engine(std::move(program));
    r.status = pf::Status::iteration_limit;
    return r;
  };
  EXPECT_FALSE(
      pf::detail::settle_signs(compact(cp), constant_signs(14, 1), stopped, 20)
          .has_value());
}

// The signed program's bounds take σ's side of x⁰, and a holding outside
// the bounds forces its sign.
TEST(SignedProgram, TightensBoundsToTheSignsSide) {
  CostsProgram cp = costs_program(4, 7, 1e-3);
  cp.block.centre << 0.5, -0.2, 0.2, 0.1;
  cp.program.rowUpper.segment(1, 8) << 0.5, kInf, -0.2, kInf, 0.2, kInf, 0.1,
      kInf;
  cp.program.rowLower.segment(1, 8) << -kInf, 0.5, -kInf, -0.2, -kInf, 0.2,
      -kInf, 0.1;
  const Signs forced = pf::detail::signs_of_moves(
      compact(cp), Eigen::Vector4d(1.0, -1.0, -1.0, 1.0));
  // 0.5 > 0.35 may only fall; −0.2 < −0.1 may only rise.
  EXPECT_EQ(forced, (Signs{-1, 1, -1, 1}));
  const qp::QuadraticProgram s =
      pf::detail::signed_program(compact(cp), Signs{-1, 1, 1, 0});
  EXPECT_EQ(s.lower, Eigen::Vector4d(-0.1, -0.1, 0.2, 0.1));
  EXPECT_EQ(s.upper, Eigen::Vector4d(0.35, 0.35, 0.35, 0.1));
  // −μ + C·σ on the weights; the constant dropped.
  const Eigen::VectorXd c =
      cp.program.c.head(4) + 1e-3 * Eigen::Vector4d(-1, 1, 1, 0);
  EXPECT_EQ(s.c, c);
  EXPECT_EQ(s.rowCount(), 1);
}

}  // namespace
