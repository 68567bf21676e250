// The Newton system of one interior-point iteration, factored once and then
// solved for both the predictor and the corrector:
//   [ K   −Aᵀ ] [dx]   [rx]
//   [ A    E  ] [dy] = [ry],    K = Q + diag(d) positive definite,
// E diagonal and non-negative (0 on equality rows). The rows with eᵢ > 0
// (inequalities, whose slack carries a barrier term) are eliminated into
// the primal block, K + Σᵢ aᵢᵀaᵢ/eᵢ, accumulated over each row's non-zeros:
// rows such as a budget or groups are sparse and may be as many as the
// variables. K is then factored by Cholesky (linalg), and only the rows with
// eᵢ = 0 go through their own Schur complement A_E·K⁻¹·A_Eᵀ. Internal to the
// dense QP solver.
#ifndef KELVRA_QP_NEWTON_HPP
#define KELVRA_QP_NEWTON_HPP

#include <Eigen/Dense>
#include <vector>

namespace kelvra::qp::detail {

// The shifts the factorisations try on K's diagonal, relative to its scale:
// the first, the growth from one to the next, and the last.
inline constexpr double kFirstShift = 1e-12;
inline constexpr double kShiftGrowth = 100.0;
inline constexpr double kLastShift = 1e-4;

// v := L⁻¹v, or L⁻ᵀv when transposed, L the lower triangle of the square
// factor (BLAS's dtrsv from linalg::kLapackFrom rows, Eigen's below).
void solve_lower(const Eigen::MatrixXd& factor, Eigen::Ref<Eigen::VectorXd> v,
                 bool transposed);

class NewtonSystem {
 public:
  // Factors K = Q + diag(d) + Σᵢ aᵢᵀaᵢ/eᵢ (rows with eᵢ > 0) and the
  // Schur complement of the other rows. Where K is not positive definite
  // (Q singular on unbounded variables) it adds the smallest multiple of
  // the identity, from 1e-12 of K's diagonal up (or from the shift of the
  // last call), that lets the factorisation pass; false when none up to
  // 1e-4 does.
  bool factor(const Eigen::MatrixXd& Q, const Eigen::VectorXd& d,
              const Eigen::MatrixXd& A, const Eigen::VectorXd& e);
  // The same for K = Q(variables, variables), d = 0 and every row an
  // equality, without a copy of that block of Q beside the factor.
  bool factor_block(const Eigen::MatrixXd& Q,
                    const std::vector<Eigen::Index>& variables,
                    const Eigen::MatrixXd& A);
  // Keeps the factor of K from the last factor_block() and takes the
  // equality rows A instead of that call's: only their Schur complement is
  // formed anew, at O(n²) a row. False when it cannot be factored.
  bool replace_rows(const Eigen::MatrixXd& A);
  // Frees the factor's storage (the next factor() takes it anew), keeping
  // the shift: between iterations the factor is not needed, and a clean-up
  // factoring a block of its own meanwhile then needs no room beside it.
  void release();
  // The solution (dx, dy) for the right-hand side (rx, ry).
  void solve(const Eigen::VectorXd& rx, const Eigen::VectorXd& ry,
             Eigen::VectorXd& dx, Eigen::VectorXd& dy) const;

 private:
  // Writes K without the shift into factor_'s lower triangle.
  template <typename Block>
  void fill_primal_block(const Block& Q, const Eigen::VectorXd& d);
  // w_ and the Schur complement of the rows kept_ of A, on factor_.
  bool factor_rows(const Eigen::MatrixXd& A);
  template <typename Block>
  bool factor_any(const Block& Q, const Eigen::VectorXd& d,
                  const Eigen::MatrixXd& A, const Eigen::VectorXd& e);

  // One eliminated row: its index, 1/eᵢ and its non-zeros.
  struct SparseRow {
    Eigen::Index row;
    double weight;
    std::vector<Eigen::Index> columns;
    std::vector<double> values;
  };

  Eigen::MatrixXd factor_;          // lower triangle: L with K = LLᵀ
  std::vector<SparseRow> sparse_;   // the rows eliminated into K
  std::vector<Eigen::Index> kept_;  // the rows in the Schur complement
  Eigen::MatrixXd w_;               // L⁻¹A_Eᵀ
  Eigen::LDLT<Eigen::MatrixXd> schur_;
  Eigen::Index rows_ = 0;
  double shift_ = 0.0;  // the last shift that let K be factored
};

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_NEWTON_HPP
