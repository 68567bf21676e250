// The residuals FactorQpResult reports, measured on the caller's program in
// O(n k): Q·x as d∘x + B(F(Bᵀx)). Internal to the factor QP solver.
#ifndef KELVRA_QP_FACTOR_MEASURE_HPP
#define KELVRA_QP_FACTOR_MEASURE_HPP

#include <Eigen/Dense>
#include <kelvra/qp/factor_qp.hpp>

namespace kelvra::qp::detail {

// A point and its multipliers in the program's terms (signs as in
// FactorQpResult).
struct FactorAnswer {
  Eigen::VectorXd x;
  Eigen::VectorXd rowMultipliers;
  Eigen::VectorXd boundMultipliers;
  double l1Multiplier = 0.0;
};

struct FactorMeasures {
  double objective = 0.0;
  double primal = 0.0;
  double dual = 0.0;
  double gap = 0.0;
};

// |xᵢ − x⁰ᵢ| at or below this, relative to 1 + |x⁰ᵢ|, is at x⁰ᵢ, where
// the subgradient g of |·| may take any value in [−1, 1]; ν·(|xᵢ − x⁰ᵢ| −
// g·(xᵢ − x⁰ᵢ)) then enters the gap, so that a point counted at its kink
// too early cannot pass.
inline constexpr double kKinkTolerance = 1e-6;

// The objective and the relative residuals of the answer, as
// FactorQpResult defines them; NaN when anything is NaN.
FactorMeasures measure_factor_answer(const FactorQuadraticProgram& program,
                                     const FactorAnswer& answer);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_FACTOR_MEASURE_HPP
