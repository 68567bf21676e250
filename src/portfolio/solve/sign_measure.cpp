#include "portfolio/solve/sign_measure.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A weight this close to its centre or a bound counts as on it, as the
// measure counts a constraint active (measures.cpp): the whole program's
// two pair rows and tᵢ ≥ 0 are then active together.
constexpr double kOn = 1e-6;

bool near(double x, double bound) {
  return std::isfinite(bound) && std::abs(x - bound) <= kOn * (1 + std::abs(x));
}

}  // namespace

KktMeasure measure_through_signs(const CompactProgram& program,
                                 const Signs& signs,
                                 const BackendResult& signedAnswer) {
  const qp::QuadraticProgram& w = program.weights;
  const Eigen::Index n = program.centre.size();
  const Eigen::VectorXd& x = signedAnswer.x;
  if (x.size() != n)
    throw std::invalid_argument("measure_through_signs: one weight an asset");
  // std::max passes a NaN over: a point or multiplier that is not finite
  // is no answer.
  if (!x.allFinite() || !signedAnswer.rowMultipliers.allFinite())
    return {kInfinity, kInfinity};
  const qp::QuadraticProgram signedOne = signed_program(program, signs);
  const CandidateResidual fit =
      candidate_residual(signedOne, x, signedAnswer.rowMultipliers);

  // h: the weights' gradient less the other rows' terms; π: the price of
  // each absolute value (t's cost less the other rows' terms), as used.
  const Eigen::VectorXd Qx = w.Q * x;
  const Eigen::VectorXd gradient = Qx + w.c;
  const Eigen::VectorXd h = gradient - w.A.transpose() * fit.multipliers;
  const Eigen::VectorXd price =
      program.auxiliaryCost -
      program.auxiliaryRows.transpose() * fit.multipliers;

  if (!fit.residual.allFinite() || !h.allFinite() || !price.allFinite())
    return {kInfinity, kInfinity};
  double worst = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double c = program.centre[i];
    const double p = std::max(price[i], 0.0);
    // tᵢ's stationarity: its pair rows' multipliers are ≥ 0 and sum to at
    // most π (t's bound takes the rest), so π < 0 is left over.
    worst = std::max(worst, -price[i]);
    const auto s = static_cast<std::size_t>(i);
    if (near(x[i], c)) {
      // Held: some subgradient of π|xᵢ − c| meets h, unless the bound at c
      // (when c is one) absorbs the push beyond it.
      if (!near(c, w.lower[i])) worst = std::max(worst, h[i] - p);
      if (!near(c, w.upper[i])) worst = std::max(worst, -h[i] - p);
    } else if (signs[s] * (x[i] - c) < 0) {
      return {kInfinity, kInfinity};
    } else {
      worst = std::max(worst, std::abs(fit.residual[i]));
    }
  }

  // The whole program's scale and size, as kkt_residual takes them on it:
  // its gradient (Qx + c, then t's costs) and objective.
  const Eigen::VectorXd t = (x - program.centre).cwiseAbs();
  const double costs = program.auxiliaryCost.lpNorm<Eigen::Infinity>();
  const double scale = std::max({gradient.lpNorm<Eigen::Infinity>(),
                                 Qx.lpNorm<Eigen::Infinity>(),
                                 w.c.lpNorm<Eigen::Infinity>(), costs});
  const double size =
      std::abs(x.dot(Qx)) + std::abs(w.c.dot(x) + program.auxiliaryCost.dot(t));
  return {scale > 0 ? worst / scale : worst,
          size > 0 ? fit.gap / size : fit.gap};
}

}  // namespace kelvra::portfolio::detail
