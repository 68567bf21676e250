#include "kelvra/lpoptimizer.hpp"

#include <CoinPackedMatrix.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "kelvra/utilities.hpp"

namespace kelvra {
namespace {

// Coefficients closer to zero than this stay out of the sparse matrix.
constexpr double dropTolerance = 1e-9;

// Counts, positions and indices are int in CoinPackedMatrix.
constexpr std::size_t indexLimit = std::numeric_limits<int>::max();

std::invalid_argument size_error(const char* vector, std::size_t values,
                                 const std::string& expected) {
  return std::invalid_argument("LpOptimizer: " + std::string(vector) + " has " +
                               std::to_string(values) + " values, expected " +
                               expected);
}

// n, checked before anything is divided by it.
int column_count(const std::vector<double>& columnLower) {
  if (columnLower.empty()) throw size_error("columnLower", 0, "at least 1");
  if (columnLower.size() > indexLimit) {
    throw size_error("columnLower", columnLower.size(),
                     "at most " + std::to_string(indexLimit));
  }
  return static_cast<int>(columnLower.size());
}

void require_values(const std::vector<double>& values, const char* vector,
                    int n) {
  if (values.size() < static_cast<std::size_t>(n)) {
    throw size_error(vector, values.size(), std::to_string(n));
  }
}

// Rows of n coefficients followed by lower and upper bound; a partial row at
// the end is ignored.
int row_count(const std::vector<double>& constraintMatrix, int n) {
  const std::size_t rows = constraintMatrix.size() / (std::size_t(n) + 2);
  // m·n bounds the stored coefficients, which CoinPackedMatrix counts in int.
  if (rows * std::size_t(n) > indexLimit) {
    throw std::invalid_argument(
        "LpOptimizer: constraintMatrix holds " + std::to_string(rows) +
        " rows of " + std::to_string(n) + " coefficients, more than " +
        std::to_string(indexLimit));
  }
  return static_cast<int>(rows);
}

// Debian's Clp is built with its assertions on, and a failed assertion
// aborts the caller's process. Costs and finite bounds below this magnitude
// hold; so do rows whose finite bounds plus Σ |aᵢⱼ|·(column j's largest finite
// bound) stay below it, as presolve moves fixed columns into the row bound
// and asserts that it stays within 1e20.
constexpr double solverLimit = 1e20;
// Bounds from here on are infinite to Clp.
constexpr double solverInfinity = 1e30;

std::string shortest(double v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::invalid_argument value_error(const char* vector, std::size_t index,
                                  double value, const char* rule) {
  return std::invalid_argument("LpOptimizer: " + std::string(vector) + "[" +
                               std::to_string(index) + "] is " +
                               shortest(value) + "; " + rule);
}

// |bound| when finite, 0 when infinite on its own side; throws otherwise.
double finite_magnitude(const std::vector<double>& vector, const char* name,
                        std::size_t index, bool lower) {
  const double v = vector[index];
  if (lower ? v <= -solverInfinity : v >= solverInfinity) return 0.0;
  if (std::fabs(v) < solverLimit) return std::fabs(v);
  throw value_error(name, index, v,
                    lower ? "lower bounds must be finite and below 1e20 in "
                            "magnitude, or -1e30 or less (infinite)"
                          : "upper bounds must be finite and below 1e20 in "
                            "magnitude, or 1e30 or more (infinite)");
}

// Throws on the first value that would trip one of Clp's assertions.
void check_solver_values(const std::vector<double>& constraintMatrix, int m,
                         const std::vector<double>& columnLower,
                         const std::vector<double>& columnUpper,
                         const std::vector<double>& objective, int n) {
  std::vector<double> span(n);  // the largest finite bound of each column
  for (int j = 0; j < n; ++j) {
    if (!(std::fabs(objective[j]) < solverLimit)) {
      throw value_error("objective", j, objective[j],
                        "costs must be finite and below 1e20 in magnitude");
    }
    span[j] = std::max(finite_magnitude(columnLower, "columnLower", j, true),
                       finite_magnitude(columnUpper, "columnUpper", j, false));
  }
  const std::size_t stride = std::size_t(n) + 2;
  for (int i = 0; i < m; ++i) {
    const std::size_t row = i * stride;
    double reach = std::max(
        finite_magnitude(constraintMatrix, "constraintMatrix", row + n, true),
        finite_magnitude(constraintMatrix, "constraintMatrix", row + n + 1,
                         false));
    for (int j = 0; j < n; ++j) {
      // Dropped and NaN coefficients never reach Clp, and one above 1e20
      // makes it stop with status 4 before presolve.
      const double a = std::fabs(constraintMatrix[row + j]);
      if (a >= dropTolerance && a <= solverLimit) reach += a * span[j];
    }
    if (!(reach < solverLimit)) {
      throw std::invalid_argument(
          "LpOptimizer: constraintMatrix row " + std::to_string(i) +
          " reaches " + shortest(reach) +
          " as its largest finite bound plus each |coefficient| times its "
          "column's largest finite bound; this must stay below 1e20");
    }
  }
}

// The coefficients column by column, rows ascending within each column.
CoinPackedMatrix column_ordered(const std::vector<double>& constraintMatrix,
                                int m, int n) {
  const std::size_t stride = std::size_t(n) + 2;
  std::vector<double> values;
  std::vector<int> rowIndices;
  std::vector<CoinBigIndex> columnStarts{0};
  std::vector<int> columnLengths;
  values.reserve(std::size_t(m) * n);
  rowIndices.reserve(std::size_t(m) * n);
  columnStarts.reserve(std::size_t(n) + 1);
  columnLengths.reserve(n);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      const double v = constraintMatrix[i * stride + j];
      if (is_close(v, 0.0, dropTolerance)) continue;  // NaN is dropped too
      values.push_back(v);
      rowIndices.push_back(i);
    }
    const auto total = static_cast<CoinBigIndex>(values.size());
    columnLengths.push_back(total - columnStarts.back());
    columnStarts.push_back(total);
  }
  return CoinPackedMatrix(true, m, n, columnStarts.back(), values.data(),
                          rowIndices.data(), columnStarts.data(),
                          columnLengths.data());
}

}  // namespace

LpOptimizer::LpOptimizer(const std::vector<double>& constraintMatrix,
                         const std::vector<double>& columnLower,
                         const std::vector<double>& columnUpper,
                         const std::vector<double>& objective)
    : columnCount(column_count(columnLower)) {
  const int n = columnCount;
  require_values(columnUpper, "columnUpper", n);
  require_values(objective, "objective", n);
  const int m = row_count(constraintMatrix, n);
  check_solver_values(constraintMatrix, m, columnLower, columnUpper, objective,
                      n);
  const CoinPackedMatrix matrix = column_ordered(constraintMatrix, m, n);

  const std::size_t stride = std::size_t(n) + 2;
  std::vector<double> rowLower(m);
  std::vector<double> rowUpper(m);
  for (int i = 0; i < m; ++i) {
    rowLower[i] = constraintMatrix[i * stride + n];
    rowUpper[i] = constraintMatrix[i * stride + n + 1];
  }

  messageHandler()->setLogLevel(0);
  loadProblem(matrix, columnLower.data(), columnUpper.data(), objective.data(),
              rowLower.data(), rowUpper.data(), nullptr);
  initialSolve();
}

std::vector<double> LpOptimizer::xValue() const {
  const double* solution = primalColumnSolution();
  return std::vector<double>(solution, solution + columnCount);
}

double LpOptimizer::feval() const { return objectiveValue(); }

}  // namespace kelvra
