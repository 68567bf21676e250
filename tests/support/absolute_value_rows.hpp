// The rows a program states |xᵢ − cᵢ| with, as the portfolio layer's
// formulation writes them, for tests that build such programs by hand.
#ifndef KELVRA_TESTS_ABSOLUTE_VALUE_ROWS_HPP
#define KELVRA_TESTS_ABSOLUTE_VALUE_ROWS_HPP

#include <Eigen/Dense>
#include <kelvra/qp/program.hpp>
#include <limits>

#include "portfolio/problem/formulation.hpp"

namespace kelvra::testing {

// Rows 1 + 2i and 2 + 2i of p.A (sized already, the weights its first n
// columns and tᵢ column n + i): xᵢ − tᵢ ≤ cᵢ and xᵢ + tᵢ ≥ cᵢ.
inline void set_absolute_value_rows(kelvra::qp::QuadraticProgram& p,
                                    const Eigen::VectorXd& centre) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Eigen::Index n = centre.size();
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Index below = 1 + 2 * i;
    p.A(below, i) = 1;
    p.A(below, n + i) = -1;
    p.rowLower[below] = -kInf;
    p.rowUpper[below] = centre[i];
    p.A(below + 1, i) = 1;
    p.A(below + 1, n + i) = 1;
    p.rowLower[below + 1] = centre[i];
    p.rowUpper[below + 1] = kInf;
  }
}

// The compact form of a program whose rows `pairs` + 2i, `pairs` + 2i + 1
// are asset i's as set_absolute_value_rows sets them (auxiliaries the last
// n variables, no curvature on them): the weights' block of Q, c and the
// bounds, and the other rows split into weights' and auxiliaries' parts.
inline kelvra::portfolio::detail::CompactProgram compact_of(
    const kelvra::qp::QuadraticProgram& p, Eigen::Index pairs,
    const Eigen::VectorXd& centre) {
  const Eigen::Index n = centre.size();
  const Eigen::Index m = p.rowCount() - 2 * n;
  kelvra::portfolio::detail::CompactProgram out;
  out.weights.Q = p.Q.topLeftCorner(n, n);
  out.weights.c = p.c.head(n);
  out.weights.lower = p.lower.head(n);
  out.weights.upper = p.upper.head(n);
  out.weights.A.resize(m, n);
  out.weights.rowLower.resize(m);
  out.weights.rowUpper.resize(m);
  out.auxiliaryRows.resize(m, n);
  for (Eigen::Index k = 0; k < m; ++k) {
    const Eigen::Index r = k < pairs ? k : k + 2 * n;
    out.weights.A.row(k) = p.A.row(r).head(n);
    out.auxiliaryRows.row(k) = p.A.row(r).tail(n);
    out.weights.rowLower[k] = p.rowLower[r];
    out.weights.rowUpper[k] = p.rowUpper[r];
  }
  out.auxiliaryCost = p.c.tail(n);
  out.pairs = pairs;
  out.centre = centre;
  return out;
}

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_ABSOLUTE_VALUE_ROWS_HPP
