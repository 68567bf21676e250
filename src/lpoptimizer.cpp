#include "kelvra/lpoptimizer.hpp"

#include <CoinPackedMatrix.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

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

// Throws on a cost or column bound that would trip one of Clp's assertions;
// returns each column's largest finite bound.
std::vector<double> column_spans(const std::vector<double>& columnLower,
                                 const std::vector<double>& columnUpper,
                                 const std::vector<double>& objective,
                                 std::size_t n) {
  std::vector<double> span(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (!(std::fabs(objective[j]) < kSolverLimit)) {
      throw value_error("objective", j, objective[j],
                        "costs must be finite and below " +
                            limit_text(kSolverLimit) + " in magnitude");
    }
    span[j] = std::max(finite_magnitude(columnLower, "columnLower", j, true),
                       finite_magnitude(columnUpper, "columnUpper", j, false));
  }
  return span;
}

// What a coefficient adds to its row's reach: dropped and NaN coefficients
// never reach Clp, and one above the limit makes it stop with status 4
// before presolve.
double reach_of(double coefficient, double span) {
  const double a = std::fabs(coefficient);
  return a >= kDropTolerance && a <= kSolverLimit ? a * span : 0.0;
}

void check_reach(std::size_t row, const char* matrix, double reach) {
  if (!(reach < kSolverLimit)) {
    throw std::invalid_argument(
        "LpOptimizer: " + std::string(matrix) + " row " + std::to_string(row) +
        " reaches " + shortest(reach) +
        " as its largest finite bound plus each |coefficient| times its "
        "column's largest finite bound; this must stay below " +
        limit_text(kSolverLimit));
  }
}

// Throws on the first value that would trip one of Clp's assertions.
void check_solver_values(const std::vector<double>& constraintMatrix,
                         std::size_t m, const std::vector<double>& columnLower,
                         const std::vector<double>& columnUpper,
                         const std::vector<double>& objective, std::size_t n) {
  const std::vector<double> span =
      column_spans(columnLower, columnUpper, objective, n);
  const std::size_t stride = n + 2;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t row = i * stride;
    double reach = std::max(
        finite_magnitude(constraintMatrix, "constraintMatrix", row + n, true),
        finite_magnitude(constraintMatrix, "constraintMatrix", row + n + 1,
                         false));
    for (std::size_t j = 0; j < n; ++j)
      reach += reach_of(constraintMatrix[row + j], span[j]);
    check_reach(i, "constraintMatrix", reach);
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

// The sparse coefficients column by column, rows ascending within each
// column, after the checks of the dense form and of the indices.
CoinPackedMatrix column_ordered(
    const std::vector<LpOptimizer::Coefficient>& coefficients,
    const std::vector<double>& rowLower, const std::vector<double>& rowUpper,
    const std::vector<double>& span) {
  const std::size_t m = rowLower.size();
  const std::size_t n = span.size();
  if (rowUpper.size() != m)
    throw size_error("rowUpper", rowUpper.size(), std::to_string(m));
  if (m > kIndexLimit || coefficients.size() > kIndexLimit)
    throw std::invalid_argument("LpOptimizer: more than " +
                                std::to_string(kIndexLimit) +
                                " rows or coefficients");
  std::vector<double> reach(m);
  for (std::size_t i = 0; i < m; ++i)
    reach[i] = std::max(finite_magnitude(rowLower, "rowLower", i, true),
                        finite_magnitude(rowUpper, "rowUpper", i, false));
  std::vector<CoinBigIndex> columnStarts(n + 1, 0);
  for (const LpOptimizer::Coefficient& a : coefficients) {
    if (a.row >= m || a.column >= n)
      throw std::invalid_argument(
          "LpOptimizer: coefficient (" + std::to_string(a.row) + ", " +
          std::to_string(a.column) + ") lies outside the " + std::to_string(m) +
          " rows and " + std::to_string(n) + " columns");
    reach[a.row] += reach_of(a.value, span[a.column]);
    if (!is_close(a.value, 0.0, kDropTolerance)) ++columnStarts[a.column + 1];
  }
  for (std::size_t i = 0; i < m; ++i) check_reach(i, "rowLower", reach[i]);
  for (std::size_t j = 0; j < n; ++j) columnStarts[j + 1] += columnStarts[j];
  std::vector<double> values(static_cast<std::size_t>(columnStarts[n]));
  std::vector<int> rowIndices(values.size());
  std::vector<CoinBigIndex> next(columnStarts.begin(), columnStarts.end() - 1);
  for (const LpOptimizer::Coefficient& a : coefficients) {
    if (is_close(a.value, 0.0, kDropTolerance)) continue;  // NaN is dropped too
    const auto k = static_cast<std::size_t>(next[a.column]++);
    values[k] = a.value;
    rowIndices[k] = static_cast<int>(a.row);
  }
  std::vector<int> columnLengths(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto begin = static_cast<std::size_t>(columnStarts[j]);
    const auto end = static_cast<std::size_t>(columnStarts[j + 1]);
    std::vector<std::pair<int, double>> column;
    for (std::size_t k = begin; k < end; ++k)
      column.emplace_back(rowIndices[k], values[k]);
    std::sort(column.begin(), column.end());
    for (std::size_t k = begin; k < end; ++k) {
      if (k > begin && column[k - begin].first == column[k - begin - 1].first)
        throw std::invalid_argument("LpOptimizer: coefficient (" +
                                    std::to_string(column[k - begin].first) +
                                    ", " + std::to_string(j) +
                                    ") is given twice");
      rowIndices[k] = column[k - begin].first;
      values[k] = column[k - begin].second;
    }
    columnLengths[j] = static_cast<int>(end - begin);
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

  solve(matrix, columnLower, columnUpper, objective, rowLower, rowUpper);
}

LpOptimizer::LpOptimizer(const std::vector<Coefficient>& coefficients,
                         const std::vector<double>& rowLower,
                         const std::vector<double>& rowUpper,
                         const std::vector<double>& columnLower,
                         const std::vector<double>& columnUpper,
                         const std::vector<double>& objective)
    : columnCount(column_count(columnLower)) {
  const auto n = static_cast<std::size_t>(columnCount);
  require_values(columnUpper, "columnUpper", n);
  require_values(objective, "objective", n);
  const CoinPackedMatrix matrix =
      column_ordered(coefficients, rowLower, rowUpper,
                     column_spans(columnLower, columnUpper, objective, n));
  solve(matrix, columnLower, columnUpper, objective, rowLower, rowUpper);
}

void LpOptimizer::solve(const CoinPackedMatrix& matrix,
                        const std::vector<double>& columnLower,
                        const std::vector<double>& columnUpper,
                        const std::vector<double>& objective,
                        const std::vector<double>& rowLower,
                        const std::vector<double>& rowUpper) {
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
