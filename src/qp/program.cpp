/*
 * Checks that the matrices and vectors of a quadratic program agree in size, measured against the
 * variable count n and row count m it reports. The first mismatch throws std::invalid_argument
 * with the part's actual and expected shape; the entries themselves are not looked at.
 */
#include <kelvra/qp/program.hpp>
#include <stdexcept>
#include <string>

namespace kelvra::qp {
namespace {

void require(bool holds, const char* what, Eigen::Index rows, Eigen::Index cols,
             Eigen::Index expectedRows, Eigen::Index expectedCols) {
  if (holds) return;
  throw std::invalid_argument(
      std::string("QuadraticProgram: ") + what + " is " + std::to_string(rows) +
      "x" + std::to_string(cols) + ", expected " +
      std::to_string(expectedRows) + "x" + std::to_string(expectedCols));
}

}  // namespace

void check_shapes(const QuadraticProgram& p) {
  const Eigen::Index n = p.variableCount();
  const Eigen::Index m = p.rowCount();
  require(p.Q.rows() == n && p.Q.cols() == n, "Q", p.Q.rows(), p.Q.cols(), n,
          n);
  // With m = 0, A may also have no columns, so a program without rows needs no 0×n matrix.
  require(p.A.cols() == n || (m == 0 && p.A.cols() == 0), "A", p.A.rows(),
          p.A.cols(), m, n);
  require(p.rowLower.size() == m, "rowLower", p.rowLower.size(), 1, m, 1);
  require(p.rowUpper.size() == m, "rowUpper", p.rowUpper.size(), 1, m, 1);
  require(p.lower.size() == n, "lower", p.lower.size(), 1, n, 1);
  require(p.upper.size() == n, "upper", p.upper.size(), 1, n, 1);
}

}  // namespace kelvra::qp
