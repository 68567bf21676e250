// The factor measure with a solver's row multipliers as the fit's start:
// a start moves the search, never the verdict, so a point with exact
// multipliers passes from any start, and a point that is not optimal fails
// from every one, the right multipliers of the optimum among them.
//
// The program: minimise ½‖x‖² over three assets, Σx = 1, μᵀx ≥ r with
// μ = (3, 2, 1), 0 ≤ x ≤ ½ (a factor model of no factors, d = 1).
//   r = 2.5, the highest return: the face is the vertex (½, ½, 0), at its
//   upper, upper and lower bounds. Its multipliers are a return row's
//   t ≥ ½, as large as one likes (a multiple of the linear program's dual
//   added), and a budget's b in [½ − 2t, −t]: the bounds then take
//   (½ − b − 3t, ½ − b − 2t, −b − t) of their signs; e.g. t = 1, b = −1.5.
//   r = 1.8, below the least-variance return 2: the optimum (⅓, ⅓, ⅓)
//   leaves the return row inactive, budget ⅓. The least ½‖x‖² on the row
//   as an equality, x = b·1 + tμ with 3b + 6t = 1, 6b + 14t = 1.8, is
//   (0.2333…, 0.3333…, 0.4333…), b = 1.6/3, t = −0.1: a return multiplier
//   of the wrong sign would pass it. (½, 0, ½) holds every constraint too,
//   objective ¼ against ⅙.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/factor_qp.hpp>
#include <limits>
#include <string>
#include <vector>

#include "portfolio/solve/factor_measures.hpp"

namespace {

using kelvra::portfolio::kGapTolerance;
using kelvra::portfolio::kKktTolerance;
using kelvra::portfolio::detail::factor_kkt_residual;
using kelvra::portfolio::detail::KktMeasure;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Where exact multipliers exist, the measure finds them to rounding.
constexpr double kExact = 1e-12;

kelvra::qp::FactorQuadraticProgram program(double target) {
  kelvra::qp::FactorQuadraticProgram p;
  p.d = Eigen::VectorXd::Ones(3);
  p.B = Eigen::MatrixXd(3, 0);
  p.F = Eigen::MatrixXd(0, 0);
  p.c = Eigen::VectorXd::Zero(3);
  p.A = (Eigen::MatrixXd(2, 3) << 1, 1, 1, 3, 2, 1).finished();
  p.rowLower = Eigen::Vector2d(1, target);
  p.rowUpper = Eigen::Vector2d(1, kInf);
  p.lower = Eigen::VectorXd::Zero(3);
  p.upper = Eigen::VectorXd::Constant(3, 0.5);
  return p;
}

bool passes(const KktMeasure& m) {
  return m.stationarity <= kKktTolerance && m.gap <= kGapTolerance;
}

struct StartCase {
  const char* name;
  Eigen::VectorXd start;  // budget's, return row's; empty: none
};

std::vector<StartCase> starts() {
  return {{"none", Eigen::VectorXd()},
          {"top_multipliers", Eigen::Vector2d(-1.5, 1)},
          {"larger_return_multiplier", Eigen::Vector2d(-3, 2)},
          {"below_top_multipliers", Eigen::Vector2d(1.0 / 3, 0)},
          {"equality_multipliers", Eigen::Vector2d(1.6 / 3, -0.1)},
          {"wrong_sign", Eigen::Vector2d(100, -5)},
          {"not_finite", Eigen::Vector2d(kInf, 1)},
          {"wrong_length", Eigen::Vector3d(1, 1, 1)}};
}

TEST(FactorMeasureStart, TheTopVertexPassesFromEveryStart) {
  const auto p = program(2.5);
  const Eigen::Vector3d top(0.5, 0.5, 0);
  for (const StartCase& c : starts()) {
    SCOPED_TRACE(c.name);
    const KktMeasure m = factor_kkt_residual(p, top, c.start);
    EXPECT_LE(m.stationarity, kExact);
    EXPECT_LE(m.gap, kExact);
  }
}

TEST(FactorMeasureStart, APointOffTheOptimumFailsFromEveryStart) {
  const auto p = program(1.8);
  const Eigen::Vector3d optimum = Eigen::Vector3d::Constant(1.0 / 3);
  const Eigen::Vector3d onTheRow = Eigen::Vector3d(1.6 / 3, 1.6 / 3, 1.6 / 3) -
                                   0.1 * Eigen::Vector3d(3, 2, 1);
  const Eigen::Vector3d corner(0.5, 0, 0.5);
  for (const StartCase& c : starts()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(passes(factor_kkt_residual(p, optimum, c.start)));
    EXPECT_FALSE(passes(factor_kkt_residual(p, onTheRow, c.start)));
    EXPECT_FALSE(passes(factor_kkt_residual(p, corner, c.start)));
  }
}

}  // namespace
