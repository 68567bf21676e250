// kelvra allocate --weights FILE --capital C (--prices FILE | --latest FILE)
// [--lots FILE] [flags]: the weights as whole shares of the capital, the
// nearest in currency, as a table, CSV or JSON.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <kelvra/portfolio/allocation/whole_shares.hpp>
#include <kelvra/portfolio/market_data/csv_field.hpp>
#include <kelvra/portfolio/market_data/table.hpp>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "errors.hpp"
#include "output_files.hpp"

namespace kelvra::cli {
namespace {

namespace pf = kelvra::portfolio;

// Rounding that optimize --out leaves on a weight of 0.
constexpr double kZeroWeight = 1e-9;
// The most search nodes --node-limit takes: a billion runs for hours.
constexpr int kMostNodes = 1000000000;

// Seventeen significant digits let a double survive the trip to text and back unchanged, at the
// price of looks: 0.1 comes out as 0.10000000000000001. The longest such text, with sign, point
// and exponent, fits the 32 bytes.
std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// "FILE:LINE" of a row of a table read with named rows.
std::string where(const pf::Table& table, std::size_t row) {
  return table.file + ":" + std::to_string(table.lines[row]);
}

// CSV asset,COLUMN: each asset once, each value a number.
std::map<std::string, std::pair<double, std::size_t>> read_column(
    const std::string& path, const std::string& column) {
  const pf::Table table = pf::read_table(path, pf::RowLabels::names);
  if (table.columns != std::vector<std::string>{column})
    throw std::invalid_argument(path + ": the header must be asset," + column);
  // The row index travels with the number because the map sorts by name and would otherwise lose
  // the file's order, which order_of restores from it.
  std::map<std::string, std::pair<double, std::size_t>> values;
  for (std::size_t r = 0; r < table.rowLabels.size(); ++r) {
    // Column 0 is the one value column, which the header check above has settled.
    const double value = table.values(static_cast<Eigen::Index>(r), 0);
    if (!std::isfinite(value))
      throw std::invalid_argument(where(table, r) + ": asset " +
                                  table.rowLabels[r] + " needs a number");
    // emplace leaves the map as it was when the key is already there and reports false, so the
    // second listing of an asset is the one named in the error.
    if (!values.emplace(table.rowLabels[r], std::make_pair(value, r)).second)
      throw std::invalid_argument(where(table, r) + ": asset " +
                                  table.rowLabels[r] + " is listed twice");
  }
  return values;
}

// Each asset's price: the latest row of --prices, or --latest.
std::map<std::string, double> read_prices(const ParsedFlags& flags) {
  // The two tests are equal when both flags are given and when neither is, so this one comparison
  // refuses both cases.
  if (flags.has("prices") == flags.has("latest"))
    throw UsageError("give one of --prices FILE and --latest FILE");
  std::map<std::string, double> prices;
  if (flags.has("latest")) {
    for (const auto& [asset, value] :
         read_column(flags.text("latest"), "price"))
      prices[asset] = value.first;
    return prices;
  }
  const pf::Table table = pf::read_table(flags.text("prices"));
  // Without this check an empty table would make the last row -1 below.
  if (table.values.rows() == 0)
    throw std::invalid_argument(flags.text("prices") + ": no prices");
  const Eigen::Index last = table.values.rows() - 1;
  // The prices go in unchecked, NaN or negative ones too: a bad price matters only for an asset
  // that is held, and order_of is where the weights are known.
  for (std::size_t c = 0; c < table.columns.size(); ++c)
    prices[table.columns[c]] = table.values(last, static_cast<Eigen::Index>(c));
  return prices;
}

// The order of the flags: every asset of --weights that has a price or a
// weight, its price and lot checked with the file and line they came from.
pf::WholeShareOrder order_of(const ParsedFlags& flags) {
  // Both flags are tested before any file is opened, so a usage mistake shows up ahead of a fault
  // in the data.
  for (const char* required : {"weights", "capital"})
    if (!flags.has(required))
      throw UsageError(std::string("--") + required + " is required");
  const std::string weightsPath = flags.text("weights");
  // In the file's order, as optimize --out wrote them.
  const auto byName = read_column(weightsPath, "weight");
  std::vector<std::pair<std::string, std::pair<double, std::size_t>>> weights(
      byName.begin(), byName.end());
  // Row indexes are distinct, so the order is fully determined and the sort need not be stable.
  std::sort(weights.begin(), weights.end(), [](const auto& a, const auto& b) {
    return a.second.second < b.second.second;
  });
  const std::map<std::string, double> prices = read_prices(flags);
  std::map<std::string, std::pair<double, std::size_t>> lots;
  if (flags.has("lots")) lots = read_column(flags.text("lots"), "lot");
  // A lot for an asset that the weights don't list stops the run instead of being ignored, which
  // catches a misspelt name. An asset without a lot is fine and gets 1 below.
  for (const auto& [asset, lot] : lots) {
    if (byName.count(asset) == 0)
      throw std::invalid_argument(flags.text("lots") + ": asset " + asset +
                                  " is not among the weights' assets");
    // Up to 1e15 a double holds each whole number exactly, so the cast to a 64-bit integer further
    // down neither rounds nor overflows.
    if (!(lot.first >= 1 && std::floor(lot.first) == lot.first &&
          lot.first <= 1e15))
      throw std::invalid_argument(flags.text("lots") + ": the lot of " + asset +
                                  " is " + exact(lot.first) +
                                  ", expected a whole number >= 1");
  }
  // read_prices has already made sure that exactly one of the two flags is there, so the fallback
  // to "latest" holds.
  const std::string priceSource =
      flags.text(flags.has("prices") ? "prices" : "latest");
  pf::WholeShareOrder order;
  order.capital = flags.number("capital");
  std::vector<double> w, p;
  for (const auto& [asset, weight] : weights) {
    const std::string at = weightsPath + ": asset " + asset;
    // Weights fall into three groups around kZeroWeight: below -1e-9 is a short position and an
    // error, within 1e-9 of 0 counts as not held, and above it is held. A weight of -3e-10
    // therefore passes and enters the order as 0.
    if (weight.first < -kZeroWeight)
      throw std::invalid_argument(at + " has the weight " +
                                  exact(weight.first) +
                                  ": whole shares are bought, not sold short");
    const auto price = prices.find(asset);
    const bool held = weight.first > kZeroWeight;
    // The end test must come first, since the others read through the iterator. Writing !(price >
    // 0) makes NaN fail along with 0 and negative prices.
    if (price == prices.end() || !(price->second > 0) ||
        !std::isfinite(price->second)) {
      // An asset that is not held and has no usable price is left out, so the order can be shorter
      // than the weights file. For a held one the same gap is an error.
      if (!held) continue;
      throw std::invalid_argument(
          priceSource + ": " +
          (price == prices.end()
               ? "no price for " + asset
               : "the price of " + asset + " is " + exact(price->second)) +
          ", which --weights holds");
    }
    // names, w, p and lots grow together, one entry per accepted asset, and the skip above comes
    // before the first push. Index i means the same asset in all four; a new skip between these
    // pushes would shift them.
    order.names.push_back(asset);
    w.push_back(held ? weight.first : 0.0);
    p.push_back(price->second);
    const auto lot = lots.find(asset);
    order.lots.push_back(
        lot == lots.end() ? 1 : static_cast<std::int64_t>(lot->second.first));
  }
  // The Map only views w's buffer, which ends with this function, so the order has to hold its own
  // values. The weights are passed on as read, not scaled to sum 1.
  order.weights = Eigen::Map<Eigen::VectorXd>(
      w.data(), static_cast<Eigen::Index>(w.size()));
  order.prices = Eigen::Map<Eigen::VectorXd>(
      p.data(), static_cast<Eigen::Index>(p.size()));
  return order;
}

// A flag that is absent leaves the default of WholeShareLimits in place.
pf::WholeShareLimits limits_of(const ParsedFlags& flags) {
  pf::WholeShareLimits limits;
  if (flags.has("time-limit")) limits.seconds = flags.number("time-limit");
  if (flags.has("node-limit"))
    limits.nodes = flags.integer("node-limit", 1, kMostNodes);
  return limits;
}

// The weight column is the value over the whole capital, not over the sum spent, so the column
// falls short of 1 by the cash left over: with a capital of 1000, a holding worth 450 has the
// weight 0.45.
std::string allocation_csv(const pf::WholeShareOrder& o,
                           const pf::WholeShares& a) {
  std::string text = "asset,shares,price,value,weight\n";
  for (std::size_t i = 0; i < o.names.size(); ++i) {
    const auto k = static_cast<Eigen::Index>(i);
    text += pf::csv_field(o.names[i]) + ',' + std::to_string(a.shares[i]) +
            ',' + exact(o.prices[k]) + ',' + exact(a.values[k]) + ',' +
            exact(a.values[k] / o.capital) + '\n';
  }
  return text;
}

void print_json(const pf::WholeShareOrder& o, const pf::WholeShares& a) {
  // The ordered variant keeps the keys in the order written here; the plain json type would sort
  // them by name.
  nlohmann::ordered_json json{
      {"capital", o.capital},   {"leftover", a.leftover},
      {"distance", a.distance}, {"status", pf::status_name(a.status)},
      {"bound", a.bound},       {"gap", a.gap},
      {"nodes", a.nodes},       {"seconds", a.seconds}};
  // The reference points into json, so this key is added last: ordered_json keeps its members in a
  // vector, and a later insertion could move them and leave rows dangling.
  nlohmann::ordered_json& rows = json["allocation"] =
      nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < o.names.size(); ++i) {
    const auto k = static_cast<Eigen::Index>(i);
    rows.push_back({{"asset", o.names[i]},
                    {"shares", a.shares[i]},
                    {"price", o.prices[k]},
                    {"value", a.values[k]},
                    {"weight", a.values[k] / o.capital}});
  }
  // The -1 gives a single line without indentation, and false keeps non-ASCII names as they are.
  // With replace, a name that is not valid UTF-8 gets replacement characters, where the default
  // handler would throw.
  std::cout << json.dump(-1, ' ', false,
                         nlohmann::json::error_handler_t::replace)
            << '\n';
}

void print_table(const pf::WholeShareOrder& o, const pf::WholeShares& a) {
  // The first column starts from the longest label below the rows, so those lines align with the
  // table even when the asset names are short. A longest name of 12 bytes gives 14 with the gap of
  // 2; the count is in bytes, not characters.
  std::size_t width = std::string("distance").size();
  for (const std::string& n : o.names) width = std::max(width, n.size());
  width += 2;
  const auto w = static_cast<int>(width);
  std::cout << std::left << std::setw(w) << "asset" << std::setw(12) << "shares"
            << std::setw(14) << "price" << std::setw(16) << "value"
            << "weight\n";
  for (std::size_t i = 0; i < o.names.size(); ++i) {
    const auto k = static_cast<Eigen::Index>(i);
    char price[32], value[32], weight[32];
    std::snprintf(price, sizeof price, "%.6g", o.prices[k]);
    std::snprintf(value, sizeof value, "%.2f", a.values[k]);
    std::snprintf(weight, sizeof weight, "%.4f", a.values[k] / o.capital);
    // setw holds for the next item only and is repeated for each cell, while the std::left set for
    // the header stays in force on the stream.
    std::cout << std::setw(w) << o.names[i] << std::setw(12) << a.shares[i]
              << std::setw(14) << price << std::setw(16) << value << weight
              << '\n';
  }
  char leftover[32], distance[32];
  std::snprintf(leftover, sizeof leftover, "%.2f", a.leftover);
  std::snprintf(distance, sizeof distance, "%.2f", a.distance);
  std::cout << std::setw(w) << "leftover" << leftover << '\n'
            << std::setw(w) << "distance" << distance << '\n'
            << std::setw(w) << "status" << pf::status_name(a.status) << '\n';
}

}  // namespace

