// Weights turned into whole shares for a capital: the share counts, each a
// multiple of its lot, that cost at most the capital and come nearest the
// weights in currency, found by a branch and bound that proves its answer.
#ifndef KELVRA_PORTFOLIO_WHOLE_SHARES_HPP
#define KELVRA_PORTFOLIO_WHOLE_SHARES_HPP

#include <Eigen/Dense>
#include <cstdint>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/solve/status.hpp>
#include <limits>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// What is bought, per asset, and what it is worth.
struct WholeShareOrder {
  std::vector<std::string> names;
  Eigen::VectorXd weights;  // w, as given (a weight within 1e-9 of 0 as 0)
  Eigen::VectorXd prices;   // p > 0
  std::vector<std::int64_t> lots;  // shares per lot, ≥ 1
  double capital = 0;              // C > 0
};

// When the search stops short of a proof: after `seconds` of wall time or
// `nodes` nodes (infinity and 0 for none).
struct WholeShareLimits {
  double seconds = std::numeric_limits<double>::infinity();
  std::int64_t nodes = 0;
};

// The answer: share counts sᵢ (multiples of the lots, Σsᵢpᵢ ≤ C), the
// distance Σ|wᵢC − sᵢpᵢ|, and the proof. status is optimal when the search
// closed every node: no allocation comes nearer by more than 1e-11·C (the
// rounding of sums of values), and bound is the distance. time_limit or
// node_limit: a limit stopped the search with the best allocation found,
// bound the least of the open nodes' bounds, gap (distance − bound) /
// distance.
struct WholeShares {
  Status status = Status::numerical_failure;
  std::vector<std::int64_t> shares;
  Eigen::VectorXd values;  // sᵢpᵢ
  double spent = 0;        // Σsᵢpᵢ
  double leftover = 0;     // C − spent
  double distance = 0;     // Σ|wᵢC − sᵢpᵢ|
  double bound = 0;        // no allocation comes nearer than this
  double gap = 0;          // (distance − bound) / distance, 0 when equal
  std::int64_t nodes = 0;
  double seconds = 0;
};

// Whole shares nearest the weights in L1 distance of currency, exactly
// (branch and bound on the Lagrangian relaxation of the budget). Throws
// std::invalid_argument, naming the asset, for a weight below −1e-9, a
// weight or price that is not finite, a price ≤ 0, a lot < 1, sizes that
// differ, a capital that is not finite and > 0, or one that buys more than
// 1e15 lots of an asset.
KELVRA_PORTFOLIO_EXPORT WholeShares allocate_whole_shares(
    const WholeShareOrder& order, const WholeShareLimits& limits = {});

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_WHOLE_SHARES_HPP
