// The rows a program states |xᵢ − cᵢ| with, as the portfolio layer's
// formulation writes them, for tests that build such programs by hand.
#ifndef KELVRA_TESTS_ABSOLUTE_VALUE_ROWS_HPP
#define KELVRA_TESTS_ABSOLUTE_VALUE_ROWS_HPP

#include <Eigen/Dense>
#include <kelvra/qp/program.hpp>
#include <limits>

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

}  // namespace kelvra::testing

#endif  // KELVRA_TESTS_ABSOLUTE_VALUE_ROWS_HPP
