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

// The active-set path where it wins and answers optimal, else the interior
// point (a singular Q, or an infeasibility the interior point's certificate
// then confirms).
qp::DenseQpResult solve_by_engine(const qp::QuadraticProgram& program) {
  if (program.variableCount() <= kActiveSetLargest) {
    qp::DenseQpResult r = qp::solve_active_set(program);
    if (r.status == Status::optimal) return r;
  }
  return qp::solve_dense_qp(program);
}

}  // namespace

BackendResult solve_with_dense_qp(const qp::QuadraticProgram& program) {
  qp::check_shapes(program);
  BackendResult out;
  try {
    const qp::DenseQpResult r = solve_by_engine(program);
    out.status = r.status;
    out.solverStatus = status_name(r.status);
    if (!r.message.empty()) out.solverStatus += ": " + r.message;
    out.x = r.x;
    out.iterations = r.iterations;
    out.rowMultipliers = r.rowMultipliers;
  } catch (const std::invalid_argument& e) {
    // The shapes are right, so what the engine refused is the data.
    out.status = Status::numerical_failure;
    out.solverStatus = e.what();
    out.x = Eigen::VectorXd::Constant(program.variableCount(), std::nan(""));
  }
  return out;
}

}  // namespace kelvra::portfolio::detail
