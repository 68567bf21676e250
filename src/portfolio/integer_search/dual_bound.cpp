/*
 * Computes the program's value at the answer's x, then takes off one term for each row or bound
 * whose multiplier is non-zero. Multipliers are cleaned first, so each subtracted term refers to a
 * finite side. The result needs an x with finite entries, but not an optimal one.
 */
#include "portfolio/integer_search/dual_bound.hpp"

#include <cmath>
#include <limits>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The side a multiplier of this sign holds: lower for positive, upper for
// negative (the sign convention of DenseQpResult).
double side_of(double multiplier, double lower, double upper) {
  return multiplier > 0 ? lower : upper;
}

}  // namespace

double dual_bound(const qp::QuadraticProgram& program,
                  const qp::DenseQpResult& answer) {
  const Eigen::VectorXd& x = answer.x;
  if (!x.allFinite()) return -kInfinity;
  Eigen::VectorXd y = answer.rowMultipliers;
  // Zero multipliers still give a valid, usually weaker, bound, so missing or non-finite ones need
  // not end the computation.
  if (y.size() != program.rowCount() || !y.allFinite())
    y = Eigen::VectorXd::Zero(program.rowCount());
  for (Eigen::Index r = 0; r < y.size(); ++r)
    if (!std::isfinite(side_of(y[r], program.rowLower[r], program.rowUpper[r])))
      y[r] = 0;
  // Most weights of a node sit at 0: Q·x from the columns of the others.
  Eigen::VectorXd Qx = Eigen::VectorXd::Zero(x.size());
  for (Eigen::Index j = 0; j < x.size(); ++j)
    if (x[j] != 0) Qx.noalias() += x[j] * program.Q.col(j);
  const Eigen::VectorXd aty = program.A.transpose() * y;
  const Eigen::VectorXd z = Qx + program.c - aty;
  // The floor of 1 makes the tolerance absolute for small data and relative for large.
  const double scale =
      std::max({1.0, Qx.cwiseAbs().maxCoeff(), program.c.cwiseAbs().maxCoeff(),
                aty.size() ? aty.cwiseAbs().maxCoeff() : 0.0});
  double value = 0.5 * x.dot(Qx) + program.c.dot(x);
  for (Eigen::Index r = 0; r < y.size(); ++r)
    if (y[r] != 0)
      value -= y[r] * (program.A.row(r).dot(x) -
                       side_of(y[r], program.rowLower[r], program.rowUpper[r]));
  for (Eigen::Index j = 0; j < z.size(); ++j) {
    if (z[j] == 0) continue;
    const double side = side_of(z[j], program.lower[j], program.upper[j]);
    if (std::isfinite(side)) {
      // With z = 2, x = 0.3 and a lower bound of 0, this takes off 0.6; at x = 0 it takes off
      // nothing.
      value -= z[j] * (x[j] - side);
    } else if (std::abs(z[j]) > qp::DenseQpSettings::kDualTolerance * scale) {
      return -kInfinity;
    }
  }
  return value;
}

}  // namespace kelvra::portfolio::detail
