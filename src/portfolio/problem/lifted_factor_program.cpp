#include "portfolio/problem/lifted_factor_program.hpp"

#include <limits>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

Eigen::Index lifted_extra_variables(Eigen::Index assets, Eigen::Index factors,
                                    bool l1Limit) {
  return factors + (l1Limit ? assets : 0);
}

qp::QuadraticProgram lifted_factor_program(
    const qp::FactorQuadraticProgram& program) {
  const Eigen::Index n = program.variableCount();
  const Eigen::Index k = program.B.cols();
  const bool l1 = program.hasL1Limit();
  const Eigen::Index variables = n + lifted_extra_variables(n, k, l1);
  const Eigen::Index m = program.rowCount();
  const Eigen::Index rows = m + k + (l1 ? 2 * n + 1 : 0);
  const Eigen::Index t = n + k;  // the first trade variable

  qp::QuadraticProgram lifted;
  lifted.Q = Eigen::MatrixXd::Zero(variables, variables);
  lifted.Q.diagonal().head(n) = program.d;
  lifted.Q.block(n, n, k, k) = program.F;
  lifted.c = Eigen::VectorXd::Zero(variables);
  lifted.c.head(n) = program.c;

  lifted.A = Eigen::MatrixXd::Zero(rows, variables);
  lifted.rowLower.resize(rows);
  lifted.rowUpper.resize(rows);
  lifted.A.topLeftCorner(m, n) = program.A;
  lifted.rowLower.head(m) = program.rowLower;
  lifted.rowUpper.head(m) = program.rowUpper;
  lifted.A.block(m, 0, k, n) = program.B.transpose();
  lifted.A.block(m, n, k, k) = -Eigen::MatrixXd::Identity(k, k);
  lifted.rowLower.segment(m, k).setZero();
  lifted.rowUpper.segment(m, k).setZero();

  lifted.lower = Eigen::VectorXd::Constant(variables, -kInfinity);
  lifted.upper = Eigen::VectorXd::Constant(variables, kInfinity);
  lifted.lower.head(n) = program.lower;
  lifted.upper.head(n) = program.upper;
  if (!l1) return lifted;
  // xᵢ − tᵢ ≤ x⁰ᵢ and xᵢ + tᵢ ≥ x⁰ᵢ, then Σt ≤ τ.
  const Eigen::Index first = m + k;
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Index below = first + 2 * i, above = below + 1;
    lifted.A(below, i) = 1;
    lifted.A(below, t + i) = -1;
    lifted.rowLower[below] = -kInfinity;
    lifted.rowUpper[below] = program.l1Centre[i];
    lifted.A(above, i) = 1;
    lifted.A(above, t + i) = 1;
    lifted.rowLower[above] = program.l1Centre[i];
    lifted.rowUpper[above] = kInfinity;
  }
  lifted.A.row(rows - 1).segment(t, n).setOnes();
  lifted.rowLower[rows - 1] = -kInfinity;
  lifted.rowUpper[rows - 1] = program.l1Limit;
  lifted.lower.segment(t, n).setZero();
  return lifted;
}

}  // namespace kelvra::portfolio::detail
