// The one-dimensional search shared by the caps that solvers taking linear
// rows only cannot hold directly (target volatility, a tracking-error cap):
// a multiplier η ≥ 0 whose penalised answers' excess over the cap falls as
// η grows, found by bracketing in log η and regula falsi.
#ifndef KELVRA_PORTFOLIO_MULTIPLIER_SEARCH_HPP
#define KELVRA_PORTFOLIO_MULTIPLIER_SEARCH_HPP

#include <functional>

#include "portfolio/solve/attempt.hpp"

namespace kelvra::portfolio::detail {

// The answer at one multiplier and its excess (measure − cap).
struct MultiplierPoint {
  double logEta;
  double excess;
  BackendResult answer;
};

// How a search ended, and its last bracket [low, high] (excess falling from
// low to high). `low` holds the answer that ended it where one did.
struct MultiplierSearch {
  enum class Ending {
    at_point,          // low: an answer within accuracy, or a failed solve
    below_everywhere,  // low: the least η tried, its excess still < 0
    above_everywhere,  // high: the greatest η tried, its excess still > 0
    bracket_closed,    // the bracket narrower than its answers can resolve
    steps_ran_out,
  };
  Ending ending;
  MultiplierPoint low;
  MultiplierPoint high;
};

// Brackets the root of `at`'s excess from log η = startLogEta by steps of
// ×4 each way, then narrows it; a point whose |excess| ≤ accuracy, or whose
// answer is not optimal or excess not finite, ends the search at it.
MultiplierSearch search_multiplier(
    const std::function<MultiplierPoint(double)>& at, double startLogEta,
    double accuracy);

// The mix θ·low + (1 − θ)·high of the two answers (over the first n
// variables' measure m(x − offset) = (x − offset)ᵀΣ(x − offset)) at which
// √m equals cap: feasible where both are, as every row and bound is linear.
// low's measure must exceed cap², high's fall short of it.
BackendResult mix_to_cap(const PortfolioProblem& problem,
                         const BackendResult& low, const BackendResult& high,
                         const Eigen::VectorXd& offset, double cap);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_MULTIPLIER_SEARCH_HPP
