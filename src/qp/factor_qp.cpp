/*
 * Solves a convex quadratic program whose quadratic term is given in factor form, a diagonal d
 * plus B F Bᵀ. Arguments are checked first and a misfit throws, while crossed bounds or sides come
 * back as an infeasible result. If some bounds coincide, those variables are taken out, the
 * smaller program goes through the same solver, and its answer is spread back over the full one.
 * Otherwise the program is lifted, run through the interior point, translated back to its own rows
 * and bounds, and polished. Apart from the crossed case, residuals and objective are measured on
 * the program as passed in, not on its reduced or lifted form.
 */
#include <algorithm>
#include <cmath>
#include <kelvra/qp/factor_qp.hpp>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "linalg/tall_products.hpp"
#include "qp/factor_interior.hpp"
#include "qp/factor_measure.hpp"
#include "qp/factor_polish.hpp"
#include "text/number_text.hpp"

namespace kelvra::qp {
namespace {

constexpr const char* kSolver = "solve_factor_qp";

[[noreturn]] void fail(const std::string& what) {
  throw std::invalid_argument(std::string(kSolver) + ": " + what);
}

// Vectors are checked as size x 1, so one message form serves both: with four entries in c, a 3x5
// A gives "A is 3x5, expected 3x4".
void check_size(const char* what, Eigen::Index rows, Eigen::Index cols,
                Eigen::Index wantRows, Eigen::Index wantCols) {
  if (rows == wantRows && cols == wantCols) return;
  fail(std::string(what) + " is " + std::to_string(rows) + "x" +
       std::to_string(cols) + ", expected " + std::to_string(wantRows) + "x" +
       std::to_string(wantCols));
}

// Sizes are taken from c (n), the columns of B (k) and the rows of A (m), and everything else must
// agree with them. This has to run before the other checks and loops, which index one vector by
// the length of another.
void check_shapes(const FactorQuadraticProgram& p) {
  const Eigen::Index n = p.c.size(), k = p.B.cols(), m = p.A.rows();
  check_size("d", p.d.size(), 1, n, 1);
  check_size("B", p.B.rows(), k, n, k);
  check_size("F", p.F.rows(), p.F.cols(), k, k);
  check_size("A", m, p.A.cols(), m, n);
  check_size("rowLower", p.rowLower.size(), 1, m, 1);
  check_size("rowUpper", p.rowUpper.size(), 1, m, 1);
  check_size("lower", p.lower.size(), 1, n, 1);
  check_size("upper", p.upper.size(), 1, n, 1);
  if (p.hasL1Limit()) check_size("l1Centre", p.l1Centre.size(), 1, n, 1);
}

// The matrices and c must be finite, but bounds and row sides may be infinite, meaning no limit on
// that side; just NaN is refused there.
void check_values(const FactorQuadraticProgram& p) {
  if (!p.d.allFinite() || !p.B.allFinite() || !p.F.allFinite() ||
      !p.c.allFinite() || !p.A.allFinite() || !p.l1Centre.allFinite())
    fail("d, B, F, c, A and l1Centre must be finite");
  // minCoeff needs at least one entry, hence the size test; the finiteness check above has already
  // kept NaN out of the comparison.
  if (p.d.size() > 0 && p.d.minCoeff() < 0)
    fail("d has a negative entry, " + text::number_text(p.d.minCoeff()));
  for (const Eigen::VectorXd* side :
       {&p.rowLower, &p.rowUpper, &p.lower, &p.upper})
    if (side->hasNaN()) fail("a bound or row side is NaN");
  // Written as a negated >= so that a NaN limit fails as well; zero is accepted.
  if (p.hasL1Limit() && !(p.l1Limit >= 0))
    fail("l1Limit is " + text::number_text(p.l1Limit) +
         ", expected a value >= 0");
  // With k = 0 the quadratic term is the diagonal alone, and maxCoeff and the eigenvalue lookup
  // below would have no entry to read.
  if (p.F.size() == 0) return;
  const double largest = p.F.cwiseAbs().maxCoeff();
  // Relative to the largest entry: if that is 4, a mismatch up to 4e-10 passes as rounding. This
  // precedes the eigenvalues because the self-adjoint solver reads one triangle and would not
  // notice a mismatch.
  if ((p.F - p.F.transpose()).cwiseAbs().maxCoeff() > 1e-10 * largest)
    fail("F is not symmetric");
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(
      p.F, Eigen::EigenvaluesOnly);
  // Eigen sorts the eigenvalues in increasing order, so entry 0 is the smallest. Rounding may push
  // a singular F slightly below zero: with a largest diagonal entry of 4, -3e-10 passes and -5e-10
  // is refused.
  if (eigen.eigenvalues()[0] < -1e-10 * p.F.diagonal().cwiseAbs().maxCoeff())
    fail("F is not positive semi-definite: smallest eigenvalue " +
         text::number_text(eigen.eigenvalues()[0]));
}

void check_settings(const FactorQpSettings& s) {
  for (double t : {s.primalTolerance, s.dualTolerance, s.gapTolerance})
    if (!(t > 0 && std::isfinite(t)))
      fail("tolerances must be positive and finite");
  if (s.maxIterations <= 0) fail("maxIterations must be positive");
}

// A bound or row side crossed as given: infeasible before any iteration.
std::string crossed(const FactorQuadraticProgram& p) {
  // The comparison is strict, so lower = upper is not a contradiction here; such a variable is
  // handled later as fixed. The first crossing found is reported, variables before rows.
  for (Eigen::Index i = 0; i < p.lower.size(); ++i)
    if (p.lower[i] > p.upper[i])
      return "variable " + std::to_string(i) + " has lower bound " +
             text::number_text(p.lower[i]) + " above its upper bound " +
             text::number_text(p.upper[i]);
  for (Eigen::Index r = 0; r < p.rowLower.size(); ++r)
    if (p.rowLower[r] > p.rowUpper[r])
      return "row " + std::to_string(r) + " has lower side " +
             text::number_text(p.rowLower[r]) + " above its upper side " +
             text::number_text(p.rowUpper[r]);
  // An empty string means that nothing is crossed; the caller tests for it.
  return "";
}

// The iterate's multipliers in the program's terms.
detail::FactorAnswer answer_of(const detail::LiftedProgram& lifted,
                               const detail::FactorInteriorPoint& point,
                               Eigen::Index rows) {
  detail::FactorAnswer a;
  // v starts with the n variables of the program; whatever the lifting appended after them is
  // dropped, here and for the bound multipliers.
  a.x = point.v.head(lifted.n);
  a.rowMultipliers = Eigen::VectorXd::Zero(rows);
  for (std::size_t j = 0; j < lifted.equalityRow.size(); ++j)
    a.rowMultipliers[lifted.equalityRow[j]] =
        point.y[static_cast<Eigen::Index>(j)];
  for (std::size_t j = 0; j < lifted.sideRow.size(); ++j) {
    const double lambda = point.lambda[static_cast<Eigen::Index>(j)];
    // A negative row index marks the side that stands for the ‖x − x⁰‖₁ limit, which has no row in
    // the program.
    if (lifted.sideRow[j] < 0) {
      a.l1Multiplier = lambda;
    } else {
      // Added rather than assigned, so sides that name the same row combine into one signed
      // multiplier.
      a.rowMultipliers[lifted.sideRow[j]] += lifted.sideSign[j] * lambda;
    }
  }
  // One signed number per variable: positive when the lower bound pushes, negative when the upper
  // one does. The fixed variables' multipliers in solve_factor_qp follow the same sign.
  a.boundMultipliers = (point.zLower - point.zUpper).head(lifted.n);
  return a;
}

// Measures the answer but does not judge it: the status is the caller's, and a failed solve still
// reports how far its point is from the tolerances.
FactorQpResult result_of(const FactorQuadraticProgram& program,
                         const detail::FactorAnswer& answer, Status status,
                         int iterations, std::string message) {
  FactorQpResult r;
  const detail::FactorMeasures m =
      detail::measure_factor_answer(program, answer);
  r.status = status;
  r.x = answer.x;
  r.rowMultipliers = answer.rowMultipliers;
  r.boundMultipliers = answer.boundMultipliers;
  r.l1Multiplier = answer.l1Multiplier;
  r.objective = m.objective;
  r.iterations = iterations;
  r.primalResidual = m.primal;
  r.dualResidual = m.dual;
  r.gap = m.gap;
  r.message = std::move(message);
  return r;
}

// A NaN measure compares false, so an answer with one is not accepted.
bool meets(const detail::FactorMeasures& m, const FactorQpSettings& s) {
  return m.primal <= s.primalTolerance && m.dual <= s.dualTolerance &&
         m.gap <= s.gapTolerance;
}

// Whether some variable is fixed by its bounds (lower = upper).
bool has_fixed(const FactorQuadraticProgram& p) {
  return (p.lower.array() == p.upper.array()).any();
}

// The program over the variables its bounds leave free, the fixed ones'
// terms moved into c, the rows' sides and the ‖x − x⁰‖₁ budget: a fixed
// variable has no interior for the barrier.
struct FreeProgram {
  FactorQuadraticProgram program;
  std::vector<Eigen::Index> free;
  Eigen::VectorXd x;   // every variable, the fixed ones at their value
  double spent = 0.0;  // Σ|x − x⁰| over the fixed ones
};

// Example: x₁ is free and x₂ fixed at 2. A coupling of 3 in Q adds 6 to c₁; a row 1 ≤ x₁ + x₂ ≤ 5
// becomes −1 ≤ x₁ ≤ 3; with x⁰₂ = 0.5 and a limit of 4, 1.5 is spent and 2.5 remains. The constant
// part of the objective is dropped, which is harmless because result_of recomputes it from the
// full program.
FreeProgram free_program(const FactorQuadraticProgram& p) {
  const Eigen::Index n = p.variableCount();
  FreeProgram out;
  // Free entries must stay 0: the products with out.x below then contain the fixed variables'
  // share alone.
  out.x = Eigen::VectorXd::Zero(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    if (p.lower[i] == p.upper[i]) {
      out.x[i] = p.lower[i];
      if (p.hasL1Limit()) out.spent += std::abs(p.lower[i] - p.l1Centre[i]);
    } else {
      out.free.push_back(i);
    }
  }
  const auto m = static_cast<Eigen::Index>(out.free.size());
  FactorQuadraticProgram& r = out.program;
  // Entry j of a reduced vector belongs to variable free[j]; solve_factor_qp uses the same map to
  // put the answer back.
  const auto pick = [&](const Eigen::VectorXd& v) {
    Eigen::VectorXd picked(m);
    for (Eigen::Index j = 0; j < m; ++j)
      picked[j] = v[out.free[static_cast<std::size_t>(j)]];
    return picked;
  };
  // The fixed part x_X of x: Q·x_X = d∘x_X + B F Bᵀx_X enters c.
  const Eigen::VectorXd pull = factor_times(p, out.x);
  r.d = pick(p.d);
  r.B.resize(m, p.B.cols());
  r.A.resize(p.A.rows(), m);
  for (Eigen::Index j = 0; j < m; ++j) {
    const Eigen::Index i = out.free[static_cast<std::size_t>(j)];
    r.B.row(j) = p.B.row(i);
    r.A.col(j) = p.A.col(i);
  }
  // F couples the factors, not the variables, so removing rows of B leaves it unchanged.
  r.F = p.F;
  r.c = pick(p.c + pull);
  const Eigen::VectorXd rowsHeld = p.A * out.x;
  // Infinite sides stay infinite under the shift, and both sides move by the same amount.
  r.rowLower = p.rowLower - rowsHeld;
  r.rowUpper = p.rowUpper - rowsHeld;
  r.lower = pick(p.lower);
  r.upper = pick(p.upper);
  if (p.hasL1Limit()) {
    r.l1Centre = pick(p.l1Centre);
    // May turn negative when the fixed variables alone exceed the limit; the caller must test for
    // that before solving.
    r.l1Limit = p.l1Limit - out.spent;
  }
  return out;
}

}  // namespace

// Multiplies from the right, Bᵀx first, so the work grows with n·k and the n×n matrix is not
// formed.
Eigen::VectorXd factor_times(const FactorQuadraticProgram& program,
                             const Eigen::VectorXd& x) {
  Eigen::VectorXd out = program.d.cwiseProduct(x);
  if (program.B.cols() > 0)
    out += linalg::tall_times(
        program.B, program.F * linalg::tall_transpose_times(program.B, x));
  return out;
}

FactorQpResult solve_factor_qp(const FactorQuadraticProgram& program,
                               const FactorQpSettings& settings) {
  check_shapes(program);
  check_values(program);
  check_settings(settings);
  const Eigen::Index n = program.variableCount();
  if (const std::string why = crossed(program); !why.empty()) {
    FactorQpResult r;
    r.status = Status::infeasible;
    r.x =
        Eigen::VectorXd::Constant(n, std::numeric_limits<double>::quiet_NaN());
    r.rowMultipliers = Eigen::VectorXd::Zero(program.rowCount());
    r.boundMultipliers = Eigen::VectorXd::Zero(n);
    r.message = why;
    return r;
  }
  // The recursion is one level deep: crossed bounds were returned above, so each remaining
  // variable has lower < upper and the reduced program has none fixed.
  if (has_fixed(program)) {
    const FreeProgram reduced = free_program(program);
    detail::FactorAnswer answer;
    answer.x = reduced.x;
    answer.rowMultipliers = Eigen::VectorXd::Zero(program.rowCount());
    FactorQpResult inner;
    answer.boundMultipliers = Eigen::VectorXd::Zero(program.variableCount());
    // Settled before the recursive call because check_values treats a negative limit as a bad
    // argument and throws, whereas here the input is valid but infeasible.
    if (program.hasL1Limit() && reduced.program.l1Limit < 0) {
      answer.x.setConstant(std::numeric_limits<double>::quiet_NaN());
      inner.status = Status::infeasible;
      inner.message = "the variables fixed by their bounds move " +
                      text::number_text(reduced.spent) +
                      " from x⁰, more than the ‖x − x⁰‖₁ limit " +
                      text::number_text(program.l1Limit);
    } else if (reduced.free.empty()) {
      // Nothing left to solve: the point is the answer if the rows hold.
      const bool holds =
          detail::measure_factor_answer(program, answer).primal <=
          settings.primalTolerance;
      inner.status = holds ? Status::optimal : Status::infeasible;
      if (!holds)
        inner.message = "the variables fixed by their bounds miss the rows";
    } else {
      inner = solve_factor_qp(reduced.program, settings);
      for (std::size_t j = 0; j < reduced.free.size(); ++j)
        answer.x[reduced.free[j]] = inner.x[static_cast<Eigen::Index>(j)];
      // The reduced program keeps the rows in number and order, and shifting their sides does not
      // change their multipliers, so they carry over as they are.
      answer.rowMultipliers = inner.rowMultipliers;
      answer.l1Multiplier = inner.l1Multiplier;
    }
    // The fixed variables' bound multipliers close their stationarity:
    // Qx + c − Aᵀy + ν·g (g = sign(x − x⁰), 0 at x⁰, within [−1, 1]).
    Eigen::VectorXd residual = factor_times(program, answer.x) + program.c -
                               program.A.transpose() * answer.rowMultipliers;
    if (program.hasL1Limit())
      residual += answer.l1Multiplier *
                  (answer.x - program.l1Centre).array().sign().matrix();
    // Correct for the fixed entries, where the bound absorbs whatever gradient is left: with d =
    // 3, c = −1, x fixed at 2 and no other terms, the multiplier is 3·2 − 1 = 5. The loop below
    // overwrites the free entries with the inner solve's values, or 0 when no inner solve ran.
    answer.boundMultipliers = residual;
    for (std::size_t j = 0; j < reduced.free.size(); ++j)
      answer.boundMultipliers[reduced.free[j]] =
          inner.boundMultipliers.size() > 0
              ? inner.boundMultipliers[static_cast<Eigen::Index>(j)]
              : 0.0;
    return result_of(program, answer, inner.status, inner.iterations,
                     inner.message);
  }
  const detail::LiftedProgram lifted = detail::lift(program);
  const detail::FactorInteriorPoint point =
      detail::factor_interior_point(lifted, settings);
  const detail::FactorAnswer last =
      answer_of(lifted, point, program.rowCount());
  // On a limit or failure the last iterate is returned unpolished, with its measures, under the
  // interior point's own status and message.
  if (point.status != Status::optimal)
    return result_of(program, last, point.status, point.iterations,
                     point.message);
  // The clean-up: bounds and kinks set exactly, kept when it still meets
  // the settings.
  if (const std::optional<detail::FactorAnswer> clean =
          detail::polish_factor_answer(program, lifted, point, last);
      clean && meets(detail::measure_factor_answer(program, *clean), settings))
    return result_of(program, *clean, Status::optimal, point.iterations, "");
  // Reached when the polish gave nothing or its answer missed a tolerance; the unpolished iterate
  // then has to pass the same test.
  const detail::FactorMeasures m = detail::measure_factor_answer(program, last);
  if (meets(m, settings))
    return result_of(program, last, Status::optimal, point.iterations, "");
  // The interior point's success is not enough: an iterate that misses the tolerances on the
  // original program is reported as a numerical failure, with the point still filled in.
  return result_of(program, last, Status::numerical_failure, point.iterations,
                   "the last iterate misses the tolerances (primal " +
                       text::number_text(m.primal, 3) + ", dual " +
                       text::number_text(m.dual, 3) + ", gap " +
                       text::number_text(m.gap, 3) + ")");
}

}  // namespace kelvra::qp
