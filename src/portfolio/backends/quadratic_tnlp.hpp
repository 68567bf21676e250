// A QuadraticProgram, with an optional quadratic row, as an Ipopt problem
// object. Internal to the portfolio layer's Ipopt backend.
#ifndef KELVRA_PORTFOLIO_QUADRATIC_TNLP_HPP
#define KELVRA_PORTFOLIO_QUADRATIC_TNLP_HPP

#include <Eigen/Dense>
#include <IpTNLP.hpp>
#include <kelvra/qp/program.hpp>
#include <vector>

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {

// minimise ½xᵀQx + cᵀx  subject to  rowLower ≤ A·x ≤ rowUpper,
// lower ≤ x ≤ upper  and, with a cap, xᵀPx ≤ limit (the last constraint).
//
// The Jacobian holds the non-zero entries of A (constant) and, with a cap,
// the dense row 2Px; the Hessian is the lower triangle of
// obj_factor·Q + λ_cap·2P. A NaN bound makes get_bounds_info fail, so Ipopt
// ends with an error status instead of taking it as no bound.
//
// Worked example: Q = diag(2, 4), c = 0, the row x₀ + x₁ = 1 and loose bounds
// give x = (2/3, 1/3) and the objective 2/3.
//
// Keeps references to the program and the cap: both must outlive the solve.
class QuadraticTnlp : public Ipopt::TNLP {
 public:
  QuadraticTnlp(const qp::QuadraticProgram& program,
                const QuadraticConstraint* volatilityCap);

  // The point of the last finalize_solution (whatever its status); the
  // starting point before any solve.
  const Eigen::VectorXd& solution() const { return finalX; }

  bool get_nlp_info(Ipopt::Index& n, Ipopt::Index& m, Ipopt::Index& nnz_jac_g,
                    Ipopt::Index& nnz_h_lag,
                    IndexStyleEnum& index_style) override;
  bool get_bounds_info(Ipopt::Index n, Ipopt::Number* x_l, Ipopt::Number* x_u,
                       Ipopt::Index m, Ipopt::Number* g_l,
                       Ipopt::Number* g_u) override;
  bool get_starting_point(Ipopt::Index n, bool init_x, Ipopt::Number* x,
                          bool init_z, Ipopt::Number* z_L, Ipopt::Number* z_U,
                          Ipopt::Index m, bool init_lambda,
                          Ipopt::Number* lambda) override;
  bool eval_f(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Number& obj_value) override;
  bool eval_grad_f(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
                   Ipopt::Number* grad_f) override;
  bool eval_g(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Index m, Ipopt::Number* g) override;
  bool eval_jac_g(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
                  Ipopt::Index m, Ipopt::Index nele_jac, Ipopt::Index* iRow,
                  Ipopt::Index* jCol, Ipopt::Number* values) override;
  bool eval_h(Ipopt::Index n, const Ipopt::Number* x, bool new_x,
              Ipopt::Number obj_factor, Ipopt::Index m,
              const Ipopt::Number* lambda, bool new_lambda,
              Ipopt::Index nele_hess, Ipopt::Index* iRow, Ipopt::Index* jCol,
              Ipopt::Number* values) override;
  void finalize_solution(Ipopt::SolverReturn status, Ipopt::Index n,
                         const Ipopt::Number* x, const Ipopt::Number* z_L,
                         const Ipopt::Number* z_U, Ipopt::Index m,
                         const Ipopt::Number* g, const Ipopt::Number* lambda,
                         Ipopt::Number obj_value,
                         const Ipopt::IpoptData* ip_data,
                         Ipopt::IpoptCalculatedQuantities* ip_cq) override;

 private:
  // One structural non-zero of A.
  struct Entry {
    Ipopt::Index row;
    Ipopt::Index col;
    double value;
  };

  const qp::QuadraticProgram& program;
  const QuadraticConstraint* cap;
  std::vector<Entry> rowEntries;
  Eigen::VectorXd finalX;
};

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_QUADRATIC_TNLP_HPP
