// Returns from a table of prices.
#ifndef KELVRA_PORTFOLIO_RETURNS_HPP
#define KELVRA_PORTFOLIO_RETURNS_HPP

#include <cstddef>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/market_data/table.hpp>

namespace kelvra::portfolio {

// simple: Pₜ/Pₜ₋₁ − 1; logarithmic: ln(Pₜ/Pₜ₋₁).
enum class ReturnKind { simple, logarithmic };

// What to do with a missing price: drop its row for every asset, or carry
// the asset's last price forward over a gap of at most maxGap rows (the
// rows before an asset's first price are still dropped).
enum class MissingPrices { drop, fill_forward };

struct ReturnsOptions {
  ReturnKind kind = ReturnKind::simple;
  MissingPrices missing = MissingPrices::drop;
  std::size_t maxGap = 5;
};

// One row per pair of consecutive complete price rows, labelled with the
// later row's label (and carrying its date and line). droppedRows counts the
// price rows left out for a missing value, filledRows those where a price
// was carried forward.
struct Returns {
  Table table;
  std::size_t droppedRows = 0;
  std::size_t filledRows = 0;
};

// Returns of every column of `prices` (rows in time order), missing prices
// handled as options.missing says; differencing runs over the complete rows
// that remain. Throws std::invalid_argument for a table whose parts
// disagree in size, dates that do not strictly increase, a price that is
// zero, negative or infinite or a return that is not finite (naming the
// file and line when the table has them, else the row label or number, and
// the column), a gap longer than options.maxGap under fill_forward, or
// fewer than two complete rows.
KELVRA_PORTFOLIO_EXPORT Returns
returns_from_prices(const Table& prices, const ReturnsOptions& options);

// returns_from_prices with `kind` and missing rows dropped.
KELVRA_PORTFOLIO_EXPORT Returns returns_from_prices(const Table& prices,
                                                    ReturnKind kind);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_RETURNS_HPP
