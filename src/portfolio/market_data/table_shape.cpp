/*
 * Checks that the parts of a table agree in size, names a row for messages and picks out the rows
 * without gaps. The size check has to come before row_name, which indexes the lines and labels
 * without testing their length.
 */
#include "portfolio/market_data/table_shape.hpp"

#include <stdexcept>

namespace kelvra::portfolio::detail {

void require_consistent(const Table& table, const char* function) {
  const auto rows = static_cast<std::size_t>(table.values.rows());
  const auto cols = static_cast<std::size_t>(table.values.cols());
  // An empty list means the part was not given, which is allowed; column names get no such
  // exemption.
  const auto fits = [rows](std::size_t size) {
    return size == 0 || size == rows;
  };
  if (table.columns.size() != cols || !fits(table.rowLabels.size())) {
    throw std::invalid_argument(
        std::string(function) + ": the table has " +
        std::to_string(table.columns.size()) + " column names and " +
        std::to_string(table.rowLabels.size()) + " row labels for " +
        std::to_string(rows) + "x" + std::to_string(cols) + " values");
  }
  if (!fits(table.dates.size()) || !fits(table.lines.size())) {
    throw std::invalid_argument(
        std::string(function) + ": the table has " +
        std::to_string(table.dates.size()) + " dates and " +
        std::to_string(table.lines.size()) + " line numbers for " +
        std::to_string(rows) + " rows");
  }
}

std::string row_name(const Table& table, Eigen::Index row) {
  const auto r = static_cast<std::size_t>(row);
  // A file name without line numbers is not enough, so such a table falls back to its labels.
  if (!table.file.empty() && !table.lines.empty()) {
    return table.file + ":" + std::to_string(table.lines[r]);
  }
  if (table.rowLabels.empty()) return "row " + std::to_string(row + 1);
  return "row " + table.rowLabels[r];
}

std::vector<Eigen::Index> complete_rows(const Eigen::MatrixXd& values) {
  std::vector<Eigen::Index> rows;
  for (Eigen::Index t = 0; t < values.rows(); ++t) {
    // Only NaN counts as missing, so a row holding an infinity is kept.
    if (!values.row(t).array().isNaN().any()) rows.push_back(t);
  }
  return rows;
}

}  // namespace kelvra::portfolio::detail
