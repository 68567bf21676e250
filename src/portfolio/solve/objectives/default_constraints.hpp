// What the objectives that take no constraint (risk parity, HRP) share:
// the refusal of any other than the defaults, by one message, and the
// figures of their checked allocation.
#ifndef KELVRA_PORTFOLIO_DEFAULT_CONSTRAINTS_HPP
#define KELVRA_PORTFOLIO_DEFAULT_CONSTRAINTS_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <optional>
#include <string>

namespace kelvra::portfolio::detail {

// Why `objective` refuses the problem, for `why`: the first constraint set
// beyond bounds 0 ≤ xᵢ (with upper bounds of 1 or more, which bind nothing)
// and budget 1, or an asset of zero variance; nothing when there is none.
std::optional<std::string> beyond_default_constraints(
    const PortfolioProblem& problem, const std::string& objective,
    const std::string& why);

// `result` made optimal with the allocation x (checked by the caller): its
// weights, f = xᵀΣx, the expected return, volatility and Sharpe ratio.
Result checked_allocation(Result result, const PortfolioProblem& problem,
                          const Eigen::VectorXd& x, double riskFree);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_DEFAULT_CONSTRAINTS_HPP
