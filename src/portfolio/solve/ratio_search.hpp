// The greatest ratio (aᵀx − C·Σ|x − x⁰|) / √(xᵀ(Σ + γI)x) (the Sharpe
// ratio, a = μ − r_f; the diversification ratio, a = √diag Σ) where the
// homogenised program cannot hold the problem: on a factor model, whose
// homogenised program would need a per-asset row for every bound, and under
// a tracking-error cap, which is not convex in it. A search over the risk
// aversion λ of the utility program ½λxᵀ(Σ + γI)x − aᵀx + C·Σ|x − x⁰|
// instead: at the best ratio the two problems' conditions coincide when
// λ = (aᵀx − C·Σ|x − x⁰|) / xᵀ(Σ + γI)x (a shift of a along the budget
// going into the budget's multiplier). Every other constraint, the cap's
// included, keeps its multiplier up to the factor √(xᵀ(Σ + γI)x). The
// numerator net of costs is still concave, so the utility program's
// conditions at that λ are those of maximising numerator − ratio·√risk,
// whose maximum 0 proves the ratio the greatest.
#ifndef KELVRA_PORTFOLIO_RATIO_SEARCH_HPP
#define KELVRA_PORTFOLIO_RATIO_SEARCH_HPP

#include <Eigen/Dense>
#include <functional>
#include <kelvra/portfolio/solve/result.hpp>

#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// The utility program's answer at λ, solved by whichever path the problem
// takes.
using RatioUtilityAt = std::function<BackendResult(double lambda)>;

// The search's answer and the λ it was found at.
struct RatioFound {
  BackendResult answer;
  double lambda;
};

// The λ at which the utility answer's ratio term balances its risk term,
// each step one call of utilityAt; a search that does not settle says so in
// the answer's status. The numerator a must have a positive value within
// reach.
RatioFound search_ratio(const PortfolioProblem& problem,
                        const Eigen::VectorXd& numerator,
                        const RatioUtilityAt& utilityAt);

// Solves the context's ratio objective for the numerator a on its
// factor-model problem, or under its tracking-error cap on either form,
// and measures the answer against the utility program at the λ found
// (with the cap). The problem must have a factor model or a cap, and a
// positive aᵀx within reach.
Result search_ratio_objective(const SolveContext& context,
                              const Eigen::VectorXd& numerator);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_RATIO_SEARCH_HPP
