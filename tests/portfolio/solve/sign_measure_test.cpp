// The measure taken on the signed program against the whole program's own
// (kkt_residual on the 2n-variable point, the path it spares): equal within
// rounding on a table of settled answers, and an answer under one wrong
// sign is no optimum by either.
#include "portfolio/solve/sign_measure.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <limits>
#include <optional>
#include <random>
#include <string>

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
// Both measures sum the same terms in another order and scale: they agree
// to far below the layer's tolerances (1e-6 stationarity, 1e-8 gap).
constexpr double kStationarityAgreement = 1e-9;
constexpr double kGapAgreement = 1e-10;

enum class Kind { costs, leverage, floor_net_of_costs, turnover };

struct Whole {
  qp::QuadraticProgram program;
  AbsoluteValues block;
};

// Over x then the n auxiliaries a ≥ |x − centre| (rows 1 + 2i, 2 + 2i):
//   costs     (λ/2)xᵀΣx − μᵀx + C·Σa, centre x⁰
//   leverage  (λ/2)xᵀΣx − μᵀx with Σa ≤ L last, centre 0
//   floor     xᵀΣx with μᵀx − C·Σa ≥ r last, centre x⁰
//   turnover  (λ/2)xᵀΣx − μᵀx with Σa ≤ τ last, centre x⁰
// over Σx = 1 and l ≤ x ≤ u.
Whole whole_program(Kind kind, int n, unsigned seed, double value) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 0.3);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Eigen::MatrixXd B(n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) B(i, j) = normal(generator);
  Eigen::MatrixXd sigma = B * B.transpose() / n;
  sigma.diagonal().array() += 0.02;
  Eigen::VectorXd mu(n), x0(n);
  for (int i = 0; i < n; ++i) mu[i] = 0.02 + 0.2 * uniform(generator);
  for (int i = 0; i < n; ++i) x0[i] = 0.2 + uniform(generator);
  x0 /= x0.sum();
  const Eigen::VectorXd centre =
      kind == Kind::leverage ? Eigen::VectorXd::Zero(n) : x0;

  Whole out{{}, {1, centre}};
  qp::QuadraticProgram& p = out.program;
  const int m = 1 + 2 * n + (kind == Kind::costs ? 0 : 1);
  p.Q = Eigen::MatrixXd::Zero(2 * n, 2 * n);
  p.c = Eigen::VectorXd::Zero(2 * n);
  p.A = Eigen::MatrixXd::Zero(m, 2 * n);
  p.rowLower.resize(m);
  p.rowUpper.resize(m);
  p.A.row(0).head(n).setOnes();
  p.rowLower[0] = p.rowUpper[0] = 1;
  kelvra::testing::set_absolute_value_rows(p, centre);
  p.lower = Eigen::VectorXd::Zero(2 * n);
  p.upper = Eigen::VectorXd::Constant(2 * n, kInf);
  p.lower.head(n).setConstant(-0.3);
  p.upper.head(n).setConstant(0.5);
  switch (kind) {
    case Kind::costs:
      p.Q.topLeftCorner(n, n) = 3.0 * sigma;
      p.c.head(n) = -mu;
      p.c.tail(n).setConstant(value);
      break;
    case Kind::leverage:
      p.Q.topLeftCorner(n, n) = sigma;
      p.c.head(n) = -mu;
      p.A.row(m - 1).tail(n).setOnes();
      p.rowLower[m - 1] = -kInf;
      p.rowUpper[m - 1] = value;
      break;
    case Kind::turnover:
      p.Q.topLeftCorner(n, n) = 3.0 * sigma;
      p.c.head(n) = -mu;
      p.A.row(m - 1).tail(n).setOnes();
      p.rowLower[m - 1] = -kInf;
      p.rowUpper[m - 1] = value;
      break;
    case Kind::floor_net_of_costs:
      p.Q.topLeftCorner(n, n) = 2.0 * sigma;
      p.A.row(m - 1).head(n) = mu.transpose();
      p.A.row(m - 1).tail(n).setConstant(-0.002);
      p.rowLower[m - 1] = value;
      p.rowUpper[m - 1] = kInf;
      break;
  }
  return out;
}

pf::detail::CompactProgram compact(const Whole& w) {
  return kelvra::testing::compact_of(w.program, w.block.pairs, w.block.centre);
}

pf::detail::BackendResult engine(qp::QuadraticProgram program) {
  const qp::DenseQpResult r = qp::solve_dense_qp(program);
  pf::detail::BackendResult out;
  out.status = r.status;
  out.x = r.x;
  out.iterations = r.iterations;
  out.rowMultipliers = r.rowMultipliers;
  return out;
}

// The whole program's measure at (x, |x − centre|), its multipliers fitted
// by the measure itself (no candidate).
pf::detail::KktMeasure whole_measure(const Whole& w, const Eigen::VectorXd& x) {
  const Eigen::Index n = x.size();
  Eigen::VectorXd v(2 * n);
  v << x, (x - w.block.centre).cwiseAbs();
  return pf::detail::kkt_residual(w.program, v, nullptr);
}

