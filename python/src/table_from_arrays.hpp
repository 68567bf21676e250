// A library Table from what Python holds: values, column names and row
// labels (dates filled in when every label is one, as read_table does).
#ifndef KELVRA_PYTHON_TABLE_FROM_ARRAYS_HPP
#define KELVRA_PYTHON_TABLE_FROM_ARRAYS_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/market_data/table.hpp>
#include <string>
#include <vector>

namespace kelvra::python {

// Throws std::invalid_argument when the names or labels do not match the
// values' shape.
portfolio::Table table_from_arrays(Eigen::MatrixXd values,
                                   std::vector<std::string> columns,
                                   std::vector<std::string> labels);

}  // namespace kelvra::python

#endif  // KELVRA_PYTHON_TABLE_FROM_ARRAYS_HPP
