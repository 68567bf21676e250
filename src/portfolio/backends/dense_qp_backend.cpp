#include <cmath>
#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <stdexcept>
#include <string>

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {

namespace {

// Up to this many variables the active-set path's first solve measured
// faster than the interior point whatever binds (0.3x to 0.75x at n = 10,
// BENCHMARKS.md); above it, many binding bounds make it the slower.
constexpr Eigen::Index kActiveSetLargest = 20;
// Without a linear term (minimum variance) few bounds bind, and the path
// measured 0.25x to 0.4x the interior point's time up to this size (the
// engine's matrix in BENCHMARKS.md); a utility's return term makes most
// bounds bind, and there it loses from n = 100 on.
constexpr Eigen::Index kActiveSetLargestWithoutLinearTerm = 500;

// Whether Q may be positive definite, as the active-set path needs: a zero
// on its diagonal, as for turnover's extra variables, rules that out at once.
bool may_be_definite(const qp::QuadraticProgram& program) {
  return (program.Q.diagonal().array() > 0.0).all();
}

// Where the active-set path is the faster cold: small programs, and
// programs without a linear term whose Q may be positive definite.
bool active_set_wins(const qp::QuadraticProgram& program) {
  const Eigen::Index n = program.variableCount();
  if (n <= kActiveSetLargest) return true;
  return n <= kActiveSetLargestWithoutLinearTerm && program.c.isZero(0.0) &&
         may_be_definite(program);
}

// From a warm set the path wins up to this size with or without a linear
// term: since a warm set a few sides off is corrected on the free variables
// (settled_warm_start), a utility's next date re-solves in 0.13–0.25x the
// interior point's time at n = 250 and 0.2–0.35x at 100, and a tracking-
// error cap's penalised solves in a quarter (warm_start_benchmark,
// linear_extras_benchmark).
constexpr Eigen::Index kWarmLargest = 500;

// Where a warm set makes the active-set path the faster.
bool warm_wins(const qp::QuadraticProgram& program) {
  return may_be_definite(program) && program.variableCount() <= kWarmLargest;
}

// A warm set from another program's shape says nothing about this one.
bool fits(const qp::ActiveSet& set, const qp::QuadraticProgram& program) {
  return set.bounds.size() ==
             static_cast<std::size_t>(program.variableCount()) &&
         set.rows.size() == static_cast<std::size_t>(program.rowCount());
}

// The active-set path, from the warm set when one fits and it wins there,
// else where it wins cold, when it answers optimal; else the interior point (a
// singular Q, or an infeasibility the interior point's certificate then
// confirms). The solver's words then name the path that answered.
// The interior point borrows Q's storage when `lend` points at the program
// (solve_dense_qp_in_place), and copies it otherwise.
qp::DenseQpResult solve_by_engine(const qp::QuadraticProgram& program,
                                  qp::QuadraticProgram* lend,
                                  const qp::ActiveSet* warmStart,
                                  bool& byActiveSet) {
  byActiveSet = false;
  const bool warm =
      warmStart && fits(*warmStart, program) && warm_wins(program);
  if (warm || active_set_wins(program)) {
    qp::DenseQpResult r =
        qp::solve_active_set(program, {}, warm ? *warmStart : qp::ActiveSet{});
    byActiveSet = r.status == Status::optimal;
    if (byActiveSet) return r;
  }
  return lend ? qp::solve_dense_qp_in_place(*lend)
              : qp::solve_dense_qp(program);
}

BackendResult solve_by_backend(const qp::QuadraticProgram& program,
                               qp::QuadraticProgram* lend,
                               const qp::ActiveSet* warmStart) {
  qp::check_shapes(program);
  BackendResult out;
  try {
    bool byActiveSet = false;
    const qp::DenseQpResult r =
        solve_by_engine(program, lend, warmStart, byActiveSet);
    out.status = r.status;
    out.solverStatus = status_name(r.status);
    if (byActiveSet) out.solverStatus += " (active-set path)";
    if (!r.message.empty()) out.solverStatus += ": " + r.message;
    out.x = r.x;
    out.iterations = r.iterations;
    out.rowMultipliers = r.rowMultipliers;
    out.activeSet = qp::active_set_of(r);
  } catch (const std::invalid_argument& e) {
    // The shapes are right, so what the engine refused is the data.
    out.status = Status::numerical_failure;
    out.solverStatus = e.what();
    out.x = Eigen::VectorXd::Constant(program.variableCount(), std::nan(""));
  }
  return out;
}

}  // namespace

BackendResult solve_with_dense_qp(const qp::QuadraticProgram& program,
                                  const qp::ActiveSet* warmStart) {
  return solve_by_backend(program, nullptr, warmStart);
}

BackendResult solve_with_dense_qp_in_place(qp::QuadraticProgram& program,
                                           const qp::ActiveSet* warmStart) {
  return solve_by_backend(program, &program, warmStart);
}

}  // namespace kelvra::portfolio::detail
