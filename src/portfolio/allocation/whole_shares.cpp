/*
 * Spends a capital on whole lots so that the summed distance between each asset's target value and
 * the value bought is as small as possible. The order is checked and turned into targets and lot
 * costs, then a depth-first branch and bound runs over boxes of lot counts kept on a stack. At
 * each node relax() gives a lower bound, and either the box's optimum or lots that repaired()
 * turns into a candidate. The best candidate so far prunes every box whose bound cannot beat it.
 * When a limit stops the search, the boxes still open determine how far from optimal the answer
 * may be.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <kelvra/portfolio/allocation/whole_shares.hpp>
#include <stdexcept>

#include "portfolio/allocation/lot_relaxation.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

using detail::LotAsset;
using detail::LotBox;

// Rounding that optimize --out leaves on a weight of 0.
constexpr double kZeroWeight = 1e-9;
// Two distances closer than this fraction of the capital are one: sums of
// n values of the capital's size round at about 1e-16 of it each.
constexpr double kSameDistance = 1e-11;
// Lot counts stay exact integers in a double below this.
constexpr double kMostLots = 1e15;
// The clock is read once in this many nodes.
constexpr std::int64_t kClockEvery = 64;

[[noreturn]] void fail(const std::string& what) {
  throw std::invalid_argument("allocate_whole_shares: " + what);
}

// Throws std::invalid_argument at the first bad entry. The sizes come first because the loop
// indexes all four containers with the same i.
std::vector<LotAsset> checked_assets(const WholeShareOrder& order) {
  const std::size_t n = order.names.size();
  if (static_cast<std::size_t>(order.weights.size()) != n ||
      static_cast<std::size_t>(order.prices.size()) != n ||
      order.lots.size() != n)
    fail(std::to_string(n) + " names with " +
         std::to_string(order.weights.size()) + " weights, " +
         std::to_string(order.prices.size()) + " prices and " +
         std::to_string(order.lots.size()) + " lots");
  // Written as a negated conjunction so that a NaN fails it too.
  if (!(std::isfinite(order.capital) && order.capital > 0))
    fail("the capital is " + text::number_text(order.capital) +
         ", expected a finite value > 0");
  std::vector<LotAsset> assets;
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<Eigen::Index>(i);
    const std::string& name = order.names[i];
    const double w = order.weights[k], p = order.prices[k];
    if (!std::isfinite(w))
      fail("the weight of '" + name + "' is " + text::number_text(w));
    if (w < -kZeroWeight)
      fail("the weight of '" + name + "' is " + text::number_text(w) +
           ": whole shares are bought, not sold short");
    if (!(std::isfinite(p) && p > 0))
      fail("the price of '" + name + "' is " + text::number_text(p) +
           ", expected a finite value > 0");
    if (order.lots[i] < 1)
      fail("the lot of '" + name + "' is " + std::to_string(order.lots[i]) +
           ", expected a whole number >= 1");
    // A lot of 10 at a price of 2.5 costs 25, so a capital of 1000 buys 40. The limit on that
    // ratio also keeps the later casts to int64 in range.
    const double lotCost = static_cast<double>(order.lots[i]) * p;
    if (order.capital / lotCost > kMostLots)
      fail("the capital buys more than " + text::number_text(kMostLots) +
           " lots of '" + name + "': a count past exact integers");
    // Weights from -1e-9 to 1e-9 become a target of exactly 0, which gives the asset a root box of
    // [0, 0], so none of it is bought.
    assets.push_back({w <= kZeroWeight ? 0.0 : w * order.capital, lotCost});
  }
  return assets;
}

double spend_of(const std::vector<LotAsset>& assets,
                const std::vector<std::int64_t>& lots) {
  double spent = 0;
  for (std::size_t i = 0; i < assets.size(); ++i)
    spent += static_cast<double>(lots[i]) * assets[i].lotCost;
  return spent;
}

double distance_of(const std::vector<LotAsset>& assets,
                   const std::vector<std::int64_t>& lots) {
  double distance = 0;
  for (std::size_t i = 0; i < assets.size(); ++i)
    distance += assets[i].distance(lots[i]);
  return distance;
}

// Lots that fit, made from any lots within the root box: the dearest lots
// given up until they fit, then, while one fits the cash left, the lot that
// brings its asset nearest its target bought.
std::vector<std::int64_t> repaired(const std::vector<LotAsset>& assets,
                                   const LotBox& root,
                                   std::vector<std::int64_t> lots,
                                   double capital) {
  const std::size_t n = assets.size();
  double spent = spend_of(assets, lots);
  while (spent > capital) {
    std::size_t dearest = n;
    for (std::size_t i = 0; i < n; ++i)
      if (lots[i] > root.low[i] &&
          (dearest == n || assets[i].lotCost > assets[dearest].lotCost))
        dearest = i;
    // Nothing is left above the root's lower counts, so the lots are returned as they stand;
    // offer() checks the spend again.
    if (dearest == n) break;
    --lots[dearest];
    spent -= assets[dearest].lotCost;
  }
  for (;;) {
    std::size_t best = n;
    double gain = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (lots[i] >= root.high[i] || spent + assets[i].lotCost > capital)
        continue;
      // How much closer one more lot brings the asset. With a target of 270 and lots of 100, the
      // third lot cuts the distance from 70 to 30, a gain of 40; with a target of 250 it gains 0
      // and is not bought.
      const double g =
          assets[i].distance(lots[i]) - assets[i].distance(lots[i] + 1);
      if (g > gain) {
        gain = g;
        best = i;
      }
    }
    if (best == n) break;
    ++lots[best];
    spent += assets[best].lotCost;
  }
  return lots;
}

// A box waiting to be searched, with the bound of the box it was split from. That bound holds here
// too, since a part of a box cannot contain anything better than the whole.
struct Node {
  LotBox box;
  double parentBound;
};

}  // namespace

WholeShares allocate_whole_shares(const WholeShareOrder& order,
                                  const WholeShareLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<LotAsset> assets = checked_assets(order);
  const double capital = order.capital;
  const std::size_t n = assets.size();
  // No asset takes more lots than reach past its target or than the capital
  // buys.
  LotBox root{std::vector<std::int64_t>(n, 0), std::vector<std::int64_t>(n)};
  // A target of 250 with lots of 100 and a capital of 1000 gives min(3, 10) = 3.
  for (std::size_t i = 0; i < n; ++i)
    root.high[i] = static_cast<std::int64_t>(
        std::min(std::ceil(assets[i].target / assets[i].lotCost),
                 std::floor(capital / assets[i].lotCost)));

  // Buying nothing always fits the capital, so there is a valid answer even if the search stops
  // before its first node.
  std::vector<std::int64_t> best(n, 0);
  double bestDistance = distance_of(assets, best);
  const double same = kSameDistance * capital;
  // Sums the spend afresh rather than relying on the running total in repaired(), which gathers
  // rounding with every lot added or removed.
  const auto offer = [&](const std::vector<std::int64_t>& lots) {
    const double d = distance_of(assets, lots);
    if (d < bestDistance && spend_of(assets, lots) <= capital) {
      bestDistance = d;
      best = lots;
    }
  };

  WholeShares answer;
  answer.status = Status::optimal;
  std::vector<Node> open{{root, -std::numeric_limits<double>::infinity()}};
  const auto elapsed = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start)
        .count();
  };
  while (!open.empty()) {
    // A node limit of 0 or less means no limit.
    if (limits.nodes > 0 && answer.nodes >= limits.nodes) {
      answer.status = Status::node_limit;
      break;
    }
    if (answer.nodes % kClockEvery == 0 && elapsed() > limits.seconds) {
      answer.status = Status::time_limit;
      break;
    }
    Node node = std::move(open.back());
    open.pop_back();
    // The incumbent may have improved since this box was pushed. Boxes dropped here do not count
    // as nodes.
    if (node.parentBound >= bestDistance - same) continue;
    ++answer.nodes;
    const detail::Relaxation r = detail::relax(assets, node.box, capital);
    // Also drops a box in which nothing fits, whose bound is +infinity.
    if (r.bound >= bestDistance - same) continue;
    if (r.solved) {
      offer(r.lots);
      continue;
    }
    // Repairs within the root box, not the node's: a candidate only has to fit the capital, and
    // the wider box leaves more lots to choose from.
    offer(repaired(assets, root, r.lots, capital));
    // Tested again because the offer may just have lowered bestDistance.
    if (r.bound >= bestDistance - same) continue;
    // Down (k ≤ split − 1) on top: the relaxation's own side, the one the
    // incumbent came from.
    Node up{node.box, r.bound};
    // The split lies above the box's low and at most at its high, so both halves are non-empty and
    // smaller, and no count is lost: [0, 3] split at 2 gives [2, 3] and [0, 1].
    up.box.low[r.branch] = r.split;
    open.push_back(std::move(up));
    node.box.high[r.branch] = r.split - 1;
    node.parentBound = r.bound;
    open.push_back(std::move(node));
  }
  // With no box left open the bound equals the distance and the gap is 0. Otherwise the lowest
  // bound among the open boxes counts, as a better allocation could still lie there.
  answer.bound = bestDistance;
  for (const Node& node : open)
    answer.bound = std::min(answer.bound, node.parentBound);
  // Lifts the root's -infinity, still on the stack if the search stopped before its first node, to
  // 0, which no distance can go below.
  answer.bound = std::max(answer.bound, 0.0);
  answer.shares.resize(n);
  answer.values.resize(static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < n; ++i) {
    // Converts lots back to shares: 4 lots of 10 are 40 shares.
    answer.shares[i] = best[i] * order.lots[i];
    answer.values[static_cast<Eigen::Index>(i)] =
        static_cast<double>(answer.shares[i]) *
        order.prices[static_cast<Eigen::Index>(i)];
  }
  answer.spent = answer.values.sum();
  answer.leftover = capital - answer.spent;
  answer.distance = bestDistance;
  // A distance of 50 with a bound of 40 gives a gap of 0.2; a distance of 0 is already optimal and
  // would divide by zero.
  answer.gap =
      bestDistance > 0 ? (bestDistance - answer.bound) / bestDistance : 0.0;
  answer.seconds = elapsed();
  return answer;
}

}  // namespace kelvra::portfolio
