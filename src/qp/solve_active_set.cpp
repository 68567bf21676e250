#include <algorithm>
#include <cmath>
#include <cstdio>
#include <kelvra/qp/active_set.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "qp/active_set.hpp"
#include "qp/measure.hpp"
#include "qp/settled_warm_start.hpp"

namespace kelvra::qp {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// Largest |Qij − Qji| accepted relative to the largest |Qij|, as for the
// interior point.
constexpr double kSymmetryTolerance = 1e-10;

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("solve_active_set: " + what);
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

void check_program(const QuadraticProgram& p) {
  check_shapes(p);
  if (!p.Q.allFinite() || !p.c.allFinite() || !p.A.allFinite()) {
    refuse("Q, c and A must be finite");
  }
  for (const VectorXd* sides : {&p.rowLower, &p.rowUpper, &p.lower, &p.upper}) {
    if (sides->hasNaN()) refuse("a bound or row side is NaN");
  }
  if (p.Q.size() == 0) return;
  double asymmetry = 0.0;
  for (Index j = 0; j < p.Q.cols(); ++j) {
    for (Index i = j + 1; i < p.Q.rows(); ++i) {
      asymmetry = std::max(asymmetry, std::abs(p.Q(i, j) - p.Q(j, i)));
    }
  }
  const double size = p.Q.cwiseAbs().maxCoeff();
  if (asymmetry > kSymmetryTolerance * size) {
    refuse("Q is not symmetric: largest |Qij - Qji| is " + number(asymmetry) +
           " against a largest entry of " + number(size));
  }
}

void check_settings(const ActiveSetSettings& s) {
  for (double tolerance :
       {s.primalTolerance, s.dualTolerance, s.gapTolerance}) {
    if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
      refuse("tolerances must be positive and finite, got " +
             number(tolerance));
    }
  }
  if (s.maxIterations < 0) {
    refuse("maxIterations must not be negative, got " +
           std::to_string(s.maxIterations));
  }
}

void check_warm_start(const QuadraticProgram& p, const ActiveSet& warm) {
  const auto fits = [](const std::vector<ActiveSide>& sides, Index count) {
    return sides.empty() || static_cast<Index>(sides.size()) == count;
  };
  if (!fits(warm.bounds, p.variableCount()) || !fits(warm.rows, p.rowCount())) {
    refuse("the warm start holds " + std::to_string(warm.bounds.size()) +
           " bounds and " + std::to_string(warm.rows.size()) +
           " rows, expected none or " + std::to_string(p.variableCount()) +
           " and " + std::to_string(p.rowCount()));
  }
}

ActiveSide side_of(double multiplier) {
  if (multiplier > 0.0) return ActiveSide::lower;
  if (multiplier < 0.0) return ActiveSide::upper;
  return ActiveSide::none;  // zero or NaN
}

// The method's answer in the caller's terms, measured; optimal only when
// the measures meet the settings.
DenseQpResult report(const QuadraticProgram& program,
                     const ActiveSetSettings& settings, detail::DualAnswer a) {
  const Index n = program.variableCount();
  DenseQpResult out;
  out.status = a.status;
  out.message = std::move(a.message);
  out.iterations = a.iterations;
  out.x = std::move(a.x);
  out.rowMultipliers = std::move(a.rowMultipliers);
  out.boundMultipliers = std::move(a.boundMultipliers);
  if (out.x.hasNaN()) {
    out.objective = out.primalResidual = out.dualResidual = out.gap =
        std::nan("");
    return out;
  }
  // A binding bound is kept exactly, one that rounding crossed is put back
  // on, and a binding bound's multiplier is what the gradient leaves there,
  // as the interior point's clean-up reports it.
  for (Index i = 0; i < n; ++i) {
    const ActiveSide side = a.active.bounds[static_cast<std::size_t>(i)];
    if (side == ActiveSide::lower) out.x[i] = program.lower[i];
    if (side == ActiveSide::upper) out.x[i] = program.upper[i];
    out.x[i] = std::clamp(out.x[i], program.lower[i], program.upper[i]);
  }
  const VectorXd gradient =
      program.Q * out.x + program.c -
      detail::rows_transpose_times(program, out.rowMultipliers);
  for (Index i = 0; i < n; ++i) {
    if (a.active.bounds[static_cast<std::size_t>(i)] != ActiveSide::none) {
      out.boundMultipliers[i] = gradient[i];
    }
  }
  const detail::Measures m = detail::measure_answer(
      program, out.x, out.rowMultipliers, out.boundMultipliers);
  out.objective = m.objective;
  out.primalResidual = m.primal;
  out.dualResidual = m.dual;
  out.gap = m.gap;
  if (out.status != Status::optimal) return out;
  if (out.primalResidual <= settings.primalTolerance &&
      out.dualResidual <= settings.dualTolerance &&
      out.gap <= settings.gapTolerance) {
    out.message = "optimal after " + std::to_string(out.iterations) +
                  " changes of the active set";
    return out;
  }
  out.status = Status::numerical_failure;
  out.message = "the answer misses the tolerances: primal residual " +
                number(out.primalResidual) + ", dual residual " +
                number(out.dualResidual) + ", gap " + number(out.gap);
  return out;
}

}  // namespace

ActiveSet active_set_of(const DenseQpResult& answer) {
  ActiveSet out;
  for (double z : answer.boundMultipliers) out.bounds.push_back(side_of(z));
  for (double y : answer.rowMultipliers) out.rows.push_back(side_of(y));
  return out;
}

DenseQpResult solve_active_set(const QuadraticProgram& program,
                               const ActiveSetSettings& settings,
                               const ActiveSet& warmStart) {
  check_program(program);
  check_settings(settings);
  check_warm_start(program, warmStart);
  // Half the primal tolerance to choose constraints by, so that the
  // reported point meets the whole of it.
  const double feasibility = 0.5 * settings.primalTolerance;
  // A warm set that is still the optimum's needs no factorisation of Q.
  if (!warmStart.bounds.empty() || !warmStart.rows.empty()) {
    if (auto settled =
            detail::settled_warm_start(program, warmStart, feasibility)) {
      DenseQpResult quick = report(program, settings, std::move(*settled));
      if (quick.status == Status::optimal) return quick;
    }
  }
  const Index n = program.variableCount();
  const int limit = settings.maxIterations > 0
                        ? settings.maxIterations
                        : static_cast<int>(10 * (n + program.rowCount()) + 100);
  return report(
      program, settings,
      detail::dual_active_set(program, warmStart, feasibility, limit));
}

}  // namespace kelvra::qp
