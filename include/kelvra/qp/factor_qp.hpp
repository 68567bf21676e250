// kelvra's interior-point solver for a convex quadratic program whose Q is a
// diagonal plus a low-rank term, Q = diag(d) + B F Bᵀ (n variables, k ≪ n):
// every iteration costs O(n k²) time and O(n k) memory, and no n×n matrix is
// ever formed, so that programs of 10⁵ variables solve in seconds. An
// optional limit ‖x − x⁰‖₁ ≤ τ is handled in the same structured way.
#ifndef KELVRA_QP_FACTOR_QP_HPP
#define KELVRA_QP_FACTOR_QP_HPP

#include <Eigen/Dense>
#include <kelvra/qp/export.hpp>
#include <kelvra/qp/status.hpp>
#include <limits>
#include <string>

namespace kelvra::qp {

// minimise ½xᵀ(diag(d) + B F Bᵀ)x + cᵀx  subject to
//   rowLower ≤ A·x ≤ rowUpper,  lower ≤ x ≤ upper,
//   and, when l1Centre holds n values, ‖x − l1Centre‖₁ ≤ l1Limit.
// d ≥ 0 (n values), B n×k (k may be 0), F k×k symmetric positive
// semi-definite, A m×n dense with few rows (a budget, sector limits).
// Either side of a row or bound may be ±infinity; rowLower = rowUpper is an
// equality.
struct FactorQuadraticProgram {
  Eigen::VectorXd d;
  Eigen::MatrixXd B;
  Eigen::MatrixXd F;
  Eigen::VectorXd c;
  Eigen::MatrixXd A;
  Eigen::VectorXd rowLower;
  Eigen::VectorXd rowUpper;
  Eigen::VectorXd lower;
  Eigen::VectorXd upper;
  Eigen::VectorXd l1Centre;  // empty: no ‖x − x⁰‖₁ limit
  double l1Limit = std::numeric_limits<double>::infinity();

  Eigen::Index variableCount() const { return c.size(); }
  Eigen::Index rowCount() const { return A.rows(); }
  bool hasL1Limit() const { return l1Centre.size() > 0; }
};

// Q·x = d∘x + B(F(Bᵀx)) for x of n values, in O(n k).
KELVRA_QP_EXPORT Eigen::VectorXd factor_times(
    const FactorQuadraticProgram& program, const Eigen::VectorXd& x);

// When an answer counts as optimal, and how long the solver may try; the
// measures are those of FactorQpResult.
struct FactorQpSettings {
  static constexpr double kPrimalTolerance = 1e-10;
  static constexpr double kDualTolerance = 1e-9;
  static constexpr double kGapTolerance = 1e-10;
  static constexpr int kMaxIterations = 200;

  double primalTolerance = kPrimalTolerance;
  double dualTolerance = kDualTolerance;
  double gapTolerance = kGapTolerance;
  int maxIterations = kMaxIterations;
};

// The outcome of solve_factor_qp. x holds n values: the optimum when status
// is optimal, otherwise the last iterate. The multipliers satisfy
//   Qx + c − Aᵀ·rowMultipliers − boundMultipliers + l1Multiplier·g ≈ 0
// for some g in the subdifferential of ‖x − x⁰‖₁, signs as in DenseQpResult
// (positive at a lower side, negative at an upper one; l1Multiplier ≥ 0).
// The residuals are relative, as DenseQpResult defines them, with the
// ‖x − x⁰‖₁ limit counted as one more row.
struct FactorQpResult {
  Status status = Status::numerical_failure;
  Eigen::VectorXd x;
  Eigen::VectorXd rowMultipliers;    // m values
  Eigen::VectorXd boundMultipliers;  // n values
  double l1Multiplier = 0.0;
  double objective = 0.0;  // ½xᵀQx + cᵀx at x
  int iterations = 0;
  double primalResidual = 0.0;
  double dualResidual = 0.0;
  double gap = 0.0;
  std::string message;  // what was found, in words
};

// Solves the program by a primal–dual interior-point method (Mehrotra's
// predictor–corrector) whose Newton systems are solved through the
// Woodbury identity, with the ‖x − x⁰‖₁ limit lifted to per-variable
// t ≥ |x − x⁰|, Σt ≤ τ, whose 2×2 blocks stay in the structured part. The
// answer is then cleaned up as solve_dense_qp's is: the variables found at
// a bound (or at x⁰) are set to it and the rest re-solved with the binding
// rows as equalities; that point is kept when its residuals meet the
// settings, otherwise the last iterate is reported. Statuses as for
// solve_dense_qp: infeasible with a Farkas certificate, unbounded with a
// ray, iteration_limit, numerical_failure. Holds no state between calls.
// Throws std::invalid_argument for wrong shapes, a value that is not finite
// (in d, B, F, c, A or x⁰), a NaN bound or row side, a negative d, an
// asymmetric or indefinite F, a negative or NaN l1Limit, or settings that
// are not positive.
KELVRA_QP_EXPORT FactorQpResult
solve_factor_qp(const FactorQuadraticProgram& program,
                const FactorQpSettings& settings = {});

}  // namespace kelvra::qp

#endif  // KELVRA_QP_FACTOR_QP_HPP
