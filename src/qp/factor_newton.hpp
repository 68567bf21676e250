// The Newton system of the factor-form interior point, never formed whole:
//   [ K    −A_Eᵀ ] [dv]   [r ]
//   [ A_E   0    ] [dy] = [rE],   K = M + V·W·Vᵀ,
// M block diagonal (a diagonal, or one 2×2 block per variable and its
// lifted ‖x − x⁰‖₁ variable t), V the N×K matrix of the Hessian's low-rank
// factor U (padded with zeros on t) and of the eliminated inequality rows,
// W diagonal and positive. K⁻¹ is applied by the Woodbury identity through
// the K×K capacitance W⁻¹ + VᵀM⁻¹V, so that a factorisation costs O(N K²)
// and O(N K) memory; the equality rows go through their own Schur
// complement A_E·K⁻¹·A_Eᵀ. Each solve is refined against K applied exactly.
// Internal to the factor QP solver.
#ifndef KELVRA_QP_FACTOR_NEWTON_HPP
#define KELVRA_QP_FACTOR_NEWTON_HPP

#include <Eigen/Dense>

namespace kelvra::qp::detail {

// M's blocks: for variable i < n, diagonal[i]; with pairs, the block
// [diagonal[i], offDiagonal[i]; offDiagonal[i], diagonal[n + i]] couples
// variable i with variable n + i.
// The blocks' determinants are the caller's (n values with the pairs): a
// block made of two nearly opposite rank-one terms loses its determinant to
// cancellation when computed from the entries.
struct BlockDiagonal {
  Eigen::VectorXd diagonal;     // N values
  Eigen::VectorXd offDiagonal;  // n values, or empty when no block couples
  Eigen::VectorXd determinant;  // as offDiagonal
};

class FactorNewtonSystem {
 public:
  // Factors K = M + V·diag(w)·Vᵀ and the equality rows' Schur complement.
  // False when K or the complement is not positive definite to working
  // precision even after a small shift of M.
  bool factor(const BlockDiagonal& M, const Eigen::MatrixXd& V,
              const Eigen::VectorXd& w, const Eigen::MatrixXd& equalities);
  // (dv, dy) for the right-hand side (r, rE).
  void solve(const Eigen::VectorXd& r, const Eigen::VectorXd& rE,
             Eigen::VectorXd& dv, Eigen::VectorXd& dy) const;

 private:
  Eigen::MatrixXd capacitance_product(const Eigen::MatrixXd& V,
                                      Eigen::Index n) const;
  Eigen::VectorXd apply_m_inverse(const Eigen::VectorXd& r) const;
  Eigen::MatrixXd apply_m_inverse(const Eigen::MatrixXd& r) const;
  Eigen::VectorXd apply_k_inverse(const Eigen::VectorXd& r) const;
  Eigen::VectorXd apply_k(const Eigen::VectorXd& v) const;
  void solve_once(const Eigen::VectorXd& r, const Eigen::VectorXd& rE,
                  Eigen::VectorXd& dv, Eigen::VectorXd& dy) const;

  const BlockDiagonal* m_ = nullptr;
  const Eigen::MatrixXd* v_ = nullptr;
  const Eigen::MatrixXd* equalities_ = nullptr;
  Eigen::VectorXd w_;
  // M⁻¹ of the shifted M, as its blocks [p q; q s] (q, s for the pairs).
  Eigen::VectorXd inverseDiagonal_, inverseOff_, inverseSecond_;
  Eigen::MatrixXd y_;  // M⁻¹V
  Eigen::LLT<Eigen::MatrixXd> capacitance_;
  Eigen::MatrixXd z_;  // K⁻¹A_Eᵀ
  Eigen::LLT<Eigen::MatrixXd> schur_;
};

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_FACTOR_NEWTON_HPP
