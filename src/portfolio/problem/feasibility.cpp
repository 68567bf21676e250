#include "portfolio/problem/feasibility.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "portfolio/problem/formulation.hpp"
#include "portfolio/problem/lp_module.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string range(double lo, double hi) {
  return "[" + text::number_text(lo) + ", " + text::number_text(hi) + "]";
}

// Clp refuses finite bounds from kNoLimit up in magnitude; such bounds bind
// no portfolio, so they go in as infinite.
double lp_bound(double b) {
  return std::abs(b) >= kNoLimit ? std::copysign(kInfinity, b) : b;
}

std::vector<double> lp_bounds(const Eigen::VectorXd& bounds) {
  std::vector<double> values;
  for (Eigen::Index i = 0; i < bounds.size(); ++i)
    values.push_back(lp_bound(bounds[i]));
  return values;
}

// minimise costᵀv over the program's rows and bounds (its Q is ignored).
LpAnswer lp_minimum(const qp::QuadraticProgram& program,
                    const Eigen::VectorXd& cost) {
  const Eigen::Index n = program.variableCount();
  LinearProgram lp;
  std::vector<double>& rows = lp.rows;
  rows.reserve(static_cast<std::size_t>(program.rowCount() * (n + 2)));
  for (Eigen::Index r = 0; r < program.rowCount(); ++r) {
    for (Eigen::Index j = 0; j < n; ++j) rows.push_back(program.A(r, j));
    rows.push_back(lp_bound(program.rowLower[r]));
    rows.push_back(lp_bound(program.rowUpper[r]));
  }
  lp.lower = lp_bounds(program.lower);
  lp.upper = lp_bounds(program.upper);
  lp.cost.assign(cost.data(), cost.data() + n);
  const LpAnswer answer = lp_minimum_in_module(lp);
  if (answer.outcome == LpOutcome::optimal) return answer;
  if (answer.outcome == LpOutcome::infeasible)
    return {LpOutcome::infeasible, kNaN};
  if (answer.outcome == LpOutcome::unbounded)
    return {LpOutcome::unbounded, -kInfinity};
  return {LpOutcome::failed, kNaN};
}

qp::QuadraticProgram linear_program(const PortfolioProblem& problem) {
  const Eigen::Index n = problem.size();
  return constrained_program(problem, Eigen::MatrixXd::Zero(n, n),
                             Eigen::VectorXd::Zero(n));
}

std::optional<std::string> crossed_bounds(const PortfolioProblem& problem) {
  for (Eigen::Index i = 0; i < problem.size(); ++i)
    if (problem.lower()[i] > problem.upper()[i] ||
        problem.lower()[i] == kInfinity || problem.upper()[i] == -kInfinity)
      return "asset '" + problem.names()[static_cast<std::size_t>(i)] +
             "': lower bound " + text::number_text(problem.lower()[i]) +
             " is above its upper bound " +
             text::number_text(problem.upper()[i]);
  return std::nullopt;
}

std::optional<std::string> budget_out_of_reach(
    const PortfolioProblem& problem) {
  const double lo = problem.lower().sum();
  const double hi = problem.upper().sum();
  if (problem.budget() >= lo && problem.budget() <= hi) return std::nullopt;
  return "the budget " + text::number_text(problem.budget()) +
         " lies outside the range " + range(lo, hi) +
         " that the bounds allow for the total weight";
}

// The range of group g's total under the bounds and the budget alone:
// [max(Σ_g l, b − Σ_rest u), min(Σ_g u, b − Σ_rest l)], from the effective
// bounds (a sum of the user's 1e308s would overflow).
std::optional<std::string> group_out_of_reach(const PortfolioProblem& problem,
                                              const Limits& limits,
                                              std::size_t g) {
  const Group& group = problem.groups()[g];
  if (group.lower > group.upper)
    return "group '" + group.name + "': lower limit " +
           text::number_text(group.lower) + " is above its upper limit " +
           text::number_text(group.upper);
  const auto [lo, hi] = detail::group_reach(problem, g, limits);
  if (group.lower <= hi && group.upper >= lo) return std::nullopt;
  return "group '" + group.name + "' must hold a total weight in " +
         range(group.lower, group.upper) +
         ", but the bounds and budget allow only " + range(lo, hi);
}

