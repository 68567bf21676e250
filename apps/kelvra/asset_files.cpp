/*
 * Turns small per-asset CSV files into vectors and views indexed by the caller's list of asset
 * names. Budgets and market weights share asset_values, which checks the header, matches names and
 * leaves NaN for unlisted assets; the two readers then part ways, since a missing budget is an
 * error while a missing market weight becomes 0 before scaling. Views carry the assets in their
 * columns instead, so read_views maps the header to indexes once and reuses that for each row.
 * Faults leave as std::invalid_argument.
 */
#include "asset_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <kelvra/portfolio/market_data/table.hpp>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

// If a name occurs twice in the list, emplace keeps the first index.
std::map<std::string, Eigen::Index> positions(
    const std::vector<std::string>& names) {
  std::map<std::string, Eigen::Index> position;
  for (std::size_t i = 0; i < names.size(); ++i)
    position.emplace(names[i], static_cast<Eigen::Index>(i));
  return position;
}

// "FILE:LINE: " of row r; the header is the line before the first row.
std::string where(const pf::Table& table, std::size_t r) {
  return table.file + ":" + std::to_string(table.lines[r]) + ": ";
}

std::string header_line(const pf::Table& table) {
  return table.file + ":" + std::to_string(table.lines.front() - 1) + ": ";
}

// A cell's number as written back, or "empty" for a cell without one.
std::string number(double value) {
  // The readers use NaN for a cell without a number, so the message says "empty" where the format
  // would print nan.
  if (std::isnan(value)) return "empty";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A table of "asset,COLUMN" lines over the input's assets: the value of
// each asset listed, NaN for the others. Throws for another header, an
// unknown or a repeated asset.
Eigen::VectorXd asset_values(const pf::Table& table, const std::string& column,
                             const std::vector<std::string>& names) {
  if (table.columns != std::vector<std::string>{column})
    throw std::invalid_argument(header_line(table) +
                                "the header must be asset," + column);
  const auto position = positions(names);
  // NaN marks an asset that the file doesn't list. An empty cell is NaN as well, so a caller that
  // must tell the two apart has to look at the row labels.
  Eigen::VectorXd values =
      Eigen::VectorXd::Constant(static_cast<Eigen::Index>(names.size()),
                                std::numeric_limits<double>::quiet_NaN());
  // A separate set is needed to find repeats: the vector can't show that an asset was seen if its
  // cell was empty.
  std::set<std::string> seen;
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const std::string& asset = table.rowLabels[r];
    const auto found = position.find(asset);
    if (found == position.end())
      throw std::invalid_argument(where(table, r) + "asset " + asset +
                                  " is not among the input's assets");
    if (!seen.insert(asset).second)
      throw std::invalid_argument(where(table, r) + "asset " + asset +
                                  " is listed twice");
    values(found->second) = table.values(static_cast<Eigen::Index>(r), 0);
  }
  return values;
}

// The row of `asset` in the table.
std::size_t row_of(const pf::Table& table, const std::string& asset) {
  // The loop has no end test, so the asset must be in the table; the caller here has already
  // confirmed that it is listed.
  std::size_t r = 0;
  while (table.rowLabels[r] != asset) ++r;
  return r;
}

}  // namespace

Eigen::VectorXd read_risk_budgets(const std::string& path,
                                  const std::vector<std::string>& names) {
  const pf::Table table = pf::read_table(path, pf::RowLabels::names);
  const Eigen::VectorXd budgets = asset_values(table, "budget", names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const double b = budgets(static_cast<Eigen::Index>(i));
    // This separates two kinds of NaN: an asset that is absent is reported at the file's last
    // line, and one with an empty or bad budget at its own line.
    const bool listed =
        std::find(table.rowLabels.begin(), table.rowLabels.end(), names[i]) !=
        table.rowLabels.end();
    if (!listed)
      throw std::invalid_argument(
          table.file + ":" + std::to_string(table.lines.back()) +
          ": the file ends without a budget for asset " + names[i] +
          " (every asset needs one)");
    if (!(std::isfinite(b) && b > 0))
      throw std::invalid_argument(
          where(table, row_of(table, names[i])) + "the budget of " + names[i] +
          " must be a finite number above 0, not " + number(b));
  }
  return budgets;
}

