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
// The weights' feasibility tolerance of a solve's answer (result.hpp).
constexpr double kWeightTolerance = 1e-8;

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

// minimise costᵀv over the rows and bounds, handed over sparse.
LpAnswer lp_minimum(const LinearRows& program, const Eigen::VectorXd& cost) {
  const Rows& rows = program.rows;
  LinearProgram lp;
  for (std::size_t r = 0; r < rows.coefficients.size(); ++r) {
    for (const auto& [j, value] : rows.coefficients[r]) {
      lp.rows.push_back(r);
      lp.columns.push_back(static_cast<std::size_t>(j));
      lp.values.push_back(value);
    }
    lp.rowLower.push_back(lp_bound(rows.lower[r]));
    lp.rowUpper.push_back(lp_bound(rows.upper[r]));
  }
  lp.lower = lp_bounds(program.lower);
  lp.upper = lp_bounds(program.upper);
  lp.cost.assign(cost.data(), cost.data() + cost.size());
  const LpAnswer answer = lp_minimum_in_module(lp);
  if (answer.outcome == LpOutcome::optimal) return answer;
  if (answer.outcome == LpOutcome::infeasible)
    return {LpOutcome::infeasible, kNaN};
  if (answer.outcome == LpOutcome::unbounded)
    return {LpOutcome::unbounded, -kInfinity};
  return {LpOutcome::failed, kNaN};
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

// Without the leverage limit, the least gross exposure Σ|x| the rest allows
// says how far the limit misses.
std::optional<std::string> leverage_out_of_reach(
    const PortfolioProblem& problem, const Limits& limits) {
  if (!limits.hasLeverage()) return std::nullopt;
  const double limit = problem.maxLeverage();
  const Layout layout = layout_of(problem, limits);
  LinearRows program = linear_rows(problem);
  program.rows.upper[static_cast<std::size_t>(layout.leverageRow)] = kInfinity;
  Eigen::VectorXd cost = Eigen::VectorXd::Zero(program.lower.size());
  cost.segment(layout.gross, problem.size()).setOnes();
  const LpAnswer least = lp_minimum(program, cost);
  if (least.outcome != LpOutcome::optimal || least.value <= limit)
    return std::nullopt;
  return "the leverage limit " + text::number_text(limit) +
         " is below the least gross exposure sum |weight| = " +
         text::number_text(least.value) + " that the other constraints allow";
}

// The fewest names, taken by the largest upper bounds in `assets`, that can
// hold `total`; n + 1 when they cannot.
std::size_t names_to_hold(const std::vector<Eigen::Index>& assets,
                          const Limits& limits, double total) {
  std::vector<double> uppers;
  for (Eigen::Index i : assets) uppers.push_back(limits.upper[i]);
  std::sort(uppers.rbegin(), uppers.rend());
  double held = 0;
  for (std::size_t m = 0; m < uppers.size(); ++m) {
    held += uppers[m];
    if (held >= total - kWeightTolerance) return m + 1;
  }
  return uppers.size() + 1;
}

std::string names_text(long count) {
  return std::to_string(count) + (count == 1 ? " name" : " names");
}

// Why at most K names, each at least P in magnitude, cannot meet the bounds,
// budget and groups, by counting alone; nothing when the count allows them
// (the search decides the rest).
std::optional<std::string> selection_infeasibility(
    const PortfolioProblem& problem, const Limits& limits) {
  if (!problem.hasSelection()) return std::nullopt;
  const Eigen::Index n = problem.size();
  const double P = problem.minPosition();
  const double b = problem.budget();
  const long K = problem.hasMaxAssets() ? problem.maxAssets() : n;
  long forced = 0;
  bool anyHeld = false;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double l = limits.lower[i], u = limits.upper[i];
    const bool canHold = u >= std::max(P, 0.0) && u > 0;
    const bool canShort = l <= -P && l < 0;
    anyHeld = anyHeld || canHold || canShort;
    if (l <= 0 && 0 <= u) continue;
    ++forced;
    if (!canHold && !canShort)
      return "asset '" + problem.names()[static_cast<std::size_t>(i)] +
             "' must be held (bounds " + range(l, u) +
             ") but cannot reach the minimum position " + text::number_text(P);
  }
  if (forced > K)
    return names_text(forced) + " must be held (their bounds exclude 0), " +
           "more than the " + std::to_string(K) + " allowed";
  if (b == 0) return std::nullopt;  // holding nothing meets the budget
  if (K == 0)
    return "at most 0 names leaves only the empty portfolio, whose total 0 "
           "is not the budget " +
           text::number_text(b);
  if (!anyHeld)
    return "no asset can hold the minimum position " + text::number_text(P) +
           ": the bounds of every asset lie inside it";
  if (!(limits.lower.minCoeff() >= 0 && b > 0)) return std::nullopt;
  // Long only: every name held weighs at least P, so at most b/P of them
  // (a P above b has no asset that can hold it, as the bounds are clipped
  // to the budget).
  long most = K;
  if (P > 0) {
    const double fit = std::floor(b / P + kWeightTolerance);
    if (fit < static_cast<double>(K)) most = static_cast<long>(fit);
  }
  std::vector<Eigen::Index> all(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
  if (names_to_hold(all, limits, b) > static_cast<std::size_t>(most)) {
    std::vector<double> uppers(limits.upper.data(), limits.upper.data() + n);
    std::sort(uppers.rbegin(), uppers.rend());
    double reach = 0;
    for (long m = 0; m < most && m < n; ++m)
      reach += uppers[static_cast<std::size_t>(m)];
    return "at most " + names_text(most) +
           (most < K ? " fit (each at least " + text::number_text(P) +
                           " within the budget)"
                     : std::string(" may be held")) +
           ", and they can hold at most " + text::number_text(reach) +
           " (their largest upper bounds), below the budget " +
           text::number_text(b);
  }
  // Groups with a positive floor that share no asset each need names of
  // their own.
  std::vector<bool> taken(static_cast<std::size_t>(n), false);
  long needed = 0;
  std::string floors;
  for (std::size_t g = 0; g < problem.groups().size(); ++g) {
    const auto& members = problem.groupMembers()[g];
    if (!(limits.groupLower[g] > 0)) continue;
    if (std::any_of(members.begin(), members.end(), [&](Eigen::Index i) {
          return taken[static_cast<std::size_t>(i)];
        }))
      continue;
    for (Eigen::Index i : members) taken[static_cast<std::size_t>(i)] = true;
    needed +=
        static_cast<long>(names_to_hold(members, limits, limits.groupLower[g]));
    floors += (floors.empty() ? "'" : ", '") + problem.groups()[g].name + "'";
  }
  if (needed <= most) return std::nullopt;
  return "the floors of the groups " + floors + " need at least " +
         names_text(needed) + ", more than the " + std::to_string(most) +
         " that may be held";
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
  // The linear programs below are dense in n (2n with turnover); on a
  // factor problem the factor path proves the rest itself, by a certificate.
  if (problem.factorModel()) return std::nullopt;
  if (limits.hasTurnover()) {
    // Without the limit, the least turnover the rest allows says how far
    // the limit misses.
    LinearRows program = linear_rows(problem);
    program.rows.upper.back() = kInfinity;  // Σt ≤ τ
    Eigen::VectorXd cost = Eigen::VectorXd::Zero(program.lower.size());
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
  if (auto reason = leverage_out_of_reach(problem, limits)) return reason;
  if (!limits.hasTurnover() && !limits.hasLeverage() &&
      disjoint_groups_fit(problem, limits))
    return selection_infeasibility(problem, limits);
  const LinearRows program = linear_rows(problem);
  const LpAnswer any =
      lp_minimum(program, Eigen::VectorXd::Zero(program.lower.size()));
  if (any.outcome == LpOutcome::infeasible)
    return std::string(
        "the bounds, budget, groups and turnover limit cannot all hold "
        "together (no portfolio meets them all, though each group alone "
        "can)");
  return selection_infeasibility(problem, limits);
}

LinearRange linear_range(const PortfolioProblem& problem,
                         const Eigen::VectorXd& a) {
  const LinearRows program = linear_rows(problem);
  Eigen::VectorXd cost = Eigen::VectorXd::Zero(program.lower.size());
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

double highest_net(const PortfolioProblem& problem, const Eigen::VectorXd& a) {
  const LinearRows program = linear_rows(problem);
  const Limits limits = effective_limits(problem);
  Eigen::VectorXd cost = Eigen::VectorXd::Zero(program.lower.size());
  cost.head(problem.size()) = -a;
  if (limits.cost > 0)
    cost.segment(layout_of(problem, limits).trades, problem.size())
        .setConstant(limits.cost);
  const LpAnswer answer = lp_minimum(program, cost);
  switch (answer.outcome) {
    case LpOutcome::optimal:
      return -answer.value;
    case LpOutcome::unbounded:
      return kInfinity;
    default:
      return kNaN;
  }
}

}  // namespace kelvra::portfolio::detail
