// kelvra's own interior-point solver for the dense convex quadratic program
// (program.hpp): one dense Cholesky factorisation per iteration, which makes
// it fastest where Q is dense and the linear rows are few. Eigen's types are
// the interface, as in the program.
#ifndef KELVRA_QP_DENSE_QP_HPP
#define KELVRA_QP_DENSE_QP_HPP

#include <Eigen/Dense>
#include <kelvra/qp/export.hpp>
#include <kelvra/qp/program.hpp>
#include <kelvra/qp/status.hpp>
#include <string>

namespace kelvra::qp {

// When an answer counts as optimal, and how long the solver may try. The
// three measures are those of DenseQpResult, taken on the reported point.
struct DenseQpSettings {
  static constexpr double kPrimalTolerance = 1e-12;
  static constexpr double kDualTolerance = 1e-9;
  static constexpr double kGapTolerance = 1e-10;
  static constexpr int kMaxIterations = 100;

  double primalTolerance = kPrimalTolerance;
  double dualTolerance = kDualTolerance;
  double gapTolerance = kGapTolerance;
  int maxIterations = kMaxIterations;
};

// The outcome of solve_dense_qp. x always holds n values: the optimum when
// status is optimal, otherwise the last iterate (NaN where none exists).
//
// The multipliers satisfy Qx + c − Aᵀ·rowMultipliers − boundMultipliers ≈ 0:
// a row multiplier is positive where the row's lower side binds and negative
// where its upper side does; a bound multiplier is positive at a lower bound
// and negative at an upper bound. The residuals are relative:
//   primalResidual  the largest violation of a row or a bound, each divided
//                   by 1 + the magnitude of the side it violates;
//   dualResidual    the largest entry of Qx + c − Aᵀy − z, or of a
//                   multiplier of the wrong sign, divided by the largest
//                   entry of Qx, c, Aᵀy and z (1 when they are all zero);
//   gap             Σ|multiplier|·distance to its bound or row side,
//                   divided by max(|objective|, largest entry of Q and c).
struct DenseQpResult {
  Status status = Status::numerical_failure;
  Eigen::VectorXd x;
  Eigen::VectorXd rowMultipliers;    // m values
  Eigen::VectorXd boundMultipliers;  // n values
  double objective = 0.0;            // ½xᵀQx + cᵀx at x
  int iterations = 0;                // interior-point iterations
  double primalResidual = 0.0;
  double dualResidual = 0.0;
  double gap = 0.0;
  std::string message;  // what was found, in words
};

// Solves the program by a primal–dual interior-point method (Mehrotra's
// predictor–corrector), then cleans the answer up: the variables it finds at
// a bound are set to it and the rest re-solved with the binding rows as
// equalities, so that the reported x keeps every bound exactly and meets the
// rows to rounding; that point is kept when its residuals meet the settings,
// otherwise the strictly interior last iterate is measured and reported.
// A status other than optimal is what the solver found: infeasible (a row
// or bound that contradicts the others, or a certificate of it), unbounded,
// iteration_limit, numerical_failure (Q not positive semi-definite, or an
// answer that fails its tolerances).
//
// Q must be symmetric positive semi-definite. Holds no state between calls:
// solves may run on many threads at once. Below 40 variables the
// factorisations are Eigen's; from 40 on they, and the products with Q,
// run on the system's LAPACK and BLAS, opened at the first such solve, with
// as many threads as it is set to use (one when OPENBLAS_NUM_THREADS=1),
// which callers running several solves at once should limit to one.
// Throws std::invalid_argument for wrong shapes (check_shapes), a non-finite
// entry of Q, c or A, a NaN bound, an asymmetric Q, or settings that are not
// positive.
KELVRA_QP_EXPORT DenseQpResult solve_dense_qp(
    const QuadraticProgram& program, const DenseQpSettings& settings = {});

// solve_dense_qp without a copy of Q beside the caller's: when no variable is
// fixed by its bounds, the solve scales program.Q in place by a power of two
// and works on it, and multiplies it back before it returns or throws, so
// that Q holds the values it was given and the answer is solve_dense_qp's.
// An exactly symmetric Q also lends the memory of its upper triangle, which
// is written anew from the lower one at the end. For a caller that owns the
// program and no other thread reads it meanwhile (at 4,000 variables each
// n×n matrix is 128 MB). Throws what solve_dense_qp throws, with program
// unchanged.
KELVRA_QP_EXPORT DenseQpResult solve_dense_qp_in_place(
    QuadraticProgram& program, const DenseQpSettings& settings = {});

}  // namespace kelvra::qp

#endif  // KELVRA_QP_DENSE_QP_HPP
