// The engine's second path for the dense convex quadratic program: a dual
// active-set method on the Cholesky factor of Q. It wins where n is small
// and where a nearby answer (the previous date of a backtest, the parent
// node of a search) says which constraints bind; it answers in the
// interior point's terms (dense_qp.hpp), so that callers can swap the two.
#ifndef KELVRA_QP_ACTIVE_SET_HPP
#define KELVRA_QP_ACTIVE_SET_HPP

#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/export.hpp>
#include <kelvra/qp/program.hpp>
#include <vector>

namespace kelvra::qp {

// Which side of a bound or a row an answer holds.
enum class ActiveSide : signed char { none, lower, upper };

// A guess at the constraints that bind at the optimum: one side per bound
// (n entries) and per row (m entries), or empty for none. Equalities bind
// whatever it says.
struct ActiveSet {
  std::vector<ActiveSide> bounds;
  std::vector<ActiveSide> rows;
};

// The constraints an answer's multipliers hold active, with the sign
// convention of DenseQpResult: a positive multiplier is the lower side, a
// negative one the upper side, zero or NaN none. Works on the answer of
// either path, whatever its status.
KELVRA_QP_EXPORT ActiveSet active_set_of(const DenseQpResult& answer);

// When an answer counts as optimal (the measures of DenseQpResult, as for
// the interior point) and how many changes of the active set the method may
// make: 0 means 10·(n + m) + 100, beyond any solve that does not cycle.
struct ActiveSetSettings {
  double primalTolerance = DenseQpSettings::kPrimalTolerance;
  double dualTolerance = DenseQpSettings::kDualTolerance;
  double gapTolerance = DenseQpSettings::kGapTolerance;
  int maxIterations = 0;
};

// Solves the program by the dual method of Goldfarb and Idnani: from the
// unconstrained minimum it adds the most violated constraint and drops any
// whose multiplier would turn negative, each change an O(n²) update of the
// factorisation, never a new one. With `warmStart`, the method starts
// instead from the optimum with the warm set held (those of its
// constraints that are independent; any whose multiplier there is negative
// are let go first). The result is that of solve_dense_qp; `iterations`
// counts the changes of the active set. The reported x keeps every bound
// exactly.
// Q must be positive definite: a Q whose Cholesky factorisation fails is
// answered numerical_failure, to be left to solve_dense_qp. A constraint the
// others contradict is answered infeasible.
// Holds no state between calls; the factorisation runs on Eigen or on the
// system's LAPACK by the size, as for solve_dense_qp. Throws
// std::invalid_argument as solve_dense_qp does, for tolerances that are not
// positive, a negative maxIterations, or a warm set of the wrong size.
KELVRA_QP_EXPORT DenseQpResult solve_active_set(
    const QuadraticProgram& program, const ActiveSetSettings& settings = {},
    const ActiveSet& warmStart = {});

}  // namespace kelvra::qp

#endif  // KELVRA_QP_ACTIVE_SET_HPP
