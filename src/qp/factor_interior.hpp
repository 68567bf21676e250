// Mehrotra's predictor–corrector on the factor-form program, lifted: the
// variables v = (x, t) (t only with a ‖x − x⁰‖₁ limit), the Hessian
// diag(d) ⊕ 0 + ŪŪᵀ with Ū = (U; 0) and F = LLᵀ, U = BL, the equality rows
// E·v = e, the inequalities G·v ≥ g (each finite side of the other rows,
// and Σt ≤ τ) and per variable t − x ≥ −x⁰, t + x ≥ x⁰, each with a slack of
// its own, and the bounds of v kept strictly inside. Internal to the factor
// QP solver.
#ifndef KELVRA_QP_FACTOR_INTERIOR_HPP
#define KELVRA_QP_FACTOR_INTERIOR_HPP

#include <Eigen/Dense>
#include <kelvra/qp/factor_qp.hpp>
#include <string>
#include <vector>

namespace kelvra::qp::detail {

struct LiftedProgram {
  Eigen::Index n = 0;      // the program's variables
  Eigen::Index pairs = 0;  // n with a ‖x − x⁰‖₁ limit, else 0
  Eigen::VectorXd d;       // n
  Eigen::MatrixXd U;       // n×k′, Q = diag(d) + UUᵀ
  Eigen::VectorXd c;       // n + pairs
  Eigen::VectorXd lower, upper;
  Eigen::MatrixXd E;  // equality rows over v
  Eigen::VectorXd e;
  Eigen::MatrixXd G;  // inequality sides over v, G·v ≥ g
  Eigen::VectorXd g;
  Eigen::VectorXd centre;  // x⁰, `pairs` values
  // Where each side of G comes from: the program's row (or −1 for Σt ≤ τ)
  // and +1 for a lower side, −1 for an upper one (stated as −a·v ≥ −hi).
  std::vector<Eigen::Index> sideRow;
  std::vector<double> sideSign;
  std::vector<Eigen::Index> equalityRow;  // the program's row of each of E's
};

// The program lifted; F's factor L from its eigenvalues (those ≤ 0 left
// out, so that UUᵀ = BFBᵀ for a semi-definite F).
LiftedProgram lift(const FactorQuadraticProgram& program);

// The last iterate: optimal when the scaled residuals met the settings.
struct FactorInteriorPoint {
  Status status = Status::numerical_failure;
  Eigen::VectorXd v;
  Eigen::VectorXd y;       // E's multipliers
  Eigen::VectorXd lambda;  // G's sides, then the pairs' first and second rows
  Eigen::VectorXd zLower, zUpper;
  int iterations = 0;
  std::string message;
};

FactorInteriorPoint factor_interior_point(const LiftedProgram& program,
                                          const FactorQpSettings& settings);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_FACTOR_INTERIOR_HPP