Eigen::VectorXd read_market_weights(const std::string& path,
                                    const std::vector<std::string>& names) {
  const pf::Table table = pf::read_table(path, pf::RowLabels::names);
  Eigen::VectorXd weights = asset_values(table, "weight", names);
  // The rows are checked before the NaN values are replaced; afterwards an empty cell would look
  // like an unlisted asset and pass as 0.
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const double w = table.values(static_cast<Eigen::Index>(r), 0);
    if (!(std::isfinite(w) && w >= 0))
      throw std::invalid_argument(
          where(table, r) + "the weight of " + table.rowLabels[r] +
          " must be a finite number >= 0, not " + number(w));
  }
  // Where the mask is true the result takes 0, elsewhere the weight itself.
  weights = weights.array().isNaN().select(0.0, weights);
  // No weight is negative by now, so the sum fails this test only when each weight is 0, and the
  // division below is defined. Weights of 2 and 6 become 0.25 and 0.75.
  if (!(weights.sum() > 0))
    throw std::invalid_argument(table.file + ": the market weights sum to 0");
  return weights / weights.sum();
}

std::vector<pf::View> read_views(const std::string& path,
                                 const std::vector<std::string>& names) {
  const pf::Table table = pf::read_table(path, pf::RowLabels::names);
  const std::vector<std::string>& columns = table.columns;
  // The size is tested first, which makes the two lookups after it valid. Three columns are the
  // least that leave room for one ticker.
  if (columns.size() < 3 || columns[0] != "return" || columns[1] != "variance")
    throw std::invalid_argument(
        header_line(table) +
        "the header must be view,return,variance, then tickers");
  const auto position = positions(names);
  // Entry a is the input index of the file's column a + 2, so the tickers may come in another
  // order than the input's assets and need not cover them.
  std::vector<Eigen::Index> assets;
  for (std::size_t c = 2; c < columns.size(); ++c) {
    const auto found = position.find(columns[c]);
    if (found == position.end())
      throw std::invalid_argument(header_line(table) + "ticker " + columns[c] +
                                  " is not among the input's assets");
    assets.push_back(found->second);
  }
  std::vector<pf::View> views;
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    const auto row = static_cast<Eigen::Index>(r);
    pf::View view{
        table.rowLabels[r],
        Eigen::VectorXd::Zero(static_cast<Eigen::Index>(names.size())),
        table.values(row, 0), table.values(row, 1)};
    if (std::isnan(view.expectedReturn))
      throw std::invalid_argument(where(table, r) + "view " + view.name +
                                  " needs a return");
    // A NaN variance passes and stays NaN in the view, as the mark of a cell left empty; only a
    // number that is 0 or below is refused.
    if (!std::isnan(view.variance) && !(view.variance > 0))
      throw std::invalid_argument(where(table, r) + "view " + view.name +
                                  ": the variance must be above 0, not " +
                                  number(view.variance) +
                                  " (leave it empty for tau * p'Sp)");
    for (std::size_t a = 0; a < assets.size(); ++a) {
      const double p = table.values(row, static_cast<Eigen::Index>(a + 2));
      // The weights are added, so two columns that led to the same asset would combine: 0.5 and
      // 0.25 give 0.75. An empty cell adds nothing.
      if (!std::isnan(p)) view.portfolio(assets[a]) += p;
    }
    // The test is on the finished portfolio, so it also catches a row whose entries cancel to 0.
    if ((view.portfolio.array() == 0).all())
      throw std::invalid_argument(where(table, r) + "view " + view.name +
                                  " holds no asset: its weights are all 0");
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace kelvra::cli
