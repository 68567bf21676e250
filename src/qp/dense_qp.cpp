/*
 * Solves a dense quadratic program from the caller's data to a measured answer. Input and settings
 * are checked first, then the program is presolved, iterated on in reduced form, and each
 * candidate is mapped back and measured in the caller's terms. Both entry points meet in
 * solve_presolved and differ in whether Q may be lent to the presolve. A status of optimal is
 * given only when the measured residuals and gap meet the tolerances.
 */
#include <algorithm>
#include <cmath>
#include <kelvra/qp/dense_qp.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "qp/input_checks.hpp"
#include "qp/interior.hpp"
#include "qp/measure.hpp"
#include "qp/polish.hpp"
#include "qp/presolve.hpp"
#include "text/number_text.hpp"

namespace kelvra::qp {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

[[noreturn]] void refuse(const std::string& what) {
  throw std::invalid_argument("solve_dense_qp: " + what);
}

void check_settings(const DenseQpSettings& s) {
  detail::check_tolerances(s.primalTolerance, s.dualTolerance, s.gapTolerance,
                           "solve_dense_qp");
  if (s.maxIterations < 1) {
    refuse("maxIterations must be at least 1, got " +
           std::to_string(s.maxIterations));
  }
}

// The reduced answer in the caller's terms: unscaled multipliers, and the
// fixed variables' multipliers from the gradient they leave.
DenseQpResult expand(const QuadraticProgram& p, const detail::QuadraticTerm& q,
                     const detail::Presolved& pre,
                     const detail::ReducedAnswer& a) {
  const detail::ReducedProgram& r = pre.program;
  DenseQpResult out;
  out.x = detail::expand_variables(pre, a.x);
  out.rowMultipliers = VectorXd::Zero(p.rowCount());
  // Undoes the objective and row scaling: with objectiveScale 2 and rowScale 4, a reduced
  // multiplier of 6 becomes 2·6/4 = 3. Rows absent from r.rows keep the zero set above.
  for (std::size_t k = 0; k < r.rows.size(); ++k) {
    const auto i = static_cast<Index>(k);
    out.rowMultipliers[r.rows[k]] = r.objectiveScale * a.y[i] / r.rowScale[i];
  }
  out.boundMultipliers = q.times(out.x) + p.c -
                         detail::rows_transpose_times(p, out.rowMultipliers);
  // Must follow the gradient assignment, which fills every entry. Kept variables take the solver's
  // own multipliers instead, so an error in stationarity shows in the measures rather than being
  // absorbed here.
  for (std::size_t b = 0; b < r.variables.size(); ++b) {
    out.boundMultipliers[r.variables[b]] =
        r.objectiveScale * a.z[static_cast<Index>(b)];
  }
  const detail::Measures m = detail::measure_answer(
      p, q, out.x, out.rowMultipliers, out.boundMultipliers);
  out.objective = m.objective;
  out.primalResidual = m.primal;
  out.dualResidual = m.dual;
  out.gap = m.gap;
  return out;
}

// The limits are inclusive, and a NaN measure fails its comparison, so such an answer is never
// accepted.
bool meets(const DenseQpResult& r, const DenseQpSettings& s) {
  return r.primalResidual <= s.primalTolerance &&
         r.dualResidual <= s.dualTolerance && r.gap <= s.gapTolerance;
}

// The vectors keep the caller's full sizes, but every number is NaN because there is no point to
// report.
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

// The iterations and the clean-up on a presolved program; program.Q may be
// lent to the presolve, whose scaled Q then stands in for it.
DenseQpResult solve_presolved(const QuadraticProgram& program,
                              const detail::Presolved& pre,
                              const DenseQpSettings& settings) {
  if (pre.infeasible) return infeasible_bounds(program, pre.message);
  const detail::QuadraticTerm q =
      pre.borrowed
          ? detail::QuadraticTerm{pre.program.Q, pre.program.objectiveScale}
          : detail::QuadraticTerm{program.Q};
  // Each iterate the iterations offer is cleaned up and measured; the first
  // clean point that meets the tolerances ends the solve.
  std::optional<DenseQpResult> clean;
  // Returning false, when the polish yields nothing or the result misses a tolerance, leaves
  // `clean` empty.
  const auto accept = [&](const detail::InteriorPoint& point) {
    const auto polished = detail::polish(pre.program, point);
    if (!polished) return false;
    DenseQpResult answer = expand(program, q, pre, *polished);
    if (!meets(answer, settings)) return false;
    clean = std::move(answer);
    return true;
  };
  const detail::InteriorPoint point =
      detail::interior_point(pre.program, settings, accept);
  // An accepted answer takes precedence over whatever status the iterations ended with.
  if (clean) {
    clean->status = Status::optimal;
    clean->iterations = point.iterations;
    return *clean;
  }
  DenseQpResult last =
      expand(program, q, pre, detail::interior_answer(pre.program, point));
  last.iterations = point.iterations;
  last.status = point.status;
  last.message = point.message;
  // Other outcomes keep their own status and message, with the last iterate's values and measures
  // still filled in.
  if (point.status != Status::optimal) return last;
  // Optimal for the scaled, reduced program need not mean within tolerance on the caller's, so the
  // claim is tested again here.
  if (meets(last, settings)) return last;
  last.status = Status::numerical_failure;
  last.message = "the last iterate misses the tolerances: primal residual " +
                 text::number_text(last.primalResidual, 3) +
                 ", dual residual " + text::number_text(last.dualResidual, 3) +
                 ", gap " + text::number_text(last.gap, 3);
  return last;
}

// Gives a borrowed Q back however the solve ends.
class QuadraticLoan {
 public:
  QuadraticLoan(detail::Presolved& pre, QuadraticProgram& program)
      : pre_(pre), program_(program) {}
  // A copy would return the same Q a second time on destruction.
  QuadraticLoan(const QuadraticLoan&) = delete;
  QuadraticLoan& operator=(const QuadraticLoan&) = delete;
  ~QuadraticLoan() { detail::give_back(pre_, program_); }

 private:
  detail::Presolved& pre_;
  QuadraticProgram& program_;
};

}  // namespace

DenseQpResult solve_dense_qp(const QuadraticProgram& program,
                             const DenseQpSettings& settings) {
  detail::check_program(program, "solve_dense_qp");
  check_settings(settings);
  return solve_presolved(program, detail::presolve(program), settings);
}

DenseQpResult solve_dense_qp_in_place(QuadraticProgram& program,
                                      const DenseQpSettings& settings) {
  const double asymmetry = detail::check_program(program, "solve_dense_qp");
  check_settings(settings);
  // Only an asymmetry of exactly zero sets the flag; a rounding-level difference does not.
  detail::Presolved pre = detail::presolve_borrowing(program, asymmetry == 0.0);
  // Declared after `pre`, so it is destroyed first, while `pre` still exists, and only once the
  // result has been built.
  const QuadraticLoan loan(pre, program);
  return solve_presolved(program, pre, settings);
}

}  // namespace kelvra::qp
