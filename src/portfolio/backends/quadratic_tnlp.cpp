/*
 * Answers Ipopt's callbacks for a quadratic program with an optional quadratic cap. The
 * constructor lists the non-zeros of A once in rowEntries; get_nlp_info announces the sizes, and
 * eval_jac_g and eval_h then fill exactly that many entries, in the same order for the structure
 * as for the values. The cap, when given, is the constraint after the rows of A, so its index is
 * program.rowCount() throughout. finalX carries the starting point in and the end point out.
 */
#include "portfolio/backends/quadratic_tnlp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kelvra::portfolio::detail {
namespace {

using Ipopt::Index;
using Ipopt::Number;

Eigen::Map<const Eigen::VectorXd> point(const Number* x, Eigen::Index n) {
  return Eigen::Map<const Eigen::VectorXd>(x, n);
}

bool all_numbers(const Eigen::VectorXd& v) { return !v.array().isNaN().any(); }

// Ipopt counts the Hessian's lower triangle, n(n+1)/2 entries, in an int.
void check_hessian_size(Eigen::Index n) {
  const auto largest =
      static_cast<Eigen::Index>(std::numeric_limits<Index>::max());
  // Dividing instead of multiplying keeps the test itself from overflowing, and n > 0 keeps it
  // from dividing by zero. With a 32-bit int, 65,535 variables pass (32,768 against 32,768) and
  // 65,536 are refused (32,768 against 32,767).
  if (n > 0 && (n + 1) / 2 > largest / n) {
    throw std::length_error("solve_with_ipopt: " + std::to_string(n) +
                            " variables give more Hessian entries than "
                            "Ipopt can index");
  }
}

}  // namespace

QuadraticTnlp::QuadraticTnlp(const qp::QuadraticProgram& program_,
                             const QuadraticConstraint* volatilityCap)
    : program(program_), cap(volatilityCap) {
  const Eigen::Index n = program.variableCount();
  check_hessian_size(n);
  // Row by row, left to right: an entry's position here is its position in Ipopt's Jacobian
  // arrays. A NaN compares unequal to zero and so stays in.
  for (Eigen::Index i = 0; i < program.rowCount(); ++i) {
    for (Eigen::Index j = 0; j < n; ++j) {
      const double a = program.A(i, j);
      if (a != 0.0) {
        rowEntries.push_back({static_cast<Index>(i), static_cast<Index>(j), a});
      }
    }
  }
  // Ipopt then moves this start into the interior.
  finalX = equal_shares_in_box(program);
}

bool QuadraticTnlp::get_nlp_info(Index& n, Index& m, Index& nnz_jac_g,
                                 Index& nnz_h_lag,
                                 IndexStyleEnum& index_style) {
  const Eigen::Index vars = program.variableCount();
  n = static_cast<Index>(vars);
  m = static_cast<Index>(program.rowCount()) + (cap ? 1 : 0);
  // The cap's row counts all n columns, zeros included, because 2P(x − c) changes with x while the
  // structure stays fixed.
  nnz_jac_g = static_cast<Index>(rowEntries.size()) + (cap ? n : 0);
  // Counted in Eigen::Index: vars·(vars + 1) overflows an int from 46,341
  // variables on, while the half that Ipopt keeps still fits
  // (check_hessian_size).
  nnz_h_lag = static_cast<Index>(vars * (vars + 1) / 2);
  index_style = C_STYLE;
  return true;
}

bool QuadraticTnlp::get_bounds_info(Index, Number* x_l, Number* x_u, Index,
                                    Number* g_l, Number* g_u) {
  if (!all_numbers(program.lower) || !all_numbers(program.upper) ||
      !all_numbers(program.rowLower) || !all_numbers(program.rowUpper)) {
    return false;
  }
  const Eigen::Index n = program.variableCount();
  const Eigen::Index rows = program.rowCount();
  std::copy_n(program.lower.data(), n, x_l);
  std::copy_n(program.upper.data(), n, x_u);
  std::copy_n(program.rowLower.data(), rows, g_l);
  std::copy_n(program.rowUpper.data(), rows, g_u);
  if (cap) {
    // The cap binds from above only; Ipopt reads an infinite bound as no bound.
    g_l[rows] = -std::numeric_limits<double>::infinity();
    g_u[rows] = cap->limit;
  }
  return true;
}

