// The interior point's Newton system (as in newton.hpp) for programs with
// paired variables: variables t with no curvature (a zero row and column of
// Q), in no equality row, each of whose inequality rows either touches t
// and one other variable p (the same p for all of t's rows: xₚ − t ≤ …,
// −xₚ − t ≤ …) or only paired variables (Σt ≤ τ). Such a t is eliminated
// per pair: K's block on the other variables becomes their block plus a
// diagonal from the pairs plus, by Woodbury, the low-rank term of the rows
// on paired variables alone, factored by Cholesky at the other variables'
// size. Internal to the dense QP solver.
#ifndef KELVRA_QP_PAIR_NEWTON_HPP
#define KELVRA_QP_PAIR_NEWTON_HPP

#include <Eigen/Dense>
#include <vector>

#include "qp/presolve.hpp"

namespace kelvra::qp::detail {

class PairNewtonSystem {
 public:
  // Finds the paired variables of the program (once per solve); none when
  // the structure is absent, or the rows on paired variables alone are too
  // many for the low-rank term to pay.
  explicit PairNewtonSystem(const ReducedProgram& program);

  // True when some variable is paired.
  bool found() const { return !paired_.empty(); }

  // Factors the system of NewtonSystem::factor() for the program given to
  // the constructor (same Q, A; e > 0 on every inequality row, 0 on the
  // equalities), with the same shift search. False when no shift up to
  // 1e-4 of K's diagonal lets it be factored.
  bool factor(const Eigen::MatrixXd& Q, const Eigen::VectorXd& d,
              const Eigen::VectorXd& e);
  // Frees the factor's storage, keeping the shift.
  void release();
  // The solution (dx, dy) for the right-hand side (rx, ry).
  void solve(const Eigen::VectorXd& rx, const Eigen::VectorXd& ry,
             Eigen::VectorXd& dx, Eigen::VectorXd& dy) const;

 private:
  struct SparseRow {
    Eigen::Index row;
    std::vector<Eigen::Index> columns;  // the program's variables
    std::vector<double> values;
  };
  // A row on t and its partner: the coefficients of each.
  struct PairRow {
    Eigen::Index row;
    double onPartner, onSelf;
  };

  // Writes the other variables' block without the pairs into factor_.
  void fill_kept_block(const Eigen::MatrixXd& Q, const Eigen::VectorXd& d,
                       const Eigen::VectorXd& e, double shift);
  // Eliminates the paired variables into factor_; false when their block
  // is not positive definite.
  bool eliminate_pairs(const Eigen::VectorXd& d, const Eigen::VectorXd& e,
                       double shift);
  // K_TT⁻¹v over the paired variables.
  Eigen::VectorXd paired_inverse(const Eigen::VectorXd& v) const;

  const ReducedProgram& program_;
  std::vector<Eigen::Index> kept_;     // the other variables, ascending
  std::vector<Eigen::Index> local_;    // a variable's place in kept_, or −1
  std::vector<Eigen::Index> paired_;   // the paired variables
  std::vector<Eigen::Index> partner_;  // place in kept_ of each one's, or −1
  std::vector<std::vector<PairRow>> pairRows_;  // each paired variable's
  std::vector<SparseRow> inequalities_;         // all, for rx' and dy
  std::vector<SparseRow> keptRows_;             // on kept_ only, columns local
  std::vector<SparseRow> pairedRows_;  // on paired_ only, columns local
  std::vector<Eigen::Index> equalities_;

  // Of the last factorisation.
  Eigen::VectorXd weight_;    // 1/eᵢ of the inequality rows (0 elsewhere)
  Eigen::VectorXd delta_;     // K_TT without the paired rows: diagonal
  Eigen::VectorXd coupling_;  // K_XT: each paired variable's partner entry
  Eigen::MatrixXd sums_;      // the paired rows as columns over paired_
  Eigen::LLT<Eigen::MatrixXd> capacitance_;  // diag(e) + SᵀΔ⁻¹S
  Eigen::MatrixXd factor_;  // L of the kept variables' Schur complement
  Eigen::MatrixXd w_;       // L⁻¹A_Eᵀ over kept_
  Eigen::LDLT<Eigen::MatrixXd> schur_;
  double shift_ = 0.0;
};

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_PAIR_NEWTON_HPP
