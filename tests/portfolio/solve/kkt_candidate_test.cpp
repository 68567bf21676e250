// The answer check with a solver's row multipliers as a candidate: taken
// only when it shows the point optimal by the check's own formulas, and
// otherwise left to the fit, so that neither a wrong candidate nor a point
// that is not optimal gets through.
//
// The program is two assets held at x⁰ = (½, ½) with a proportional cost C
// on the moves t ≥ |x − x⁰|, stated as the layer states it:
//   minimise x₁² + x₂² − μᵀx + C(t₁ + t₂), μ = (0.1, 0),
//   subject to x₁ + x₂ = 1, tᵢ − xᵢ ≥ −x⁰ᵢ, tᵢ + xᵢ ≥ x⁰ᵢ, t ≥ 0.
// Moving d from asset 2 to asset 1 changes the objective by
// (2x₁ − μ₁ − 2x₂ + μ₂)d + 2C|d| + 2d² = −0.1d + 2C|d| + 2d², so for C = 1
// staying at x⁰ is the unique optimum; every constraint is active there and
// the multipliers are not unique (the degenerate corner of a cost).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/program.hpp>
#include <limits>
#include <vector>

#include "portfolio/solve/measures.hpp"

namespace {

using kelvra::portfolio::kGapTolerance;
using kelvra::portfolio::kKktTolerance;
using kelvra::portfolio::detail::kkt_residual;
using kelvra::portfolio::detail::KktMeasure;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kCost = 1.0;
// Where an exact multiplier exists, the measure finds one to rounding.
constexpr double kExact = 1e-12;

// Variables (x₁, x₂, t₁, t₂); rows: budget, t₁ − x₁, t₁ + x₁, t₂ − x₂,
// t₂ + x₂.
kelvra::qp::QuadraticProgram cost_program() {
  kelvra::qp::QuadraticProgram p;
  p.Q = Eigen::MatrixXd::Zero(4, 4);
  p.Q(0, 0) = p.Q(1, 1) = 2;
  p.c = (Eigen::VectorXd(4) << -0.1, 0.0, kCost, kCost).finished();
  p.A = (Eigen::MatrixXd(5, 4) << 1, 1, 0, 0,  //
         -1, 0, 1, 0,                          //
         1, 0, 1, 0,                           //
         0, -1, 0, 1,                          //
         0, 1, 0, 1)
            .finished();
  p.rowLower = (Eigen::VectorXd(5) << 1, -0.5, 0.5, -0.5, 0.5).finished();
  p.rowUpper = (Eigen::VectorXd(5) << 1, kInf, kInf, kInf, kInf).finished();
  p.lower = (Eigen::VectorXd(4) << -kInf, -kInf, 0, 0).finished();
  p.upper = Eigen::VectorXd::Constant(4, kInf);
  return p;
}

Eigen::VectorXd point(double x1, double x2, double t1, double t2) {
  return (Eigen::VectorXd(4) << x1, x2, t1, t2).finished();
}

Eigen::VectorXd rows(double budget, double a1, double b1, double a2,
                     double b2) {
  return (Eigen::VectorXd(5) << budget, a1, b1, a2, b2).finished();
}

bool passes(const KktMeasure& m) {
  return m.stationarity <= kKktTolerance && m.gap <= kGapTolerance;
}

// At x⁰ the gradient in x is (0.9, 1): with the budget's 0.95, asset 1
// needs 0.05 on t₁ − x₁ ≥ −½ and asset 2 0.05 on t₂ + x₂ ≥ ½; t's bounds
// take C − 0.05 ≥ 0.
const Eigen::VectorXd kRightRows = rows(0.95, 0.05, 0, 0, 0.05);

struct CandidateCase {
  const char* name;
  Eigen::VectorXd candidate;
};

TEST(KktCandidate, AtTheOptimumAnyCandidateEndsInAnExactMultiplier) {
  const auto program = cost_program();
  const Eigen::VectorXd optimum = point(0.5, 0.5, 0, 0);
  const std::vector<CandidateCase> cases = {
      {"none", {}},
      {"right", kRightRows},
      // Also right: the rows may share t's cost, up to C each.
      {"right, another split", rows(0.95, 0.45, 0.4, 0.3, 0.35)},
      {"wrong signs", rows(0.95, -0.05, 0, 0, -0.05)},
      {"wrong values", rows(2, 0.5, 0, 0, 0.5)},
      // Above C on t₁'s rows: its bound's multiplier would be negative.
      {"more than the cost", rows(0.95, 1.05, 1.0, 0, 0.05)},
      {"wrong size", rows(0.95, 0.05, 0, 0, 0.05).head(3)},
      {"not finite",
       rows(0.95, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0.05)},
  };
  for (const CandidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KktMeasure m = kkt_residual(program, optimum, nullptr, c.candidate);
    EXPECT_LE(m.stationarity, kExact);
    EXPECT_LE(m.gap, kExact);
  }
}

// Points that are not optimal: no multiplier of the right signs meets
// stationarity with a small gap there, whatever the candidate claims.
struct WrongPointCase {
  const char* name;
  Eigen::VectorXd v;
  Eigen::VectorXd candidate;
};

TEST(KktCandidate, APointThatIsNotOptimalIsRefusedWhateverTheCandidate) {
  const auto program = cost_program();
  // Moved 0.1 to asset 1: the move costs 2C·0.1 and gains 0.01.
  const Eigen::VectorXd moved = point(0.6, 0.4, 0.1, 0.1);
  // At x⁰ but paying for moves it did not make: t's rows are slack, so
  // their multipliers must be 0, and the budget alone cannot absorb the
  // gradient (0.9, 1).
  const Eigen::VectorXd overpaid = point(0.5, 0.5, 0.01, 0.01);
  // Overpaid by 1e-7 only: every constraint counts active, the optimum's
  // multipliers meet stationarity, but t's C stands 1e-7 off each of its
  // constraints, and the objective above the optimum by 2e-7.
  const Eigen::VectorXd barelyOverpaid = point(0.5, 0.5, 1e-7, 1e-7);
  // Candidates that zero the stationarity residual with multipliers of the
  // right signs, but on rows that are slack at the point (t₁ + x₁ ≥ ½ and
  // t₂ − x₂ ≥ −½ at `moved`, all four at `overpaid`): complementarity fails.
  const Eigen::VectorXd movedSlack = rows(0.95, 0.425, 0.575, 0.575, 0.425);
  const Eigen::VectorXd overpaidSlack = rows(0.95, 0.525, 0.475, 0.475, 0.525);
  const std::vector<WrongPointCase> cases = {
      {"moved, no candidate", moved, {}},
      {"moved, the optimum's multipliers", moved, kRightRows},
      {"moved, on the slack rows", moved, movedSlack},
      {"overpaid, no candidate", overpaid, {}},
      {"overpaid, the optimum's multipliers", overpaid, kRightRows},
      {"overpaid, on the slack rows", overpaid, overpaidSlack},
      {"barely overpaid, no candidate", barelyOverpaid, {}},
      {"barely overpaid, the optimum's multipliers", barelyOverpaid,
       kRightRows},
  };
  for (const WrongPointCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(passes(kkt_residual(program, c.v, nullptr, c.candidate)));
  }
}

// Where the assets move, the multipliers are unique: a candidate with
// their signs flipped is refused by its own figures, the fit then finds
// the right ones, and a point just off the optimum fails with either.
TEST(KktCandidate, SignsAreForcedBeforeTheCandidateCounts) {
  auto program = cost_program();
  const double cost = 0.01;
  program.c[2] = program.c[3] = cost;
  // Moving d: −0.1d + 2·0.01·d + 2d² is least at d = 0.02.
  const Eigen::VectorXd optimum = point(0.52, 0.48, 0.02, 0.02);
  // There t₁ − x₁ ≥ −½ and t₂ + x₂ ≥ ½ bind, the other two rows are slack
  // and t is off its bound, so t's gradient C is all those rows' multiplier;
  // x's gradient (0.94, 0.96) = ν + (−C, C) gives the budget's ν = 0.95.
  const Eigen::VectorXd right = rows(0.95, cost, 0, 0, cost);
  const Eigen::VectorXd flipped = rows(0.95, -cost, 0, 0, -cost);
  EXPECT_TRUE(passes(kkt_residual(program, optimum, nullptr, right)));
  const KktMeasure fromFlipped =
      kkt_residual(program, optimum, nullptr, flipped);
  EXPECT_LE(fromFlipped.stationarity, kExact);
  EXPECT_LE(fromFlipped.gap, kExact);
  // Moved 1e-4 further, the budget would need ν = 0.9502 for asset 1 and
  // 0.9498 for asset 2.
  const Eigen::VectorXd off = point(0.5201, 0.4799, 0.0201, 0.0201);
  EXPECT_FALSE(passes(kkt_residual(program, off, nullptr, right)));
  EXPECT_FALSE(passes(kkt_residual(program, off, nullptr, flipped)));
  // Staying at x⁰ is not optimal at this cost (moving gains 0.1 a unit and
  // costs 0.02), yet every constraint is active there and these
  // multipliers zero the residual: a budget of 0.95, and on each asset's
  // rows 0.03 and −0.02, the wrong sign, summing to C.
  const Eigen::VectorXd stay = point(0.5, 0.5, 0, 0);
  const Eigen::VectorXd wrongSigned = rows(0.95, 0.03, -0.02, -0.02, 0.03);
  EXPECT_FALSE(passes(kkt_residual(program, stay, nullptr, wrongSigned)));
  EXPECT_FALSE(passes(kkt_residual(program, stay, nullptr, {})));
}

}  // namespace
