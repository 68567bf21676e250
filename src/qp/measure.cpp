/*
 * Scores a candidate answer of a quadratic program by how far it is from optimal. The products
 * Q·x, A·x and Aᵀy are formed once and reused. Each variable with its bounds, and then each row
 * value with its sides, passes through the same pairing of value and multiplier. The worst
 * violations become the primal residual, stationarity and misplaced multipliers the dual one, and
 * the summed complementarity the gap.
 */
#include "qp/measure.hpp"

#include <algorithm>
#include <cmath>

#include "linalg/cholesky.hpp"

namespace kelvra::qp::detail {
namespace {

double max_norm(const Eigen::Ref<const Eigen::MatrixXd>& m) {
  // Eigen's maxCoeff needs at least one coefficient, and a program without rows gives empty
  // operands.
  return m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff();
}

// What value, with bounds [lo, hi] and multiplier w, adds to each measure:
// its violation relative to the side it breaks, a multiplier whose side is
// infinite, and |w| times the distance to the side w belongs to.
struct Pair {
  double violation = 0.0, wrongSign = 0.0, complementarity = 0.0;
};

Pair pair_of(double value, double lo, double hi, double w) {
  Pair p;
  // NaN fails both comparisons below, so without this line it would count as no violation.
  if (std::isnan(value)) p.violation = value;
  if (value < lo) p.violation = (lo - value) / (1.0 + std::abs(lo));
  if (value > hi) p.violation = (value - hi) / (1.0 + std::abs(hi));
  // The sign of w picks the side: with value 3, lo 1 and hi infinite, w = 0.5 adds 0.5·2 = 1 to
  // the complementarity, while w = −0.5 is a wrong sign of 0.5.
  const double side = w > 0.0 ? lo : hi;
  if (w == 0.0) return p;
  if (std::isinf(side)) {
    p.wrongSign = std::abs(w);
  } else {
    p.complementarity = std::abs(w) * std::abs(value - side);
  }
  return p;
}

// NaN-propagating maximum, so that a NaN answer never measures as small.
double worse(double a, double b) {
  // std::max(a, NaN) returns a, hence the explicit test.
  return std::isnan(a) || std::isnan(b) ? std::nan("") : std::max(a, b);
}

}  // namespace

Eigen::VectorXd rows_transpose_times(const QuadraticProgram& p,
                                     const Eigen::VectorXd& y) {
  if (p.rowCount() == 0) return Eigen::VectorXd::Zero(p.variableCount());
  return p.A.transpose() * y;
}

Eigen::VectorXd QuadraticTerm::times(const Eigen::VectorXd& x) const {
  Eigen::VectorXd product = linalg::symmetric_times(matrix, x);
  if (scale != 1.0) product *= scale;
  return product;
}

double QuadraticTerm::largest() const {
  double most = 0.0;
  for (Eigen::Index j = 0; j < matrix.cols(); ++j)
    most = std::max(most, max_norm(matrix.col(j).tail(matrix.rows() - j)));
  return scale * most;
}

Measures measure_answer(const QuadraticProgram& p, const Eigen::VectorXd& x,
                        const Eigen::VectorXd& y, const Eigen::VectorXd& z) {
  return measure_answer(p, QuadraticTerm{p.Q}, x, y, z);
}

Measures measure_answer(const QuadraticProgram& p, const QuadraticTerm& q,
                        const Eigen::VectorXd& x, const Eigen::VectorXd& y,
                        const Eigen::VectorXd& z) {
  Measures out;
  const Eigen::VectorXd qx = q.times(x);
  const Eigen::VectorXd ax =
      p.rowCount() > 0 ? Eigen::VectorXd(p.A * x) : Eigen::VectorXd();
  const Eigen::VectorXd aty = rows_transpose_times(p, y);
  out.objective = 0.5 * x.dot(qx) + p.c.dot(x);
  double wrongSign = 0.0, complementarity = 0.0;
  auto add = [&](const Pair& pair) {
    out.primal = worse(out.primal, pair.violation);
    wrongSign = worse(wrongSign, pair.wrongSign);
    complementarity += pair.complementarity;
  };
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    add(pair_of(x[i], p.lower[i], p.upper[i], z[i]));
  }
  for (Eigen::Index i = 0; i < ax.size(); ++i) {
    add(pair_of(ax[i], p.rowLower[i], p.rowUpper[i], y[i]));
  }
  double size =
      std::max({max_norm(qx), max_norm(p.c), max_norm(aty), max_norm(z)});
  // The negated test also catches a NaN size, not just an all-zero program.
  if (!(size > 0.0)) size = 1.0;
  out.dual = worse(max_norm(qx + p.c - aty - z), wrongSign) / size;
  double scale =
      std::max({std::abs(out.objective), q.largest(), max_norm(p.c)});
  if (!(scale > 0.0)) scale = 1.0;
  // Objective 0, largest |Qij| 4, largest |c| 2 and complementarity 0.02 give 0.02/4 = 0.005.
  out.gap = complementarity / scale;
  // An objective that overflows cannot be compared: nothing is measured.
  if (!std::isfinite(out.objective)) {
    // An infinite objective makes the scale infinite, and a finite complementarity divided by it
    // would read as a closed gap of 0.
    out.primal = out.dual = out.gap = std::nan("");
  }
  return out;
}

}  // namespace kelvra::qp::detail
