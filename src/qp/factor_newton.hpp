// The Newton system of the factor-form interior point, never formed whole:
//   [ K    −A_Eᵀ ] [dv]   [r ]
//   [ A_E   0    ] [dy] = [rE],   K = M + V·W·Vᵀ,
// M block diagonal (a diagonal, or one 2×2 block per variable and its
// lifted ‖x − x⁰‖₁ variable t), V the N×K matrix of the Hessian's low-rank
// factor U and of the eliminated inequality rows, W diagonal and positive.
// V's rows over t are all the same row ℓ (zero but for Σt ≤ τ), so V is
// kept as its n rows over x and ℓ: half the memory and half the passes of
// the whole N×K matrix. K⁻¹ is applied by the Woodbury identity through
// the K×K capacitance W⁻¹ + VᵀM⁻¹V, with M⁻¹V applied rather than stored,
// so that a factorisation costs O(n K²) and O(n K) memory; the equality
// rows go through their own Schur complement A_E·K⁻¹·A_Eᵀ. Each solve is
// refined against K applied exactly.
// Internal to the factor QP solver.
#ifndef KELVRA_QP_FACTOR_NEWTON_HPP
#define KELVRA_QP_FACTOR_NEWTON_HPP

#include <Eigen/Dense>
#include <vector>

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
  // Factors K = M + V·diag(w)·Vᵀ and the equality rows' Schur complement,
  // V given as its n rows over the variables (Vx) and the row ℓ that each
  // lifted variable shares (lifted, K values; read only with pairs). False
  // when K or the complement is not positive definite to working precision
  // even after a small shift of M. Keeps references to M, Vx and the
  // equalities: they must outlive the solves.
  bool factor(const BlockDiagonal& M, const Eigen::MatrixXd& Vx,
              const Eigen::VectorXd& lifted, const Eigen::VectorXd& w,
              const Eigen::MatrixXd& equalities);
  // (dv, dy) for the right-hand side (r, rE).
  void solve(const Eigen::VectorXd& r, const Eigen::VectorXd& rE,
             Eigen::VectorXd& dv, Eigen::VectorXd& dy) const;

 private:
  Eigen::MatrixXd capacitance_product();
  bool factor_apart(const BlockDiagonal& M);
  Eigen::VectorXd apply_woodbury(const Eigen::VectorXd& r) const;
  Eigen::VectorXd apply_m_inverse(const Eigen::VectorXd& r) const;
  Eigen::VectorXd v_transpose_times(const Eigen::VectorXd& v) const;
  Eigen::VectorXd v_times(const Eigen::VectorXd& c) const;
  Eigen::VectorXd apply_k_inverse(const Eigen::VectorXd& r) const;
  Eigen::VectorXd apply_k(const Eigen::VectorXd& v) const;
  void solve_once(const Eigen::VectorXd& r, const Eigen::VectorXd& rE,
                  Eigen::VectorXd& dv, Eigen::VectorXd& dy) const;

  const BlockDiagonal* m_ = nullptr;
  const Eigen::MatrixXd* v_ = nullptr;  // Vx
  const Eigen::MatrixXd* equalities_ = nullptr;
  Eigen::VectorXd lifted_;  // ℓ
  Eigen::VectorXd w_;
  // M⁻¹ of the shifted M, as its blocks [p q; q s] (q, s for the pairs).
  Eigen::VectorXd inverseDiagonal_, inverseOff_;
  Eigen::MatrixXd scaled_;  // √p∘Vx, kept so that its memory is reused
  Eigen::LLT<Eigen::MatrixXd> capacitance_;
  // The variables of negligible own curvature, eliminated apart (only
  // without pairs): their rows of V and K's Schur complement on them.
  std::vector<Eigen::Index> apart_;
  Eigen::MatrixXd apartRows_;
  Eigen::LLT<Eigen::MatrixXd> apartSchur_;
  Eigen::MatrixXd z_;  // K⁻¹A_Eᵀ
  Eigen::LLT<Eigen::MatrixXd> schur_;
};

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_FACTOR_NEWTON_HPP