bool QuadraticTnlp::get_starting_point(Index, bool init_x, Number* x,
                                       bool init_z, Number*, Number*, Index,
                                       bool init_lambda, Number*) {
  // No multipliers to offer: Ipopt asks for them only on a warm start.
  if (init_z || init_lambda) return false;
  if (init_x) std::copy_n(finalX.data(), finalX.size(), x);
  return true;
}

bool QuadraticTnlp::eval_f(Index n, const Number* x, bool, Number& obj_value) {
  const auto v = point(x, n);
  // At x = (2/3, 1/3) with Q = diag(2, 4) and c = 0 this is ½·(8/9 + 4/9) = 2/3.
  obj_value = 0.5 * v.dot(program.Q * v) + program.c.dot(v);
  return true;
}

bool QuadraticTnlp::eval_grad_f(Index n, const Number* x, bool,
                                Number* grad_f) {
  // Qx + c is the gradient of eval_f's objective only for a symmetric Q, which eval_h also assumes
  // by reading one triangle.
  Eigen::Map<Eigen::VectorXd>(grad_f, n) = program.Q * point(x, n) + program.c;
  return true;
}

bool QuadraticTnlp::eval_g(Index n, const Number* x, bool, Index, Number* g) {
  const auto v = point(x, n);
  const Eigen::Index rows = program.rowCount();
  Eigen::Map<Eigen::VectorXd>(g, rows) = program.A * v;
  if (cap) {
    const Eigen::VectorXd d = cap->offset(v);
    g[rows] = d.dot(cap->P * d);
  }
  return true;
}

bool QuadraticTnlp::eval_jac_g(Index n, const Number* x, bool, Index, Index,
                               Index* iRow, Index* jCol, Number* values) {
  const auto entries = static_cast<Index>(rowEntries.size());
  const auto capRow = static_cast<Index>(program.rowCount());
  // Ipopt asks for the positions with values null, and for the values in separate calls. x may be
  // null when it wants the positions, so it is read only below this branch.
  if (values == nullptr) {
    for (Index k = 0; k < entries; ++k) {
      iRow[k] = rowEntries[static_cast<std::size_t>(k)].row;
      jCol[k] = rowEntries[static_cast<std::size_t>(k)].col;
    }
    for (Index j = 0; cap && j < n; ++j) {
      iRow[entries + j] = capRow;
      jCol[entries + j] = j;
    }
    return true;
  }
  for (Index k = 0; k < entries; ++k) {
    values[k] = rowEntries[static_cast<std::size_t>(k)].value;
  }
  // ∇((x − c)ᵀP(x − c)) = 2P(x − c) for a symmetric P.
  if (cap) {
    Eigen::Map<Eigen::VectorXd>(values + entries, n) =
        2.0 * (cap->P * cap->offset(point(x, n)));
  }
  return true;
}

bool QuadraticTnlp::eval_h(Index n, const Number*, bool, Number obj_factor,
                           Index, const Number* lambda, bool, Index,
                           Index* iRow, Index* jCol, Number* values) {
  // The cap's multiplier is the last one; its row's Hessian is 2P. Ipopt
  // passes no multipliers when it asks for the structure.
  const double capWeight =
      cap && values != nullptr ? 2.0 * lambda[program.rowCount()] : 0.0;
  Index k = 0;
  for (Index i = 0; i < n; ++i) {
    // Entry (i, j) lands at k = i(i + 1)/2 + j. The rows of A are linear and add nothing. With
    // obj_factor 1, Q = diag(2, 4), P the identity and a cap multiplier of 0.5, the values are 3,
    // 0, 5.
    for (Index j = 0; j <= i; ++j, ++k) {
      if (values == nullptr) {
        iRow[k] = i;
        jCol[k] = j;
      } else {
        values[k] = obj_factor * program.Q(i, j) +
                    (cap ? capWeight * cap->P(i, j) : 0.0);
      }
    }
  }
  return true;
}

void QuadraticTnlp::finalize_solution(Ipopt::SolverReturn, Index n,
                                      const Number* x, const Number*,
                                      const Number*, Index, const Number*,
                                      const Number*, Number,
                                      const Ipopt::IpoptData*,
                                      Ipopt::IpoptCalculatedQuantities*) {
  // A copy, since x is Ipopt's own memory. Another solve with this object would start from this
  // point.
  finalX = point(x, n);
}

}  // namespace kelvra::portfolio::detail