// The search settled from the signs of the answer without the absolute
// values (every sign up would leave a return floor out of reach).
std::optional<pf::detail::SettledSigns> settled_of(const Whole& w) {
  const pf::detail::BackendResult free =
      engine(pf::detail::program_without_absolute_values(compact(w)));
  if (free.status != pf::Status::optimal) return std::nullopt;
  return pf::detail::settle_signs(
      compact(w),
      pf::detail::signs_of_moves(compact(w), free.x - w.block.centre), engine,
      30);
}

struct MeasureCase {
  const char* name;
  Kind kind;
  int n;
  unsigned seed;
  double value;  // C, L or the floor r
};

class SignMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(SignMeasure, EqualsTheWholeProgramsMeasure) {
  const MeasureCase& k = GetParam();
  const Whole w = whole_program(k.kind, k.n, k.seed, k.value);
  const auto settled = settled_of(w);
  ASSERT_TRUE(settled.has_value());
  const pf::detail::KktMeasure fast = pf::detail::measure_through_signs(
      compact(w), settled->signs, settled->signedAnswer);
  const pf::detail::KktMeasure full =
      whole_measure(w, settled->answer.x.head(k.n));
  // The last row binds where there is one: the price is its multiplier.
  const Eigen::VectorXd& y = settled->signedAnswer.rowMultipliers;
  if (k.kind != Kind::costs) {
    EXPECT_GT(std::abs(y[y.size() - 1]), 1e-6);
  }
  EXPECT_LE(full.stationarity, pf::kKktTolerance);
  EXPECT_LE(full.gap, pf::kGapTolerance);
  EXPECT_NEAR(fast.stationarity, full.stationarity, kStationarityAgreement);
  EXPECT_NEAR(fast.gap, full.gap, kGapAgreement);
}

// One asset that moved given the other sign: its signed program holds it
// at its centre, pushing beyond the price; neither measure passes it.
TEST_P(SignMeasure, OneWrongSignIsNoOptimum) {
  const MeasureCase& k = GetParam();
  const Whole w = whole_program(k.kind, k.n, k.seed, k.value);
  const auto settled = settled_of(w);
  ASSERT_TRUE(settled.has_value());
  const Eigen::VectorXd moves = settled->signedAnswer.x - w.block.centre;
  Eigen::Index largest = 0;
  moves.cwiseAbs().maxCoeff(&largest);
  ASSERT_GT(std::abs(moves[largest]), 1e-3);
  Signs wrong = settled->signs;
  const auto i = static_cast<std::size_t>(largest);
  wrong[i] = static_cast<signed char>(-wrong[i]);
  pf::detail::BackendResult answer =
      engine(pf::detail::signed_program(compact(w), wrong));
  ASSERT_EQ(answer.status, pf::Status::optimal);
  const pf::detail::KktMeasure fast =
      pf::detail::measure_through_signs(compact(w), wrong, answer);
  const pf::detail::KktMeasure full = whole_measure(w, answer.x);
  EXPECT_GT(fast.stationarity, pf::kKktTolerance);
  EXPECT_GT(full.stationarity, pf::kKktTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignMeasure,
    ::testing::Values(MeasureCase{"costs_small", Kind::costs, 14, 1, 1e-3},
                      MeasureCase{"costs_binding", Kind::costs, 14, 3, 0.02},
                      MeasureCase{"costs_larger", Kind::costs, 40, 5, 5e-3},
                      MeasureCase{"leverage", Kind::leverage, 14, 7, 1.2},
                      MeasureCase{"leverage_tight", Kind::leverage, 30, 9,
                                  1.05},
                      MeasureCase{"turnover", Kind::turnover, 20, 13, 0.3},
                      MeasureCase{"floor_net_of_costs",
                                  Kind::floor_net_of_costs, 14, 11, 0.15}),
    [](const ::testing::TestParamInfo<MeasureCase>& info) {
      return std::string(info.param.name);
    });

// A moved asset whose move lies against its sign is no answer of the
// whole program at all.
TEST(SignMeasureChecks, MoveAgainstItsSignIsInfinite) {
  const Whole w = whole_program(Kind::costs, 6, 2, 1e-3);
  pf::detail::BackendResult answer;
  answer.x = w.block.centre;
  answer.x[0] += 0.01;
  answer.x[1] -= 0.01;
  answer.rowMultipliers = Eigen::VectorXd::Zero(1);
  const pf::detail::KktMeasure m = pf::detail::measure_through_signs(
      compact(w), Signs{1, 1, 1, 1, 1, 1}, answer);
  EXPECT_EQ(m.stationarity, kInf);
}

// A multiplier that is not finite would pass unseen through the largest
// residual's std::max: it is no answer either.
TEST(SignMeasureChecks, MultiplierNotFiniteIsInfinite) {
  const Whole w = whole_program(Kind::costs, 6, 2, 1e-3);
  pf::detail::BackendResult answer;
  answer.x = w.block.centre;
  answer.rowMultipliers =
      Eigen::VectorXd::Constant(1, std::numeric_limits<double>::quiet_NaN());
  const pf::detail::KktMeasure m = pf::detail::measure_through_signs(
      compact(w), Signs{1, 1, 1, 1, 1, 1}, answer);
  EXPECT_EQ(m.stationarity, kInf);
  EXPECT_EQ(m.gap, kInf);
}

}  // namespace