// Groups that share no asset (a sector partition) can all hold exactly when
// the budget lies between the least and the most that the groups, each
// within its reachable range, and the ungrouped assets can sum to: the
// sums move independently. This decides the common case without a linear
// program, which costs as much as an active-set solve of 30 assets. False
// when the groups overlap (the linear program decides) or cannot hold.
bool disjoint_groups_fit(const PortfolioProblem& problem,
                         const Limits& limits) {
  std::vector<bool> grouped(static_cast<std::size_t>(problem.size()), false);
  double least = 0, most = 0;
  for (std::size_t g = 0; g < problem.groups().size(); ++g) {
    double lo = 0, hi = 0;
    for (Eigen::Index i : problem.groupMembers()[g]) {
      if (grouped[static_cast<std::size_t>(i)]) return false;
      grouped[static_cast<std::size_t>(i)] = true;
      lo += limits.lower[i];
      hi += limits.upper[i];
    }
    least += std::max(lo, limits.groupLower[g]);
    most += std::min(hi, limits.groupUpper[g]);
  }
  for (Eigen::Index i = 0; i < problem.size(); ++i)
    if (!grouped[static_cast<std::size_t>(i)]) {
      least += limits.lower[i];
      most += limits.upper[i];
    }
  return least <= problem.budget() && problem.budget() <= most;
}

}  // namespace

std::optional<std::string> constraint_infeasibility(
    const PortfolioProblem& problem) {
  if (auto reason = crossed_bounds(problem)) return reason;
  if (auto reason = budget_out_of_reach(problem)) return reason;
  // With the budget within reach, the effective bounds are the user's
  // feasible set in finite terms.
  const Limits limits = effective_limits(problem);
  for (std::size_t g = 0; g < problem.groups().size(); ++g)
    if (auto reason = group_out_of_reach(problem, limits, g)) return reason;
  if (limits.hasTurnover()) {
    // Without the limit, the least turnover the rest allows says how far
    // the limit misses.
    qp::QuadraticProgram program = linear_program(problem);
    program.rowUpper[program.rowCount() - 1] = kInfinity;  // Σt ≤ τ
    Eigen::VectorXd cost = Eigen::VectorXd::Zero(program.variableCount());
    cost.tail(problem.size()).setOnes();
    const LpAnswer least = lp_minimum(program, cost);
    if (least.outcome == LpOutcome::infeasible)
      return std::string(
          "the groups cannot all hold together with the bounds and budget "
          "(no portfolio meets them all, though each group alone can)");
    if (least.outcome == LpOutcome::optimal &&
        least.value > problem.turnoverLimit())
      return "the turnover limit " +
             text::number_text(problem.turnoverLimit()) +
             " is below the least turnover " + text::number_text(least.value) +
             " that the other constraints allow";
  }
  if (!limits.hasTurnover() && disjoint_groups_fit(problem, limits))
    return std::nullopt;
  const qp::QuadraticProgram program = linear_program(problem);
  const LpAnswer any =
      lp_minimum(program, Eigen::VectorXd::Zero(program.variableCount()));
  if (any.outcome == LpOutcome::infeasible)
    return std::string(
        "the bounds, budget, groups and turnover limit cannot all hold "
        "together (no portfolio meets them all, though each group alone "
        "can)");
  return std::nullopt;
}

LinearRange linear_range(const PortfolioProblem& problem,
                         const Eigen::VectorXd& a) {
  const qp::QuadraticProgram program = linear_program(problem);
  Eigen::VectorXd cost = Eigen::VectorXd::Zero(program.variableCount());
  cost.head(problem.size()) = a;
  const auto bound = [](const LpAnswer& answer, double sign) {
    switch (answer.outcome) {
      case LpOutcome::optimal:
        return sign * answer.value;
      case LpOutcome::unbounded:
        return sign * -kInfinity;
      default:
        return kNaN;
    }
  };
  return {bound(lp_minimum(program, cost), 1.0),
          bound(lp_minimum(program, -cost), -1.0)};
}

}  // namespace kelvra::portfolio::detail
