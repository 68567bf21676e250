// The program the interior-point iterations see: fixed variables and empty
// rows taken out, equality rows first, each row and the objective scaled to
// a largest entry of 1. Internal to the dense QP solver.
#ifndef KELVRA_QP_PRESOLVE_HPP
#define KELVRA_QP_PRESOLVE_HPP

#include <Eigen/Dense>
#include <kelvra/qp/program.hpp>
#include <string>
#include <vector>

namespace kelvra::qp::detail {

// minimise ½xᵀQx + cᵀx  s.t.  A_E·x = rowLower_E,  rowLower_I ≤ A_I·x ≤
// rowUpper_I,  lower ≤ x ≤ upper, where rows [0, equalityCount) are E. Every
// inequality row has a finite side; no bound pair is equal.
struct ReducedProgram {
  // Read its lower triangle (and diagonal) only: from linalg::kLapackFrom
  // rows on, the upper one may hold zeros while a borrowed Q lends its pages
  // (Presolved::upperDropped).
  Eigen::MatrixXd Q;
  Eigen::VectorXd c;
  Eigen::MatrixXd A;
  Eigen::VectorXd rowLower;
  Eigen::VectorXd rowUpper;
  Eigen::Index equalityCount = 0;
  Eigen::VectorXd lower;
  Eigen::VectorXd upper;
  // The original objective is objectiveScale times this one; original row
  // i = rows[k] is rowScale[k] times row k here. objectiveScale is a power of
  // two, so that Q here is the original's free block exactly scaled.
  double objectiveScale = 1.0;
  Eigen::VectorXd rowScale;
  std::vector<Eigen::Index> variables;  // original index of each variable
  std::vector<Eigen::Index> rows;       // original index of each row
};

struct Presolved {
  ReducedProgram program;
  Eigen::VectorXd fixedValues;  // original n: the value of a fixed variable
  bool infeasible = false;      // a bound or row no point can meet
  std::string message;          // why, when infeasible
  // program.Q is the caller's Q's own storage, taken by presolve_borrowing.
  bool borrowed = false;
  // The pages wholly in the strict upper triangle of the borrowed Q went
  // back to the system: the solve reads the lower triangle only, and
  // give_back() writes the upper one anew from it.
  bool upperDropped = false;
};

// Reduces a program whose shapes and entries the caller has checked.
Presolved presolve(const QuadraticProgram& program);

// The same, but when no variable is fixed the reduced Q is the caller's Q
// itself, scaled in place (exactly, by a power of two) instead of copied;
// program.Q is then empty until give_back() returns it as it was. A Q with
// entries so small beside its largest that the scaling would round them is
// copied as by presolve(). An exactly symmetric Q of linalg::kLapackFrom
// rows or more, whose products and factorisations read its lower triangle
// only, also lends the memory of its upper one (upperDropped).
Presolved presolve_borrowing(QuadraticProgram& program, bool exactlySymmetric);

// Returns a borrowed Q to the program, unscaled to the bit (its upper
// triangle mirrored from the lower one when it was dropped); does nothing
// when presolved did not borrow it (or has given it back already).
void give_back(Presolved& presolved, QuadraticProgram& program);

// The original n-vector: fixed values, and x in the reduced variables' places.
Eigen::VectorXd expand_variables(const Presolved& presolved,
                                 const Eigen::VectorXd& x);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_PRESOLVE_HPP
