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
constexpr double kDropTolerance = 1e-9;

// Counts, positions and indices are int in CoinPackedMatrix.
constexpr std::size_t kIndexLimit = std::numeric_limits<int>::max();

// Debian's Clp is built with its assertions on, and a failed assertion
// aborts the caller's process. Costs and finite bounds below this magnitude
// hold; so do rows whose finite bounds plus Σ |aᵢⱼ|·(column j's largest finite
// bound) stay below it, as presolve moves fixed columns into the row bound
// and asserts that it stays within 1e20.
constexpr double kSolverLimit = 1e20;
// Bounds from here on are infinite to Clp.
constexpr double kSolverInfinity = 1e30;

// The shortest text that reads back as v ("-1e+25").
std::string shortest(double v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// A limit as the messages and the README write it: "1e20", not "1e+20".
std::string limit_text(double limit) {
  std::string text = shortest(limit);
  const std::size_t plus = text.find("e+");
  if (plus != std::string::npos) text.erase(plus + 1, 1);
  return text;
}

std::invalid_argument size_error(const char* vector, std::size_t values,
                                 const std::string& expected) {
  return std::invalid_argument("LpOptimizer: " + std::string(vector) + " has " +
                               std::to_string(values) + " values, expected " +
                               expected);
}

// n, checked before anything is divided by it.
int column_count(const std::vector<double>& columnLower) {
  if (columnLower.empty()) throw size_error("columnLower", 0, "at least 1");
  if (columnLower.size() > kIndexLimit) {
    throw size_error("columnLower", columnLower.size(),
                     "at most " + std::to_string(kIndexLimit));
  }
  return static_cast<int>(columnLower.size());
}

void require_values(const std::vector<double>& values, const char* vector,
                    std::size_t n) {
  if (values.size() < n) {
    throw size_error(vector, values.size(), std::to_string(n));
  }
}

// Rows of n coefficients followed by lower and upper bound; a partial row at
// the end is ignored.
std::size_t row_count(const std::vector<double>& constraintMatrix,
                      std::size_t n) {
  const std::size_t rows = constraintMatrix.size() / (n + 2);
  // m·n bounds the stored coefficients, which CoinPackedMatrix counts in int.
  if (rows * n > kIndexLimit) {
    throw std::invalid_argument(
        "LpOptimizer: constraintMatrix holds " + std::to_string(rows) +
        " rows of " + std::to_string(n) + " coefficients, more than " +
        std::to_string(kIndexLimit));
  }
  return rows;
}

std::invalid_argument value_error(const char* vector, std::size_t index,
                                  double value, const std::string& rule) {
  return std::invalid_argument("LpOptimizer: " + std::string(vector) + "[" +
                               std::to_string(index) + "] is " +
                               shortest(value) + "; " + rule);
}

// |bound| when finite, 0 when infinite on its own side; throws otherwise.
double finite_magnitude(const std::vector<double>& vector, const char* name,
                        std::size_t index, bool lower) {
  const double v = vector[index];
  if (lower ? v <= -kSolverInfinity : v >= kSolverInfinity) return 0.0;
  if (std::fabs(v) < kSolverLimit) return std::fabs(v);
  const std::string rule =
      std::string(lower ? "lower" : "upper") +
      " bounds must be finite and below " + limit_text(kSolverLimit) +
      " in magnitude, or " +
      limit_text(lower ? -kSolverInfinity : kSolverInfinity) +
      (lower ? " or less" : " or more") + " (infinite)";
  throw value_error(name, index, v, rule);
}

// Throws on the first value that would trip one of Clp's assertions.
void check_solver_values(const std::vector<double>& constraintMatrix,
                         std::size_t m, const std::vector<double>& columnLower,
                         const std::vector<double>& columnUpper,
                         const std::vector<double>& objective, std::size_t n) {
  std::vector<double> span(n);  // the largest finite bound of each column
  for (std::size_t j = 0; j < n; ++j) {
    if (!(std::fabs(objective[j]) < kSolverLimit)) {
      throw value_error("objective", j, objective[j],
                        "costs must be finite and below " +
                            limit_text(kSolverLimit) + " in magnitude");
    }
    span[j] = std::max(finite_magnitude(columnLower, "columnLower", j, true),
                       finite_magnitude(columnUpper, "columnUpper", j, false));
  }
  const std::size_t stride = n + 2;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t row = i * stride;
    double reach = std::max(
        finite_magnitude(constraintMatrix, "constraintMatrix", row + n, true),
        finite_magnitude(constraintMatrix, "constraintMatrix", row + n + 1,
                         false));
    for (std::size_t j = 0; j < n; ++j) {
      // Dropped and NaN coefficients never reach Clp, and one above the
      // limit makes it stop with status 4 before presolve.
      const double a = std::fabs(constraintMatrix[row + j]);
      if (a >= kDropTolerance && a <= kSolverLimit) reach += a * span[j];
    }
    if (!(reach < kSolverLimit)) {
      throw std::invalid_argument(
          "LpOptimizer: constraintMatrix row " + std::to_string(i) +
          " reaches " + shortest(reach) +
          " as its largest finite bound plus each |coefficient| times its "
          "column's largest finite bound; this must stay below " +
          limit_text(kSolverLimit));
    }
  }
}

// The coefficients column by column, rows ascending within each column.
CoinPackedMatrix column_ordered(const std::vector<double>& constraintMatrix,
                                std::size_t m, std::size_t n) {
  const std::size_t stride = n + 2;
  std::vector<double> values;
  std::vector<int> rowIndices;
  std::vector<CoinBigIndex> columnStarts{0};
  std::vector<int> columnLengths;
  values.reserve(m * n);
  rowIndices.reserve(m * n);
  columnStarts.reserve(n + 1);
  columnLengths.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < m; ++i) {
      const double v = constraintMatrix[i * stride + j];
      if (is_close(v, 0.0, kDropTolerance)) continue;  // NaN is dropped too
      values.push_back(v);
      rowIndices.push_back(static_cast<int>(i));  // m·n ≤ kIndexLimit
    }
    const auto total = static_cast<CoinBigIndex>(values.size());
    columnLengths.push_back(total - columnStarts.back());
    columnStarts.push_back(total);
  }
  return CoinPackedMatrix(true, static_cast<int>(m), static_cast<int>(n),
                          columnStarts.back(), values.data(), rowIndices.data(),
                          columnStarts.data(), columnLengths.data());
}

}  // namespace

LpOptimizer::LpOptimizer(const std::vector<double>& constraintMatrix,
                         const std::vector<double>& columnLower,
                         const std::vector<double>& columnUpper,
                         const std::vector<double>& objective)
    : columnCount(column_count(columnLower)) {
  const auto n = static_cast<std::size_t>(columnCount);
  require_values(columnUpper, "columnUpper", n);
  require_values(objective, "objective", n);
  const std::size_t m = row_count(constraintMatrix, n);
  check_solver_values(constraintMatrix, m, columnLower, columnUpper, objective,
                      n);
  const CoinPackedMatrix matrix = column_ordered(constraintMatrix, m, n);

  const std::size_t stride = n + 2;
  std::vector<double> rowLower(m);
  std::vector<double> rowUpper(m);
  for (std::size_t i = 0; i < m; ++i) {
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
