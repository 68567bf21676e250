/*
 * Reads lines of comma-separated numbers into a dense matrix and writes a matrix back as such
 * lines. Reading gathers the values in one flat vector, since the row count is known only after
 * the last line, then copies them into the matrix. Writing builds the whole text in memory before
 * handing it over.
 */
#include <kelvra/portfolio/market_data/number_file.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <string>
#include <vector>

#include "portfolio/market_data/number_lines.hpp"

namespace kelvra::portfolio {

Eigen::MatrixXd read_number_rows(const std::string& path,
                                 Eigen::Index columns) {
  std::vector<double> values;
  Eigen::Index rows = 0;
  detail::read_number_lines(
      path, [&](const std::vector<double>& numbers, std::size_t line) {
        const auto width = static_cast<Eigen::Index>(numbers.size());
        // A negative `columns` lets the first non-blank line set the width that later lines must
        // match.
        if (columns < 0) columns = width;
        if (width != columns)
          throw TableError(path, line, 0,
                           std::to_string(width) +
                               (width == 1 ? " number" : " numbers") +
                               ", expected " + std::to_string(columns) +
                               (rows > 0 ? " as on the lines before" : ""),
                           "");
        values.insert(values.end(), numbers.begin(), numbers.end());
        ++rows;
      });
  // Eigen sizes cannot be negative, so a width still unknown becomes 0.
  if (rows == 0) return Eigen::MatrixXd(0, columns < 0 ? 0 : columns);
  // The values lie row by row while MatrixXd stores columns; without RowMajor the numbers would
  // land in the wrong cells.
  return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic,
                                        Eigen::RowMajor>>(values.data(), rows,
                                                          columns);
}

void write_number_rows(const std::string& path, const Eigen::MatrixXd& m) {
  std::string text;
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
      if (j > 0) text += ',';
      detail::append_number(text, m(i, j));
    }
    text += '\n';
  }
  detail::write_file(path, text);
}

}  // namespace kelvra::portfolio
