// Whether a problem's constraints can hold, and the range of a linear
// function over them, decided by linear programs before any solver runs.
#ifndef KELVRA_PORTFOLIO_FEASIBILITY_HPP
#define KELVRA_PORTFOLIO_FEASIBILITY_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/problem.hpp>
#include <optional>
#include <string>

namespace kelvra::portfolio::detail {

// Why the bounds, budget, groups and turnover limit cannot all hold, with the
// range that is achievable; nothing when they can.
std::optional<std::string> constraint_infeasibility(
    const PortfolioProblem& problem);

// The least and greatest aᵀx over the problem's constraints (a: n values),
// ±infinity where unbounded, NaN when the linear program fails. The
// constraints must be feasible.
struct LinearRange {
  double lowest;
  double highest;
};
LinearRange linear_range(const PortfolioProblem& problem,
                         const Eigen::VectorXd& a);

// The greatest aᵀx − C·Σ|x − x⁰| over the problem's constraints (aᵀx
// itself without costs): the top of a net return. +infinity where
// unbounded, NaN when the linear program fails; the constraints must be
// feasible.
double highest_net(const PortfolioProblem& problem, const Eigen::VectorXd& a);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FEASIBILITY_HPP
