#include <cmath>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "portfolio/market_data/table_shape.hpp"

namespace kelvra::portfolio {
namespace {

// Every price that is there must be positive and finite; missing ones (NaN)
// are left to the complete-case selection.
void require_positive(const Table& prices) {
  const Eigen::MatrixXd& p = prices.values;
  for (Eigen::Index j = 0; j < p.cols(); ++j) {
    for (Eigen::Index t = 0; t < p.rows(); ++t) {
      const double price = p(t, j);
      if (std::isnan(price) || (price > 0.0 && std::isfinite(price))) continue;
      throw std::invalid_argument("returns_from_prices: price " +
                                  std::to_string(price) + " at " +
                                  detail::row_name(prices, t) + ", column " +
                                  prices.columns[static_cast<std::size_t>(j)] +
                                  " is not positive and finite");
    }
  }
}

// The return from `before` to `after`; the difference first, so that small
// returns keep their digits.
double period_return(double before, double after, ReturnKind kind) {
  const double simple = (after - before) / before;
  return kind == ReturnKind::simple ? simple : std::log1p(simple);
}

}  // namespace

Returns returns_from_prices(const Table& prices, ReturnKind kind) {
  detail::require_consistent(prices, "returns_from_prices");
  require_positive(prices);
  const std::vector<Eigen::Index> rows = detail::complete_rows(prices.values);
  if (rows.size() < 2) {
    throw std::invalid_argument(
        "returns_from_prices: " + std::to_string(rows.size()) + " of " +
        std::to_string(prices.values.rows()) +
        " rows are complete, at least 2 are needed");
  }
  Returns result;
  result.droppedRows =
      static_cast<std::size_t>(prices.values.rows()) - rows.size();
  Table& table = result.table;
  table.columns = prices.columns;
  const auto periods = static_cast<Eigen::Index>(rows.size() - 1);
  table.values.resize(periods, prices.values.cols());
  for (Eigen::Index j = 0; j < prices.values.cols(); ++j) {
    for (Eigen::Index k = 0; k < periods; ++k) {
      const auto before = rows[static_cast<std::size_t>(k)];
      const auto after = rows[static_cast<std::size_t>(k + 1)];
      table.values(k, j) = period_return(prices.values(before, j),
                                         prices.values(after, j), kind);
    }
  }
  if (!prices.rowLabels.empty()) {
    for (std::size_t k = 1; k < rows.size(); ++k) {
      table.rowLabels.push_back(
          prices.rowLabels[static_cast<std::size_t>(rows[k])]);
    }
  }
  return result;
}

}  // namespace kelvra::portfolio
