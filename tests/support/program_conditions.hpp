// The optimality conditions and the feasibility of a dense program's
// answer, measured from the program's data alone (shared by the engine's
// tests on programs with auxiliary and paired variables).
#ifndef KELVRA_TESTS_PROGRAM_CONDITIONS_HPP
#define KELVRA_TESTS_PROGRAM_CONDITIONS_HPP

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <kelvra/qp/dense_qp.hpp>
#include <limits>

namespace kelvra::testing {

using Eigen::Index;
using Eigen::VectorXd;
using qp::DenseQpResult;
using qp::QuadraticProgram;

// The largest violation of the optimality conditions at the answer, from
// the program's data: stationarity Qx + c − Aᵀy − z = 0 and, for each row
// and bound, a multiplier of the sign its active side allows (positive on
// the lower, negative on the upper) times its distance from that side.
inline double kkt_violation(const QuadraticProgram& p, const DenseQpResult& r) {
  const VectorXd gradient = p.Q * r.x + p.c;
  const double scale = 1.0 + gradient.cwiseAbs().maxCoeff();
  double worst =
      (gradient - p.A.transpose() * r.rowMultipliers - r.boundMultipliers)
          .cwiseAbs()
          .maxCoeff();
  const auto side = [&](double value, double lo, double hi, double y) {
    const double gapLo = std::isfinite(lo)
                             ? value - lo
                             : std::numeric_limits<double>::infinity();
    const double gapHi = std::isfinite(hi)
                             ? hi - value
                             : std::numeric_limits<double>::infinity();
    if (y > 0) worst = std::max(worst, y * std::min(gapLo, 1.0));
    if (y < 0) worst = std::max(worst, -y * std::min(gapHi, 1.0));
    if (y > 0 && !std::isfinite(lo))
      worst = std::numeric_limits<double>::infinity();
    if (y < 0 && !std::isfinite(hi))
      worst = std::numeric_limits<double>::infinity();
  };
  const VectorXd rows = p.A * r.x;
  for (Index k = 0; k < p.A.rows(); ++k)
    side(rows[k], p.rowLower[k], p.rowUpper[k], r.rowMultipliers[k]);
  for (Index i = 0; i < p.c.size(); ++i)
    side(r.x[i], p.lower[i], p.upper[i], r.boundMultipliers[i]);
  return worst / scale;
}

inline double infeasibility(const QuadraticProgram& p, const VectorXd& x) {
  double worst = 0.0;
  const auto past = [&](double value, double lo, double hi) {
    if (std::isfinite(lo))
      worst = std::max(worst, (lo - value) / (1.0 + std::abs(lo)));
    if (std::isfinite(hi))
      worst = std::max(worst, (value - hi) / (1.0 + std::abs(hi)));
  };
  const VectorXd rows = p.A * x;
  for (Index k = 0; k < p.A.rows(); ++k)
    past(rows[k], p.rowLower[k], p.rowUpper[k]);
  for (Index i = 0; i < x.size(); ++i) past(x[i], p.lower[i], p.upper[i]);
  return worst;
}

inline double objective(const QuadraticProgram& p, const VectorXd& x) {
  return 0.5 * x.dot(p.Q * x) + p.c.dot(x);
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_PROGRAM_CONDITIONS_HPP
