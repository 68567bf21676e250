/*
 * Checks names and labels against the shape of the values, then moves all three into a Table and
 * tries to read the labels as dates.
 */
#include "table_from_arrays.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

namespace kelvra::python {

namespace pf = kelvra::portfolio;

pf::Table table_from_arrays(Eigen::MatrixXd values,
                            std::vector<std::string> columns,
                            std::vector<std::string> labels) {
  if (static_cast<Eigen::Index>(columns.size()) != values.cols())
    throw std::invalid_argument(
        "the table has " + std::to_string(values.cols()) + " columns but " +
        std::to_string(columns.size()) + " names");
  // An empty label list is accepted for any number of rows.
  if (!labels.empty() &&
      static_cast<Eigen::Index>(labels.size()) != values.rows())
    throw std::invalid_argument("the table has " +
                                std::to_string(values.rows()) + " rows but " +
                                std::to_string(labels.size()) + " labels");
  pf::Table table;
  table.values = std::move(values);
  table.columns = std::move(columns);
  table.rowLabels = std::move(labels);
  std::vector<std::int64_t> dates;
  for (const std::string& label : table.rowLabels) {
    const std::optional<std::int64_t> date = pf::parse_date(label);
    // Dates are all or nothing: one label that does not parse drops those gathered so far, and the
    // table keeps its labels alone.
    if (!date) return table;
    dates.push_back(*date);
  }
  table.dates = std::move(dates);
  return table;
}

}  // namespace kelvra::python
