#include <algorithm>
#include <cmath>
#include <kelvra/qp/dense_qp.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "qp/interior.hpp"
#include "qp/measure.hpp"
#include "qp/polish.hpp"
#include "qp/presolve.hpp"
#include "text/number_text.hpp"

namespace kelvra::qp {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// Largest |Qij − Qji| accepted, relative to the largest |Qij|: the rounding
// of a covariance computed in two orders.
constexpr double kSymmetryTolerance = 1e-10;

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("solve_dense_qp: " + what);
}

void check_finite(const Eigen::MatrixXd& m, const char* name) {
  for (Index j = 0; j < m.cols(); ++j) {
    for (Index i = 0; i < m.rows(); ++i) {
      if (!std::isfinite(m(i, j))) {
        refuse(std::string(name) + "(" + std::to_string(i) + "," +
               std::to_string(j) + ") is " + text::number_text(m(i, j), 3));
      }
    }
  }
}

void check_not_nan(const VectorXd& v, const char* name) {
  for (Index i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i]))
      refuse(std::string(name) + "[" + std::to_string(i) + "] is NaN");
  }
}

void check_program(const QuadraticProgram& p) {
  check_shapes(p);
  check_finite(p.Q, "Q");
  check_finite(p.c, "c");
  check_finite(p.A, "A");
  check_not_nan(p.rowLower, "rowLower");
  check_not_nan(p.rowUpper, "rowUpper");
  check_not_nan(p.lower, "lower");
  check_not_nan(p.upper, "upper");
  if (p.Q.size() == 0) return;
  double asymmetry = 0.0;
  for (Index j = 0; j < p.Q.cols(); ++j) {
    for (Index i = j + 1; i < p.Q.rows(); ++i) {
      asymmetry = std::max(asymmetry, std::abs(p.Q(i, j) - p.Q(j, i)));
    }
  }
  const double size = p.Q.cwiseAbs().maxCoeff();
  if (asymmetry > kSymmetryTolerance * size) {
    refuse("Q is not symmetric: largest |Qij - Qji| is " +
           text::number_text(asymmetry, 3) + " against a largest entry of " +
           text::number_text(size, 3));
  }
}

void check_settings(const DenseQpSettings& s) {
  for (double tolerance :
       {s.primalTolerance, s.dualTolerance, s.gapTolerance}) {
    if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
      refuse("tolerances must be positive and finite, got " +
             text::number_text(tolerance, 3));
    }
  }
  if (s.maxIterations < 1) {
    refuse("maxIterations must be at least 1, got " +
           std::to_string(s.maxIterations));
  }
}

// The reduced answer in the caller's terms: unscaled multipliers, and the
// fixed variables' multipliers from the gradient they leave.
DenseQpResult expand(const QuadraticProgram& p, const detail::Presolved& pre,
                     const detail::ReducedAnswer& a) {
  const detail::ReducedProgram& r = pre.program;
  DenseQpResult out;
  out.x = detail::expand_variables(pre, a.x);
  out.rowMultipliers = VectorXd::Zero(p.rowCount());
  for (std::size_t k = 0; k < r.rows.size(); ++k) {
    const auto i = static_cast<Index>(k);
    out.rowMultipliers[r.rows[k]] = r.objectiveScale * a.y[i] / r.rowScale[i];
  }
  out.boundMultipliers =
      p.Q * out.x + p.c - detail::rows_transpose_times(p, out.rowMultipliers);
  for (std::size_t b = 0; b < r.variables.size(); ++b) {
    out.boundMultipliers[r.variables[b]] =
        r.objectiveScale * a.z[static_cast<Index>(b)];
  }
  const detail::Measures m = detail::measure_answer(
      p, out.x, out.rowMultipliers, out.boundMultipliers);
  out.objective = m.objective;
  out.primalResidual = m.primal;
  out.dualResidual = m.dual;
  out.gap = m.gap;
  return out;
}

bool meets(const DenseQpResult& r, const DenseQpSettings& s) {
  return r.primalResidual <= s.primalTolerance &&
         r.dualResidual <= s.dualTolerance && r.gap <= s.gapTolerance;
}

DenseQpResult infeasible_bounds(const QuadraticProgram& p, std::string why) {
  DenseQpResult out;
  out.status = Status::infeasible;
  out.x = VectorXd::Constant(p.variableCount(), std::nan(""));
  out.rowMultipliers = VectorXd::Constant(p.rowCount(), std::nan(""));
  out.boundMultipliers = out.x;
  out.primalResidual = out.dualResidual = out.gap = out.objective =
      std::nan("");
  out.message = std::move(why);
  return out;
}

}  // namespace

DenseQpResult solve_dense_qp(const QuadraticProgram& program,
                             const DenseQpSettings& settings) {
  check_program(program);
  check_settings(settings);
  const detail::Presolved pre = detail::presolve(program);
  if (pre.infeasible) return infeasible_bounds(program, pre.message);
  // Each iterate the iterations offer is cleaned up and measured; the first
  // clean point that meets the tolerances ends the solve.
  std::optional<DenseQpResult> clean;
  const auto accept = [&](const detail::InteriorPoint& point) {
    const auto polished = detail::polish(pre.program, point);
    if (!polished) return false;
    DenseQpResult answer = expand(program, pre, *polished);
    if (!meets(answer, settings)) return false;
    clean = std::move(answer);
    return true;
  };
  const detail::InteriorPoint point =
      detail::interior_point(pre.program, settings, accept);
  if (clean) {
    clean->status = Status::optimal;
    clean->iterations = point.iterations;
    return *clean;
  }
  DenseQpResult last =
      expand(program, pre, detail::interior_answer(pre.program, point));
  last.iterations = point.iterations;
  last.status = point.status;
  last.message = point.message;
  if (point.status != Status::optimal) return last;
  if (meets(last, settings)) return last;
  last.status = Status::numerical_failure;
  last.message = "the last iterate misses the tolerances: primal residual " +
                 text::number_text(last.primalResidual, 3) +
                 ", dual residual " + text::number_text(last.dualResidual, 3) +
                 ", gap " + text::number_text(last.gap, 3);
  return last;
}

}  // namespace kelvra::qp
