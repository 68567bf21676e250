/*
 * Scores a candidate point and its multipliers against the program's optimality conditions. One
 * pass over the rows and one over the variables gather the largest side violation, the largest
 * wrong-signed multiplier and the sum of multiplier times slack. The ‖x − x⁰‖₁ limit then adds its
 * share to all three and corrects the stationarity vector in place, so its norm is taken only
 * afterwards. Scaling comes last.
 */
#include "qp/factor_measure.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra::qp::detail {
namespace {

double max_norm(const Eigen::VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff();
}

// How far `value` lies past [lo, hi], relative to the side it crosses.
double violation(double value, double lo, double hi) {
  // With lo = 3 and value = 1 this is 2/4 = 0.5; the added 1 keeps a side at zero from dividing by
  // zero. An infinite side never compares as crossed.
  if (value < lo) return (lo - value) / (1.0 + std::abs(lo));
  if (value > hi) return (value - hi) / (1.0 + std::abs(hi));
  return 0.0;
}

// A multiplier's wrong-signed part (positive needs a finite lower side,
// negative a finite upper one), and its share of the gap.
double wrong_sign(double multiplier, double lo, double hi) {
  if (multiplier > 0 && !std::isfinite(lo)) return multiplier;
  if (multiplier < 0 && !std::isfinite(hi)) return -multiplier;
  return 0.0;
}

// A multiplier on an infinite side adds nothing here, where the product would be infinite;
// wrong_sign charges it to the dual residual instead.
double gap_term(double multiplier, double value, double lo, double hi) {
  if (multiplier > 0 && std::isfinite(lo))
    return multiplier * std::abs(value - lo);
  if (multiplier < 0 && std::isfinite(hi))
    return -multiplier * std::abs(hi - value);
  return 0.0;
}

}  // namespace

FactorMeasures measure_factor_answer(const FactorQuadraticProgram& program,
                                     const FactorAnswer& answer) {
  const Eigen::VectorXd& x = answer.x;
  const Eigen::VectorXd& y = answer.rowMultipliers;
  const Eigen::VectorXd& z = answer.boundMultipliers;
  const double nu = answer.l1Multiplier;
  FactorMeasures m;
  const Eigen::VectorXd qx = factor_times(program, x);
  m.objective = 0.5 * x.dot(qx) + program.c.dot(x);
  const Eigen::VectorXd ax = program.A * x;
  const Eigen::VectorXd aty = program.A.transpose() * y;
  double wrong = 0.0, gap = 0.0;
  for (Eigen::Index r = 0; r < ax.size(); ++r) {
    const double lo = program.rowLower[r], hi = program.rowUpper[r];
    m.primal = std::max(m.primal, violation(ax[r], lo, hi));
    wrong = std::max(wrong, wrong_sign(y[r], lo, hi));
    gap += gap_term(y[r], ax[r], lo, hi);
  }
  Eigen::VectorXd stationarity = qx + program.c - aty - z;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const double lo = program.lower[i], hi = program.upper[i];
    m.primal = std::max(m.primal, violation(x[i], lo, hi));
    wrong = std::max(wrong, wrong_sign(z[i], lo, hi));
    gap += gap_term(z[i], x[i], lo, hi);
  }
  if (program.hasL1Limit()) {
    const Eigen::VectorXd move = x - program.l1Centre;
    const double turnover = move.lpNorm<1>();
    m.primal = std::max(
        m.primal, violation(turnover, -std::numeric_limits<double>::infinity(),
                            program.l1Limit));
    // The limit has an upper side only, so ν must not be negative.
    wrong = std::max(wrong, -nu);
    if (nu > 0) gap += nu * std::abs(program.l1Limit - turnover);
    for (Eigen::Index i = 0; i < x.size(); ++i) {
      const double kink =
          kKinkTolerance * (1.0 + std::abs(program.l1Centre[i]));
      double& s = stationarity[i];
      if (std::abs(move[i]) > kink) {
        s += nu * (move[i] > 0 ? 1.0 : -1.0);
      } else if (nu > 0) {
        // The subgradient g of the least residual; what g·move falls
        // short of |move| is the kink's share of the gap.
        const double g = std::clamp(-s / nu, -1.0, 1.0);
        // With ν = 2, s = −1 gives g = 0.5 and leaves zero; s = −3 clamps g to 1 and leaves −1 in
        // the dual residual.
        s += nu * g;
        gap += nu * (std::abs(move[i]) - g * move[i]);
      }
    }
  }
  const double size = std::max(
      {max_norm(qx), max_norm(program.c), max_norm(aty), max_norm(z), nu});
  m.dual = std::max(max_norm(stationarity), wrong) / (size > 0 ? size : 1.0);
  double largestQ = max_norm(program.d);
  // Row i of (B·F)∘B sums to (BFBᵀ)ᵢᵢ, which gives Q's diagonal without forming an n×n matrix. For
  // a semi-definite Q no entry is larger than the largest diagonal one.
  if (program.B.cols() > 0)
    largestQ = std::max(
        largestQ,
        max_norm(
            (program.B * program.F).cwiseProduct(program.B).rowwise().sum() +
            program.d));
  const double scale =
      std::max({std::abs(m.objective), largestQ, max_norm(program.c)});
  m.gap = gap / (scale > 0 ? scale : 1.0);
  // The four values are blanked together, so no finite residual is reported beside an undefined
  // one; an infinite objective counts as undefined too.
  if (!std::isfinite(m.objective) || std::isnan(m.primal) ||
      std::isnan(m.dual) || std::isnan(m.gap)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    m = {nan, nan, nan, nan};
  }
  return m;
}

}  // namespace kelvra::qp::detail
