// At most K names and a minimum position P on a problem in factor form: the
// objective's factor program lifted to a dense one in n + k variables
// (lifted_factor_program.hpp; homogenised in κ for max Sharpe), searched by
// the integer search, and the best support's portfolio measured by the
// factor path's KKT measure (factor_measures.hpp) on that support. A target
// volatility's or a tracking-error cap is kept by every node on the lifted
// variables (lifted_risk_cap), and the answer measured against the program
// penalised at the cap's multiplier found, the cap checked apart.
#ifndef KELVRA_PORTFOLIO_FACTOR_SELECTION_HPP
#define KELVRA_PORTFOLIO_FACTOR_SELECTION_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>

#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// Whether the search takes the objective on a factor model: utility,
// min_variance, target_return, min_tracking_error, max_sharpe and
// target_volatility (its cap, as a tracking-error cap, kept by every node).
bool factor_selection_takes(Objective::Kind kind);

// The variables of the lifted program the search runs on.
Eigen::Index factor_selection_variables(const PortfolioProblem& problem);

// The search's Result for a problem in factor form with K or P, whose
// objective factor_selection_takes; as search_selection's, with the
// portfolio optimal only when the factor path's measures say so on its
// support.
Result solve_factor_selection(const SolveContext& context);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FACTOR_SELECTION_HPP
