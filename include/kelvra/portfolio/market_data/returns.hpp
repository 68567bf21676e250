// Returns from a table of prices.
#ifndef KELVRA_PORTFOLIO_RETURNS_HPP
#define KELVRA_PORTFOLIO_RETURNS_HPP

#include <cstddef>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/market_data/table.hpp>

namespace kelvra::portfolio {

// simple: Pₜ/Pₜ₋₁ − 1; logarithmic: ln(Pₜ/Pₜ₋₁).
enum class ReturnKind { simple, logarithmic };

// One row per pair of consecutive complete price rows, labelled with the
// later row's label. droppedRows counts the price rows left out for a
// missing value.
struct Returns {
  Table table;
  std::size_t droppedRows = 0;
};

// Returns of every column of `prices` (rows in time order). Rows with any
// missing (NaN) price are dropped first, as complete cases, and differencing
// runs over the rows that remain. Throws std::invalid_argument for a table
// whose parts disagree in size, a price that is zero, negative or infinite
// (naming its row label, or row number, and column), or fewer than two
// complete rows.
KELVRA_PORTFOLIO_EXPORT Returns returns_from_prices(const Table& prices,
                                                    ReturnKind kind);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_RETURNS_HPP
