// The factorisation the dual active-set method works on: a matrix J with
// JᵀQJ = I and JᵀN = [R; 0], where N holds the normals of the q active
// constraints as columns and R is q×q upper triangular. A constraint enters
// by one Householder reflection of J's free columns and leaves by plane
// rotations of J's columns and R's rows, O(n²) each, never a
// refactorisation. Internal to the engine.
#ifndef KELVRA_QP_ACTIVE_SET_FACTOR_HPP
#define KELVRA_QP_ACTIVE_SET_FACTOR_HPP

#include <Eigen/Dense>
#include <vector>

namespace kelvra::qp::detail {

class ActiveSetFactor {
 public:
  // Factors Q (n×n, symmetric) with its variables taken in `order`, a
  // permutation of 0…n−1, and empties the active set. A bound on one of the
  // last k variables of `order` then enters with no reflection when the k−1
  // after it are already in, in reverse order. False when Q is not
  // positive definite.
  bool reset(const Eigen::MatrixXd& Q, const std::vector<Eigen::Index>& order);

  // q, the number of active constraints.
  Eigen::Index active() const { return q_; }
  // Lets every constraint go (J stays a factor of Q).
  void clear() { q_ = 0; }

  // Jᵀ·normal, for a normal of n values.
  Eigen::VectorXd project(const Eigen::VectorXd& normal) const;
  // Jᵀ·(sign·e_variable), the projection of a bound's normal.
  Eigen::VectorXd project_bound(Eigen::Index variable, double sign) const;
  // The length of the part of d = Jᵀ·normal that the active normals do not
  // span: zero (to rounding) for a dependent constraint.
  double free_norm(const Eigen::VectorXd& d) const;
  // The primal step J₂d₂ that moves along the normal within the active
  // constraints, and R⁻¹d₁, the rate at which the multipliers fall.
  Eigen::VectorXd primal_direction(const Eigen::VectorXd& d) const;
  Eigen::VectorXd dual_direction(const Eigen::VectorXd& d) const;

  // Appends the constraint with d = Jᵀ·normal at position q; its normal
  // must not be in the span of the active ones (free_norm(d) > 0). `step`
  // is primal_direction(d) where the caller has it already.
  void append(Eigen::VectorXd d);
  void append(Eigen::VectorXd d, const Eigen::VectorXd& step);
  // Removes the active constraint at position k < q; those after it move up.
  void remove(Eigen::Index k);

  // The solution of [Q −N; Nᵀ 0]·[dx; du] = [a; b] for the active N (b has
  // q values): the optimum of ½xᵀQx − aᵀx with Nᵀx = b and its multipliers.
  void solve_kkt(const Eigen::VectorXd& a, const Eigen::VectorXd& b,
                 Eigen::VectorXd& dx, Eigen::VectorXd& du) const;

 private:
  Eigen::MatrixXd J_;
  Eigen::MatrixXd R_;
  Eigen::Index q_ = 0;
};

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_ACTIVE_SET_FACTOR_HPP
