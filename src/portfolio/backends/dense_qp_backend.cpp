#include <cmath>
#include <kelvra/qp/dense_qp.hpp>
#include <stdexcept>
#include <string>

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {

BackendResult solve_with_dense_qp(const qp::QuadraticProgram& program) {
  qp::check_shapes(program);
  BackendResult out;
  try {
    const qp::DenseQpResult r = qp::solve_dense_qp(program);
    out.status = r.status;
    out.solverStatus = status_name(r.status);
    if (!r.message.empty()) out.solverStatus += ": " + r.message;
    out.x = r.x;
    out.iterations = r.iterations;
  } catch (const std::invalid_argument& e) {
    // The shapes are right, so what the engine refused is the data.
    out.status = Status::numerical_failure;
    out.solverStatus = e.what();
    out.x = Eigen::VectorXd::Constant(program.variableCount(), std::nan(""));
  }
  return out;
}

}  // namespace kelvra::portfolio::detail
