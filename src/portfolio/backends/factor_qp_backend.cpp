/*
 * Runs the engine's factor solver and restates its answer as a BackendResult, turning a
 * std::invalid_argument into a numerical failure; other exceptions pass through.
 */
#include <cmath>
#include <kelvra/qp/factor_qp.hpp>
#include <stdexcept>
#include <string>

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {

BackendResult solve_with_factor_qp(const qp::FactorQuadraticProgram& program) {
  BackendResult out;
  try {
    const qp::FactorQpResult r = qp::solve_factor_qp(program);
    out.status = r.status;
    out.solverStatus = status_name(r.status);
    if (!r.message.empty()) out.solverStatus += ": " + r.message;
    out.x = r.x;
    out.iterations = r.iterations;
    // activeSet stays empty here, so this result offers no warm start.
    out.rowMultipliers = r.rowMultipliers;
  } catch (const std::invalid_argument& e) {
    out.status = Status::numerical_failure;
    out.solverStatus = e.what();
    // x keeps its n entries even on refusal, as NaN so they cannot pass for weights.
    out.x = Eigen::VectorXd::Constant(program.variableCount(), std::nan(""));
  }
  return out;
}

}  // namespace kelvra::portfolio::detail
