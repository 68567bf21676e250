#include "portfolio/allocation/lot_relaxation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The count nearest the target within [low, high] (the lower of two ties:
// it spends less).
std::int64_t nearest(const LotAsset& a, std::int64_t low, std::int64_t high) {
  const auto below =
      static_cast<std::int64_t>(std::floor(a.target / a.lotCost));
  const std::int64_t down = std::clamp(below, low, high);
  const std::int64_t up = std::clamp(below + 1, low, high);
  return a.distance(up) < a.distance(down) ? up : down;
}

struct Switch {
  double multiplier;  // λ at which the asset drops one lot
  std::size_t asset;
};

}  // namespace

Relaxation relax(const std::vector<LotAsset>& assets, const LotBox& box,
                 double capital) {
  const std::size_t n = assets.size();
  Relaxation r{kInfinity, false, std::vector<std::int64_t>(n), 0, 0};
  double least = 0, spent = 0, distance = 0;
  std::vector<Switch> switches;
  for (std::size_t i = 0; i < n; ++i) {
    const LotAsset& a = assets[i];
    least += static_cast<double>(box.low[i]) * a.lotCost;
    const std::int64_t k = nearest(a, box.low[i], box.high[i]);
    r.lots[i] = k;
    spent += static_cast<double>(k) * a.lotCost;
    distance += a.distance(k);
    // Above its target, one lot less costs (d(k − 1) − d(k))/q per unit of
    // money saved, less than 1; at or below it, exactly 1.
    if (k > box.low[i] && static_cast<double>(k) * a.lotCost > a.target)
      switches.push_back({(a.distance(k - 1) - a.distance(k)) / a.lotCost, i});
  }
  if (least > capital) return r;
  if (spent <= capital) {
    r.bound = distance;
    r.solved = true;
    return r;
  }
  std::sort(switches.begin(), switches.end(),
            [](const Switch& a, const Switch& b) {
              return a.multiplier < b.multiplier;
            });
  for (const Switch& s : switches) {
    const LotAsset& a = assets[s.asset];
    // L(λ) = D + λ(S − C) is continuous through the switch.
    const double saved = a.lotCost;
    if (spent - saved <= capital) {
      r.bound = distance + s.multiplier * (spent - capital);
      r.branch = s.asset;
      r.split = r.lots[s.asset];
      --r.lots[s.asset];
      return r;
    }
    distance += a.distance(r.lots[s.asset] - 1) - a.distance(r.lots[s.asset]);
    spent -= saved;
    --r.lots[s.asset];
  }
  // Still over the capital at λ = 1: Σ min_k (|v − kq| + kq) − C, where
  // |v − kq| + kq is v for any count at or below the target.
  double atOne = -capital;
  double largest = -1;
  for (std::size_t i = 0; i < n; ++i) {
    const LotAsset& a = assets[i];
    const double lowValue = static_cast<double>(box.low[i]) * a.lotCost;
    atOne += lowValue <= a.target ? a.target : 2 * lowValue - a.target;
    // The branch takes the dearest lot that can still be given up.
    if (r.lots[i] > box.low[i] && a.lotCost > largest) {
      largest = a.lotCost;
      r.branch = i;
      r.split = r.lots[i];
    }
  }
  r.bound = atOne;
  return r;
}

}  // namespace kelvra::portfolio::detail