int run_allocate(const ParsedFlags& flags) {
  // The limits are parsed first because they need no file, so a bad limit is reported before the
  // weights and prices are read.
  const pf::WholeShareLimits limits = limits_of(flags);
  const pf::WholeShareOrder order = order_of(flags);
  const pf::WholeShares answer = pf::allocate_whole_shares(order, limits);
  // When nothing can be bought, --json still gets its object, but no --out file is written, and
  // the run ends in NoSolution with the smallest outlay that would have bought something.
  if (answer.spent == 0) {
    if (flags.has("json")) print_json(order, answer);
    // Only assets with a weight above 0 compete, and the unit is a lot: a price of 250 in lots of
    // 10 counts as 2500.
    double cheapest = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < order.prices.size(); ++i)
      if (order.weights[i] > 0)
        cheapest = std::min(
            cheapest,
            order.prices[i] *
                static_cast<double>(order.lots[static_cast<std::size_t>(i)]));
    throw NoSolution("the capital " + exact(order.capital) +
                     " buys no share of the weights' assets (the cheapest "
                     "lot held costs " +
                     exact(cheapest) + ")");
  }
  // The file and the printed result come before the status check, so an allocation from a search
  // that was cut short is still delivered; the exception then only reports how far it may be from
  // the bound.
  if (flags.has("out"))
    write_file_atomically(flags.text("out"), allocation_csv(order, answer));
  if (flags.has("json"))
    print_json(order, answer);
  else
    print_table(order, answer);
  if (answer.status != pf::Status::optimal)
    throw NoSolution(
        "the search stopped at its " +
        std::string(answer.status == pf::Status::time_limit ? "time limit"
                                                            : "node limit") +
        " after " + std::to_string(answer.nodes) +
        " nodes: the allocation is the best found, within " +
        exact(answer.gap) + " of the proven bound " + exact(answer.bound));
  return kExitOptimal;
}

}  // namespace kelvra::cli
