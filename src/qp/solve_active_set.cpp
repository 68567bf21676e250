/*
 * Solves a quadratic program by an active-set method and judges the answer by its own
 * measurements. Input is checked first; a non-empty warm start is then tried by the shortcut on
 * the free variables, and the dual method runs when that gives no optimal result. Both answers
 * pass through the same report step, which puts held variables on their bounds, recomputes the
 * multipliers there and measures the residuals. An answer's multiplier signs can be turned back
 * into an active set to start a later solve.
 */
#include <algorithm>
#include <cmath>
#include <kelvra/qp/active_set.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "qp/active_set.hpp"
#include "qp/input_checks.hpp"
#include "qp/measure.hpp"
#include "qp/settled_warm_start.hpp"
#include "qp/support_product.hpp"
#include "text/number_text.hpp"

namespace kelvra::qp {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("solve_active_set: " + what);
}

void check_settings(const ActiveSetSettings& s) {
  detail::check_tolerances(s.primalTolerance, s.dualTolerance, s.gapTolerance,
                           "solve_active_set");
  if (s.maxIterations < 0) {
    refuse("maxIterations must not be negative, got " +
           std::to_string(s.maxIterations));
  }
}

// Either list may be empty, which means that no side is held there. Otherwise it needs one entry
// per variable or row, because the shortcut indexes it by their numbers.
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

// The sign alone decides, with no threshold: 1e-15 gives lower and -0.5 gives upper.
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
  // With a NaN in x there is nothing to measure: the figures become NaN, and the method's status
  // and message stand.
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
  // Taken after x was moved onto its bounds, so that the multipliers and residuals belong to the
  // point returned.
  const VectorXd gradient =
      detail::support_product(program.Q, out.x) + program.c -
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
  // Another status keeps the method's own message, with the measures filled in beside it.
  if (out.status != Status::optimal) return out;
  // A NaN measure fails these comparisons too, and so ends as a numerical failure.
  if (out.primalResidual <= settings.primalTolerance &&
      out.dualResidual <= settings.dualTolerance &&
      out.gap <= settings.gapTolerance) {
    out.message = "optimal after " + std::to_string(out.iterations) +
                  " changes of the active set";
    return out;
  }
  out.status = Status::numerical_failure;
  out.message = "the answer misses the tolerances: primal residual " +
                text::number_text(out.primalResidual, 3) + ", dual residual " +
                text::number_text(out.dualResidual, 3) + ", gap " +
                text::number_text(out.gap, 3);
  return out;
}

}  // namespace

// A binding side whose multiplier is exactly zero comes out as none. The sign picked for an
// equality row does not matter to the shortcut, which holds equalities in any case.
ActiveSet active_set_of(const DenseQpResult& answer) {
  ActiveSet out;
  for (double z : answer.boundMultipliers) out.bounds.push_back(side_of(z));
  for (double y : answer.rowMultipliers) out.rows.push_back(side_of(y));
  return out;
}

DenseQpResult solve_active_set(const QuadraticProgram& program,
                               const ActiveSetSettings& settings,
                               const ActiveSet& warmStart) {
  detail::check_program(program, "solve_active_set");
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
      // A settled point that misses the tolerances once measured is dropped, not reported as a
      // failure; the dual method then starts from the same warm set.
      if (quick.status == Status::optimal) return quick;
    }
  }
  const Index n = program.variableCount();
  // Zero selects a limit that grows with the problem: 50 variables and 20 rows give 10·70 + 100 =
  // 800.
  const int limit = settings.maxIterations > 0
                        ? settings.maxIterations
                        : static_cast<int>(10 * (n + program.rowCount()) + 100);
  return report(
      program, settings,
      detail::dual_active_set(program, warmStart, feasibility, limit));
}

}  // namespace kelvra::qp
