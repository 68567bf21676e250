/*
 * Turns a table of prices into a table of simple or log returns, one row per step between
 * consecutive complete rows. The input is checked first, then gaps are filled on a copy if asked,
 * then the rows with a price in every column are chosen and differenced. Labels, dates and line
 * numbers follow the later row of each step. Bad input ends in std::invalid_argument naming the
 * place, and the caller's table is never changed.
 */
#include <cmath>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "portfolio/market_data/table_shape.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

// "FILE:LINE" for a table read from a file, else the function and the row.
std::string where(const Table& prices, Eigen::Index row) {
  const std::string name = detail::row_name(prices, row);
  return prices.lines.empty() ? "returns_from_prices: " + name : name;
}

std::string column_of(const Table& prices, Eigen::Index column) {
  return "column " + prices.columns[static_cast<std::size_t>(column)];
}

// Differencing needs the rows oldest first.
void require_date_order(const Table& prices) {
  const DateOrder order = date_order(prices.dates);
  if (order.kind == DateOrder::Kind::increasing) return;
  const auto later = static_cast<Eigen::Index>(order.later);
  const auto earlier = static_cast<Eigen::Index>(order.earlier);
  throw std::invalid_argument(where(prices, later) +
                              ": the dates are out of order: this row is not "
                              "later than " +
                              detail::row_name(prices, earlier));
}

// Every price that is there must be positive and finite; missing ones (NaN)
// are left to the filling or the complete-case selection.
void require_positive(const Table& prices) {
  const Eigen::MatrixXd& p = prices.values;
  for (Eigen::Index j = 0; j < p.cols(); ++j) {
    for (Eigen::Index t = 0; t < p.rows(); ++t) {
      const double price = p(t, j);
      // NaN passes as a missing price; zero, negative and infinite prices are refused, as a return
      // divides by the earlier price.
      if (std::isnan(price) || (price > 0.0 && std::isfinite(price))) continue;
      throw std::invalid_argument(
          where(prices, t) + ": " + column_of(prices, j) + ": price " +
          text::number_text(price, 10) + " is not positive and finite");
    }
  }
}

// Carries each column's last price over the gaps after it, refusing a gap
// longer than maxGap rows; the rows before a column's first price stay
// missing. Marks the rows where a price was filled.
void fill_forward(const Table& prices, std::size_t maxGap,
                  Eigen::MatrixXd& values, std::vector<bool>& filled) {
  const Eigen::Index rows = values.rows();
  for (Eigen::Index j = 0; j < values.cols(); ++j) {
    // Stepping over the leading gap first means that any gap found later has a price at t - 1 to
    // copy.
    Eigen::Index t = 0;
    while (t < rows && std::isnan(values(t, j))) ++t;
    while (t < rows) {
      if (!std::isnan(values(t, j))) {
        ++t;
        continue;
      }
      Eigen::Index end = t;
      while (end < rows && std::isnan(values(end, j))) ++end;
      const auto length = static_cast<std::size_t>(end - t);
      // The gap is measured before anything in it is written, so it is filled whole or refused.
      // With maxGap 2, the prices 10, NaN, NaN, 12 become 10, 10, 10, 12, while three NaN in a row
      // throw. A gap that runs to the last row is treated the same way.
      if (length > maxGap) {
        throw std::invalid_argument(
            where(prices, t) + ": " + column_of(prices, j) + ": " +
            std::to_string(length) + " prices missing in a row, to " +
            detail::row_name(prices, end - 1) + ", more than the " +
            std::to_string(maxGap) + " that may be filled forward");
      }
      for (Eigen::Index k = t; k < end; ++k) {
        values(k, j) = values(t - 1, j);
        filled[static_cast<std::size_t>(k)] = true;
      }
      t = end;
    }
  }
}

