// The mean-variance portfolio problem as an Ipopt problem object.
//
// Ipopt::TNLP is the public base because the caller hands this object to its
// own Ipopt::IpoptApplication; Eigen::VectorXd is the type of the bounds.
// The library uses only Ipopt's interface headers: the caller's program links
// Ipopt and runs the solve.
#ifndef KELVRA_MEANVARIANCE_HPP
#define KELVRA_MEANVARIANCE_HPP

#include <Eigen/Dense>
#include <IpTNLP.hpp>
#include <kelvra/export.hpp>
#include <vector>

namespace kelvra {

// minimise f(x) = (λ/2)·xᵀΣx − μᵀx
//   subject to  x₀ + … + xₙ₋₁ = 1,  lᵢ ≤ xᵢ ≤ uᵢ.
//
// μ holds n expected returns, Σ is an n×n covariance given as n·n values read
// column by column (value k is Σ(k mod n, ⌊k/n⌋)). The caller guarantees Σ is
// symmetric, since the gradient λΣx − μ and the Hessian λΣ assume it, and
// positive semi-definite: with an indefinite Σ the problem is not convex and
// Ipopt may report Solve_Succeeded at a local minimum above the true one.
// Bounds must be set with setBoundedConstraint before the solve. Ipopt
// reports the outcome through the status its application returns; the object
// only keeps the last weights and objective value that the solver handed back.
//
// Worked example: μ = (0.1, 0.2), Σ = [[0.04, 0.01], [0.01, 0.09]], λ = 2 and
// x = (0.5, 0.5) give Σx = (0.025, 0.05), f = −0.1125, ∇f = (−0.05, −0.1).
//
// Ownership: Ipopt holds the problem through Ipopt::SmartPtr and deletes it
// when the last one lets go, so create it with new and keep it in a SmartPtr:
//   Ipopt::SmartPtr<kelvra::MeanVariance> problem =
//       new kelvra::MeanVariance(…);
// An object on the stack passed as &problem is deleted a second time.
//
// Threads: one object serves one solve at a time (eval_f and eval_grad_f
// share a cache). Ipopt's linear solver, MUMPS, is not thread-safe: two solves
// running at once in one process, even with separate applications and
// problems, can crash it. Serialise the solves through Ipopt in a process
// (one mutex around OptimizeTNLP); separate processes are fine.
class KELVRA_EXPORT MeanVariance : public Ipopt::TNLP {
 public:
  // Copies μ and the first n·n values of Σ (n = expectedReturns.size()).
  // Throws std::invalid_argument when covariance holds fewer than n·n values,
  // std::length_error when n(n+1)/2 does not fit Ipopt::Index.
  MeanVariance(const std::vector<double>& expectedReturns,
               const std::vector<double>& covariance, double riskAversion);
  // Defined in the library, so that the library frees what it allocated even
  // when the caller is compiled with other vector flags (Eigen's alignment).
  ~MeanVariance() override;

  // Replaces the per-asset bounds l ≤ x ≤ u; always returns true. Neither
  // size nor order is checked here: with fewer than n values in either
  // vector, or a NaN among the first n, get_bounds_info returns false and the
  // solver stops with an error status.
  bool setBoundedConstraint(const Eigen::VectorXd& lower,
                            const Eigen::VectorXd& upper);

  // The weights and objective value of the last finalize_solution, whatever
  // its status; n zeros and 0.0 before any solve.
  const std::vector<double>& weights() const;
  double objectiveValue() const;

  // Sizes: n variables, one constraint, n Jacobian entries, n(n+1)/2 Hessian
  // entries (lower triangle), zero-based indices.
  bool get_nlp_info(Ipopt::Index& n, Ipopt::Index& m, Ipopt::Index& nnz_jac_g,
                    Ipopt::Index& nnz_h_lag,
                    IndexStyleEnum& index_style) override;
  // The stored bounds and the budget 1 ≤ g(x) ≤ 1; false when fewer than n
  // bounds are stored or one of them is NaN (Ipopt would read it as none).
  bool get_bounds_info(Ipopt::Index n, Ipopt::Number* x_l, Ipopt::Number* x_u,
                       Ipopt::Index m, Ipopt::Number* g_l,
                       Ipopt::Number* g_u) override;
  // Equal weights 1/n. The object supplies no multipliers, so it returns
  // false when the solver asks for them (init_z or init_lambda true).
  bool get_starting_point(Ipopt::Index n, bool init_x, Ipopt::Number* x,
                          bool init_z, Ipopt::Number* z_L, Ipopt::Number* z_U,
                          Ipopt::Index m, bool init_lambda,
                          Ipopt::Number* lambda) override;

  // f(x); also caches x and ∇f(x) from the same product Σx.
  bool eval_f(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Number& obj_value) override;
  // ∇f(x) = λΣx − μ. With new_x false it returns the cached gradient without
  // reading x, unless another callback has since seen a new point.
  bool eval_grad_f(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
                   Ipopt::Number* grad_f) override;
  // g(x) = x₀ + … + xₙ₋₁.
  bool eval_g(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Index m, Ipopt::Number* g) override;
  // ∇g = (1, …, 1): structure (0, i) when values is null, else the ones.
  bool eval_jac_g(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
                  Ipopt::Index m, Ipopt::Index nele_jac, Ipopt::Index* iRow,
                  Ipopt::Index* jCol, Ipopt::Number* values) override;
  // obj_factor·λΣ on the lower triangle, row by row: (0,0), (1,0), (1,1), …;
  // structure when values is null.
  bool eval_h(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Number obj_factor, Ipopt::Index m,
              const Ipopt::Number* lambda, bool new_lambda,
              Ipopt::Index nele_hess, Ipopt::Index* iRow, Ipopt::Index* jCol,
              Ipopt::Number* values) override;
  // Stores x and obj_value for weights() and objectiveValue().
  void finalize_solution(Ipopt::SolverReturn status, Ipopt::Index n,
                         const Ipopt::Number* x, const Ipopt::Number* z_L,
                         const Ipopt::Number* z_U, Ipopt::Index m,
                         const Ipopt::Number* g, const Ipopt::Number* lambda,
                         Ipopt::Number obj_value,
                         const Ipopt::IpoptData* ip_data,
                         Ipopt::IpoptCalculatedQuantities* ip_cq) override;

 private:
  Eigen::VectorXd mu;
  Eigen::MatrixXd sigma;  // column-major, n×n
  Ipopt::Index assetCount;
  Eigen::VectorXd lastX;  // point of the cached gradient
  double riskAversion;
  Eigen::VectorXd lowerBounds;
  Eigen::VectorXd upperBounds;
  Eigen::VectorXd lastGradient;  // λΣ·lastX − μ
  // Set when eval_g, eval_jac_g or eval_h saw a new point: the cache then no
  // longer belongs to the solver's current point.
  bool cacheStale = false;
  double finalObjective;
  std::vector<double> finalWeights;
};

}  // namespace kelvra

#endif  // KELVRA_MEANVARIANCE_HPP
