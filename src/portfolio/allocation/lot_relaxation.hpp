// The relaxation of whole shares at one node of the search: lots kᵢ in a
// box, the budget Σkᵢqᵢ ≤ C moved into the objective with its multiplier.
#ifndef KELVRA_PORTFOLIO_LOT_RELAXATION_HPP
#define KELVRA_PORTFOLIO_LOT_RELAXATION_HPP

#include <cstdint>
#include <vector>

namespace kelvra::portfolio::detail {

// One asset in lots: the value it should hold, v = wC ≥ 0, and what one lot
// costs, q = lot·price > 0. Its distance at k lots is |v − kq|.
struct LotAsset {
  double target;
  double lotCost;

  double distance(std::int64_t lots) const {
    const double d = target - static_cast<double>(lots) * lotCost;
    return d < 0 ? -d : d;
  }
};

// The lots each asset may take at a node, [low, high].
struct LotBox {
  std::vector<std::int64_t> low;
  std::vector<std::int64_t> high;
};

// max over λ ≥ 0 of Σᵢ min_{k∈box} (|vᵢ − kqᵢ| + λqᵢk) − λC: a lower bound
// on the distance of every allocation in the box that fits the capital.
// For λ < 1 each asset sits at its nearest lot count or one below it, so
// the maximiser is found by sorting the switches; past λ = 1 every asset
// falls to its lowest count.
struct Relaxation {
  double bound;  // +infinity when no allocation in the box fits
  // The relaxation's lots fit the capital: they are the box's optimum.
  bool solved;
  // The lots at the maximiser (just past it, so that they fit, when the
  // multiplier is below 1; over the capital when it is 1).
  std::vector<std::int64_t> lots;
  // The asset to branch on and the split: k ≤ split − 1 or k ≥ split.
  std::size_t branch;
  std::int64_t split;
};
Relaxation relax(const std::vector<LotAsset>& assets, const LotBox& box,
                 double capital);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_LOT_RELAXATION_HPP