// The return from `before` to `after`; the difference first, so that small
// returns keep their digits.
double period_return(double before, double after, ReturnKind kind) {
  // From 100 to 110 the simple return is 10 / 100 = 0.1 and the log return log1p(0.1), about
  // 0.0953.
  const double simple = (after - before) / before;
  return kind == ReturnKind::simple ? simple : std::log1p(simple);
}

// Row k of `to` takes row rows[k + 1] of `from`'s labels, dates and lines.
template <typename T>
void keep_later(const std::vector<T>& from,
                const std::vector<Eigen::Index>& rows, std::vector<T>& to) {
  // An empty vector stays empty, so a table without labels, dates or lines gives returns without
  // them. The loop starts at 1 because the first complete row only serves as a starting price.
  if (from.empty()) return;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    to.push_back(from[static_cast<std::size_t>(rows[k])]);
  }
}

}  // namespace

Returns returns_from_prices(const Table& prices,
                            const ReturnsOptions& options) {
  detail::require_consistent(prices, "returns_from_prices");
  require_date_order(prices);
  require_positive(prices);
  Returns result;
  Eigen::MatrixXd filledValues;
  // Points at the caller's prices unless filling is asked for, so the matrix is copied only when
  // it will be modified.
  const Eigen::MatrixXd* values = &prices.values;
  if (options.missing == MissingPrices::fill_forward) {
    filledValues = prices.values;
    std::vector<bool> filled(static_cast<std::size_t>(prices.values.rows()));
    fill_forward(prices, options.maxGap, filledValues, filled);
    // The flags are shared by all columns, so a row counts once however many of its prices were
    // filled. The count precedes the choice of complete rows: a row filled in one column but still
    // before another column's first price is counted here and dropped as well.
    for (const bool f : filled) result.filledRows += f ? 1 : 0;
    values = &filledValues;
  }
  const Eigen::MatrixXd& p = *values;
  // Chosen after the filling, so that filled rows can take part.
  const std::vector<Eigen::Index> rows = detail::complete_rows(p);
  if (rows.size() < 2) {
    throw std::invalid_argument(
        "returns_from_prices: " + std::to_string(rows.size()) + " of " +
        std::to_string(p.rows()) + " rows are complete, at least 2 are needed");
  }
  // With 5 rows of which 1 is incomplete, 4 remain, droppedRows is 1 and the result has 3 returns.
  result.droppedRows = static_cast<std::size_t>(p.rows()) - rows.size();
  Table& table = result.table;
  table.columns = prices.columns;
  table.file = prices.file;
  const auto periods = static_cast<Eigen::Index>(rows.size() - 1);
  table.values.resize(periods, p.cols());
  for (Eigen::Index j = 0; j < p.cols(); ++j) {
    for (Eigen::Index k = 0; k < periods; ++k) {
      // These are row numbers in the price table and need not be adjacent: with complete rows 0, 2
      // and 3, the first return spans row 0 to row 2.
      const auto before = rows[static_cast<std::size_t>(k)];
      const auto after = rows[static_cast<std::size_t>(k + 1)];
      const double r = period_return(p(before, j), p(after, j), options.kind);
      // Valid prices can still overflow, as from 1e-300 to 1e300. The opposite move rounds the
      // simple return to -1, whose log return is minus infinity.
      if (!std::isfinite(r)) {
        throw std::invalid_argument(
            where(prices, after) + ": " + column_of(prices, j) +
            ": the return from the price " +
            text::number_text(p(before, j), 10) + " at " +
            detail::row_name(prices, before) + " to " +
            text::number_text(p(after, j), 10) + " is not finite");
      }
      table.values(k, j) = r;
    }
  }
  keep_later(prices.rowLabels, rows, table.rowLabels);
  keep_later(prices.dates, rows, table.dates);
  keep_later(prices.lines, rows, table.lines);
  return result;
}

Returns returns_from_prices(const Table& prices, ReturnKind kind) {
  // Everything but the kind keeps the defaults of ReturnsOptions.
  ReturnsOptions options;
  options.kind = kind;
  return returns_from_prices(prices, options);
}

}  // namespace kelvra::portfolio
