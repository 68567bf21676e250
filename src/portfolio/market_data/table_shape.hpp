// The agreement of a Table's parts, checked by every function that takes one.
#ifndef KELVRA_PORTFOLIO_TABLE_SHAPE_HPP
#define KELVRA_PORTFOLIO_TABLE_SHAPE_HPP

#include <kelvra/portfolio/market_data/table.hpp>
#include <string>
#include <vector>

namespace kelvra::portfolio::detail {

// Throws std::invalid_argument, naming `function` and the sizes, unless
// there is one column name per column and, for row labels, dates and lines,
// none or one per row.
void require_consistent(const Table& table, const char* function);

// "FILE:LINE" when the table knows where row `row` came from, else
// "row LABEL", or "row K" (1-based) for a table without labels.
std::string row_name(const Table& table, Eigen::Index row);

// The rows without a missing (NaN) value, in order.
std::vector<Eigen::Index> complete_rows(const Eigen::MatrixXd& values);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_TABLE_SHAPE_HPP
