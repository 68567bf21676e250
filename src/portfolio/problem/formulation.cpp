#include "portfolio/problem/formulation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// factor·Σ + 2γI, the weights' block of Q: ½xᵀ(2γI)x = γ‖x‖².
Eigen::MatrixXd with_penalty(const PortfolioProblem& problem, double factor) {
  Eigen::MatrixXd Q = factor * problem.sigma();
  Q.diagonal().array() += 2 * problem.l2Penalty();
  return Q;
}

// Budget, groups, leverage and turnover over x (and s, t); κ-free. The
// rows' order is layout_of's.
void add_linear_rows(const PortfolioProblem& problem, const Limits& limits,
                     Eigen::Index variables, Rows& rows) {
  const Eigen::Index n = problem.size();
  const Layout layout = layout_of(problem, limits);
  Eigen::VectorXd budget = Eigen::VectorXd::Zero(variables);
  budget.head(n).setOnes();
  rows.add(budget, problem.budget(), problem.budget());
  for (std::size_t g = 0; g < problem.groups().size(); ++g) {
    if (limits.groupLower[g] == -kInfinity && limits.groupUpper[g] == kInfinity)
      continue;
    Eigen::VectorXd a = Eigen::VectorXd::Zero(variables);
    for (Eigen::Index i : problem.groupMembers()[g]) a[i] = 1;
    rows.add(a, limits.groupLower[g], limits.groupUpper[g]);
  }
  // sᵢ ≥ xᵢ and sᵢ ≥ −xᵢ, Σs ≤ L.
  if (limits.hasLeverage()) {
    const Eigen::Index s = layout.gross;
    for (Eigen::Index i = 0; i < n; ++i) {
      rows.add_entries({{i, 1.0}, {s + i, -1.0}}, -kInfinity, 0);
      rows.add_entries({{i, 1.0}, {s + i, 1.0}}, 0, kInfinity);
    }
    Eigen::VectorXd total = Eigen::VectorXd::Zero(variables);
    total.segment(s, n).setOnes();
    rows.add(total, -kInfinity, limits.leverage);
  }
  if (!limits.hasTrades()) return;
  // tᵢ ≥ xᵢ − x⁰ᵢ and tᵢ ≥ x⁰ᵢ − xᵢ, Σt ≤ τ (last, when there is a limit).
  const Eigen::Index t = layout.trades;
  const Eigen::VectorXd& current = problem.currentWeights();
  for (Eigen::Index i = 0; i < n; ++i) {
    rows.add_entries({{i, 1.0}, {t + i, -1.0}}, -kInfinity, current[i]);
    rows.add_entries({{i, 1.0}, {t + i, 1.0}}, current[i], kInfinity);
  }
  if (!limits.hasTurnover()) return;
  Eigen::VectorXd total = Eigen::VectorXd::Zero(variables);
  total.segment(t, n).setOnes();
  rows.add(total, -kInfinity, limits.turnover);
}

// Whether xᵢ ≤ uᵢ follows from the budget and the other lower bounds
// (xᵢ = b − Σ_{j≠i} xⱼ ≤ b − Σ_{j≠i} lⱼ), so that its row can be left out.
bool upper_bound_implied(const PortfolioProblem& problem, const Limits& limits,
                         Eigen::Index i) {
  const double othersLower = limits.lower.sum() - limits.lower[i];
  return std::isfinite(othersLower) &&
         limits.upper[i] >= problem.budget() - othersLower;
}

// A value of kNoLimit or more in magnitude, as the infinity of its sign.
double open_if_huge(double value) {
  return std::abs(value) >= kNoLimit ? std::copysign(kInfinity, value) : value;
}

// Σ_{j≠i} vⱼ for every i, infinite where another term is: the sum less vᵢ
// would be NaN for an infinite vᵢ.
Eigen::VectorXd sums_of_others(const Eigen::VectorXd& v) {
  double finite = 0;
  Eigen::Index infinite = 0;
  double infinity = 0;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (std::isfinite(v[i])) {
      finite += v[i];
    } else {
      ++infinite;
      infinity = v[i];
    }
  }
  Eigen::VectorXd others(v.size());
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    const bool own = !std::isfinite(v[i]);
    others[i] =
        infinite > (own ? 1 : 0) ? infinity : finite - (own ? 0.0 : v[i]);
  }
  return others;
}

// Group g's side limits, open where the bounds and the budget keep its total
// within them anyway: Σ_g x lies in [max(Σ_g l, b − Σ_rest u),
// min(Σ_g u, b − Σ_rest l)].
void set_group_limits(const PortfolioProblem& problem, std::size_t g,
                      Limits& limits) {
  const auto [lowest, highest] = group_reach(problem, g, limits);
  const Group& group = problem.groups()[g];
  const double lo = open_if_huge(group.lower);
  const double hi = open_if_huge(group.upper);
  limits.groupLower.push_back(lo <= lowest ? -kInfinity : lo);
  limits.groupUpper.push_back(hi >= highest ? kInfinity : hi);
}

// τ, or −1 when no move within the bounds can turn over that much:
// Σ|xᵢ − x⁰ᵢ| ≤ Σ max(uᵢ − x⁰ᵢ, x⁰ᵢ − lᵢ).
double turnover_limit(const PortfolioProblem& problem, const Limits& limits) {
  if (!problem.hasTurnover()) return -1;
  const double limit = problem.turnoverLimit();
  if (limit >= kNoLimit) return -1;
  const Eigen::VectorXd& current = problem.currentWeights();
  const double most =
      (limits.upper - current).cwiseMax(current - limits.lower).sum();
  return limit >= most ? -1 : limit;
}

// L, or −1 when no portfolio within the bounds can hold more: Σ|xᵢ| ≤
// Σ max(|lᵢ|, |uᵢ|), and Σ|x| = |Σx| = |b| when all weights share a sign.
double leverage_limit(const PortfolioProblem& problem, const Limits& limits) {
  if (!problem.hasLeverageLimit()) return -1;
  const double limit = problem.maxLeverage();
  if (limit >= kNoLimit) return -1;
  if (limits.lower.minCoeff() >= 0 && limit >= problem.budget()) return -1;
  if (limits.upper.maxCoeff() <= 0 && limit >= -problem.budget()) return -1;
  const double most =
      limits.lower.cwiseAbs().cwiseMax(limits.upper.cwiseAbs()).sum();
  return limit >= most ? -1 : limit;
}

}  // namespace

Layout layout_of(const PortfolioProblem& problem, const Limits& limits) {
  const Eigen::Index n = problem.size();
  Layout layout{-1, -1, n, -1};
  if (limits.hasLeverage()) {
    layout.gross = layout.variables;
    layout.variables += n;
    Eigen::Index groupRows = 0;
    for (std::size_t g = 0; g < problem.groups().size(); ++g)
      if (limits.groupLower[g] != -kInfinity ||
          limits.groupUpper[g] != kInfinity)
        ++groupRows;
    layout.leverageRow = 1 + groupRows + 2 * n;
  }
  if (limits.hasTrades()) {
    layout.trades = layout.variables;
    layout.variables += n;
  }
  return layout;
}

WeightRange group_reach(const PortfolioProblem& problem, std::size_t g,
                        const Limits& limits) {
  std::vector<bool> member(static_cast<std::size_t>(problem.size()), false);
  for (Eigen::Index i : problem.groupMembers()[g])
    member[static_cast<std::size_t>(i)] = true;
  double inLower = 0, inUpper = 0, restLower = 0, restUpper = 0;
  for (Eigen::Index i = 0; i < problem.size(); ++i) {
    const bool in = member[static_cast<std::size_t>(i)];
    (in ? inLower : restLower) += limits.lower[i];
    (in ? inUpper : restUpper) += limits.upper[i];
  }
  const double b = problem.budget();
  return {std::max(inLower, b - restUpper), std::min(inUpper, b - restLower)};
}

Limits effective_limits(const PortfolioProblem& problem) {
  const double b = problem.budget();
  Eigen::VectorXd lower = problem.lower().unaryExpr(&open_if_huge);
  Eigen::VectorXd upper = problem.upper().unaryExpr(&open_if_huge);
  // Σ|x| ≤ |b| beside Σx = b holds only with every weight of b's sign: as
  // bounds, without the limit's rows, whose feasible set has no interior
  // (the factor path failed on it, the dense one took 249 iterations).
  if (problem.hasLeverageLimit() && problem.maxLeverage() == std::abs(b)) {
    if (b >= 0) lower = lower.cwiseMax(0.0);
    if (b <= 0) upper = upper.cwiseMin(0.0);
  }
  Limits limits{lower, upper, {}, {}, -1};
  // Crossed bounds are infeasible as they stand; no clip can mend them.
  if (!(lower.array() <= upper.array()).all()) return limits;
  const Eigen::VectorXd othersLower = sums_of_others(lower);
  const Eigen::VectorXd othersUpper = sums_of_others(upper);
  for (Eigen::Index i = 0; i < lower.size(); ++i) {
    limits.upper[i] = std::min(upper[i], b - othersLower[i]);
    limits.lower[i] = std::max(lower[i], b - othersUpper[i]);
  }
  for (std::size_t g = 0; g < problem.groups().size(); ++g)
    set_group_limits(problem, g, limits);
  limits.turnover = turnover_limit(problem, limits);
  limits.leverage = leverage_limit(problem, limits);
  limits.cost = problem.transactionCost();
  return limits;
}

LinearRows linear_rows(const PortfolioProblem& problem) {
  const Limits limits = effective_limits(problem);
  const Eigen::Index variables = layout_of(problem, limits).variables;
  const Eigen::Index n = problem.size();
  LinearRows out;
  add_linear_rows(problem, limits, variables, out.rows);
  // x within its bounds; s and t ≥ 0.
  out.lower = Eigen::VectorXd::Zero(variables);
  out.upper = Eigen::VectorXd::Constant(variables, kInfinity);
  out.lower.head(n) = limits.lower;
  out.upper.head(n) = limits.upper;
  return out;
}

qp::QuadraticProgram constrained_program(const PortfolioProblem& problem,
                                         Eigen::MatrixXd Q,
                                         const Eigen::VectorXd& c) {
  const Eigen::Index n = problem.size();
  const Limits limits = effective_limits(problem);
  LinearRows linear = linear_rows(problem);
  const Eigen::Index variables = linear.lower.size();
  qp::QuadraticProgram program;
  linear.rows.into(program, variables);
  program.lower = std::move(linear.lower);
  program.upper = std::move(linear.upper);
  // Without extra variables Q is the program's own (moved, not copied:
  // at 1000 assets each copy of Q cost 0.5% of the solve).
  if (variables == n) {
    program.Q = std::move(Q);
  } else {
    // Each entry written once: a zeroed Q then its corner written again cost
    // a tenth of the program's build.
    program.Q.resize(variables, variables);
    program.Q.topLeftCorner(n, n) = Q;
    program.Q.topRightCorner(n, variables - n).setZero();
    program.Q.bottomRows(variables - n).setZero();
  }
  program.c = Eigen::VectorXd::Zero(variables);
  program.c.head(n) = c;
  if (limits.hasTrades())
    program.c.segment(layout_of(problem, limits).trades, n)
        .setConstant(limits.cost);
  return program;
}

qp::QuadraticProgram utility_program(const PortfolioProblem& problem,
                                     double riskAversion) {
  return constrained_program(problem, with_penalty(problem, riskAversion),
                             -problem.mu());
}

qp::QuadraticProgram variance_program(const PortfolioProblem& problem) {
  return constrained_program(problem, with_penalty(problem, 2),
                             Eigen::VectorXd::Zero(problem.size()));
}

qp::QuadraticProgram target_return_program(const PortfolioProblem& problem,
                                           double targetReturn) {
  qp::QuadraticProgram program = variance_program(problem);
  const Eigen::Index m = program.rowCount();
  program.A.conservativeResize(m + 1, Eigen::NoChange);
  program.A.row(m).setZero();
  program.A.row(m).head(problem.size()) = problem.mu().transpose();
  const Limits limits = effective_limits(problem);
  if (limits.cost > 0) {
    const Eigen::Index t = layout_of(problem, limits).trades;
    program.c.segment(t, problem.size()).setZero();
    program.A.row(m).segment(t, problem.size()).setConstant(-limits.cost);
  }
  program.rowLower.conservativeResize(m + 1);
  program.rowUpper.conservativeResize(m + 1);
  program.rowLower[m] = targetReturn;
  program.rowUpper[m] = kInfinity;
  return program;
}

qp::QuadraticProgram return_program(const PortfolioProblem& problem) {
  return constrained_program(problem, with_penalty(problem, 0), -problem.mu());
}

QuadraticConstraint volatility_cap(const PortfolioProblem& problem,
                                   double volatility) {
  const Eigen::Index n = problem.size();
  const Eigen::Index variables =
      layout_of(problem, effective_limits(problem)).variables;
  QuadraticConstraint cap{Eigen::MatrixXd::Zero(variables, variables),
                          volatility * volatility};
  cap.P.topLeftCorner(n, n) = problem.sigma();
  return cap;
}

qp::QuadraticProgram tracking_error_program(const PortfolioProblem& problem) {
  return constrained_program(problem, with_penalty(problem, 2),
                             -2 * (problem.sigma() * problem.benchmark()));
}

QuadraticConstraint tracking_error_cap(const PortfolioProblem& problem,
                                       double trackingError) {
  QuadraticConstraint cap = volatility_cap(problem, trackingError);
  cap.center = Eigen::VectorXd::Zero(cap.P.rows());
  cap.center.head(problem.size()) = problem.benchmark();
  return cap;
}

qp::QuadraticProgram with_tracking_penalty(const PortfolioProblem& problem,
                                           qp::QuadraticProgram program,
                                           double eta) {
  const Eigen::Index n = problem.size();
  program.Q.topLeftCorner(n, n) += eta * problem.sigma();
  program.c.head(n) -= eta * (problem.sigma() * problem.benchmark());
  return program;
}

qp::QuadraticProgram ratio_program(const PortfolioProblem& problem,
                                   const Eigen::VectorXd& numerator,
                                   double excessScale) {
  const Eigen::Index n = problem.size();
  const Limits limits = effective_limits(problem);
  const Layout layout = layout_of(problem, limits);
  const Eigen::Index variables = layout.variables + 1;
  const Eigen::Index kappa = variables - 1;
  qp::QuadraticProgram program;
  program.Q = Eigen::MatrixXd::Zero(variables, variables);
  program.Q.topLeftCorner(n, n) = with_penalty(problem, 2);
  program.c = Eigen::VectorXd::Zero(variables);

  Rows rows;
  // The rows of x scaled along: each right-hand side moves onto κ. Rows
  // with two finite sides become two rows, each with its own κ coefficient.
  Rows linear;
  add_linear_rows(problem, limits, variables, linear);
  for (std::size_t r = 0; r < linear.coefficients.size(); ++r) {
    const double lo = linear.lower[r];
    const double hi = linear.upper[r];
    Eigen::VectorXd a = linear.dense(r, variables);
    if (lo == hi) {
      a[kappa] = -lo;
      rows.add(a, 0, 0);
      continue;
    }
    if (std::isfinite(lo)) {
      a[kappa] = -lo;
      rows.add(a, 0, kInfinity);
    }
    if (std::isfinite(hi)) {
      a[kappa] = -hi;
      rows.add(a, -kInfinity, 0);
    }
  }
  Eigen::VectorXd excess = Eigen::VectorXd::Zero(variables);
  excess.head(n) = numerator;
  if (limits.cost > 0)
    excess.segment(layout.trades, n).setConstant(-limits.cost);
  rows.add(excess, excessScale, excessScale);

  program.lower = Eigen::VectorXd::Zero(variables);
  program.upper = Eigen::VectorXd::Constant(variables, kInfinity);
  program.lower.head(n).setConstant(-kInfinity);
  program.upper.head(n).setConstant(kInfinity);
  // Bounds 0 and ±infinity stay bounds of y; the others become rows
  // yᵢ − lᵢκ ≥ 0 and yᵢ − uᵢκ ≤ 0, unless the budget already implies them.
  for (Eigen::Index i = 0; i < n; ++i) {
    const double lo = limits.lower[i];
    const double hi = limits.upper[i];
    Eigen::VectorXd a = Eigen::VectorXd::Zero(variables);
    a[i] = 1;
    if (lo == 0) {
      program.lower[i] = 0;
    } else if (std::isfinite(lo)) {
      a[kappa] = -lo;
      rows.add(a, 0, kInfinity);
    }
    if (hi == 0) {
      program.upper[i] = 0;
    } else if (std::isfinite(hi) && !upper_bound_implied(problem, limits, i)) {
      a[kappa] = -hi;
      rows.add(a, -kInfinity, 0);
    }
  }
  rows.into(program, variables);
  return program;
}

qp::QuadraticProgram sharpe_program(const PortfolioProblem& problem,
                                    double riskFree, double excessScale) {
  return ratio_program(problem, (problem.mu().array() - riskFree).matrix(),
                       excessScale);
}

std::optional<CompactProgram> compact_program(const PortfolioProblem& problem,
                                              Eigen::MatrixXd Q,
                                              const Eigen::VectorXd& c) {
  const Eigen::Index n = problem.size();
  const Limits limits = effective_limits(problem);
  if (!limits.hasOneKindOfAbsoluteValues()) return std::nullopt;
  // The rows as the whole program's, kept sparse; the pairs follow the
  // budget and the open group rows, and only a leverage or turnover limit's
  // total follows them.
  Rows rows;
  add_linear_rows(problem, limits, 2 * n, rows);
  const auto total = static_cast<Eigen::Index>(rows.coefficients.size());
  const bool totalRow = limits.hasLeverage() || limits.hasTurnover();
  const Eigen::Index pairs = total - 2 * n - (totalRow ? 1 : 0);
  const Eigen::Index m = total - 2 * n;
  CompactProgram out;
  out.weights.Q = std::move(Q);
  out.weights.c = c;
  out.weights.A = Eigen::MatrixXd::Zero(m, n);
  out.weights.rowLower.resize(m);
  out.weights.rowUpper.resize(m);
  out.auxiliaryRows = Eigen::MatrixXd::Zero(m, n);
  for (Eigen::Index k = 0; k < m; ++k) {
    const auto r = static_cast<std::size_t>(k < pairs ? k : k + 2 * n);
    for (const auto& [j, value] : rows.coefficients[r])
      (j < n ? out.weights.A(k, j) : out.auxiliaryRows(k, j - n)) = value;
    out.weights.rowLower[k] = rows.lower[r];
    out.weights.rowUpper[k] = rows.upper[r];
  }
  out.weights.lower = limits.lower;
  out.weights.upper = limits.upper;
  out.auxiliaryCost =
      Eigen::VectorXd::Constant(n, limits.hasTrades() ? limits.cost : 0.0);
  out.pairs = pairs;
  out.centre =
      limits.hasTrades() ? problem.currentWeights() : Eigen::VectorXd::Zero(n);
  return out;
}

qp::QuadraticProgram whole_program(const CompactProgram& compact) {
  const qp::QuadraticProgram& w = compact.weights;
  const Eigen::Index n = w.variableCount();
  const Eigen::Index m = w.rowCount();
  qp::QuadraticProgram program;
  program.Q.resize(2 * n, 2 * n);
  program.Q.topLeftCorner(n, n) = w.Q;
  program.Q.topRightCorner(n, n).setZero();
  program.Q.bottomRows(n).setZero();
  program.c.resize(2 * n);
  program.c << w.c, compact.auxiliaryCost;
  program.A = Eigen::MatrixXd::Zero(m + 2 * n, 2 * n);
  program.rowLower.resize(m + 2 * n);
  program.rowUpper.resize(m + 2 * n);
  for (Eigen::Index k = 0; k < m; ++k) {
    const Eigen::Index r = k < compact.pairs ? k : k + 2 * n;
    program.A.row(r) << w.A.row(k), compact.auxiliaryRows.row(k);
    program.rowLower[r] = w.rowLower[k];
    program.rowUpper[r] = w.rowUpper[k];
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Index below = compact.pairs + 2 * i;
    program.A(below, i) = 1;
    program.A(below, n + i) = -1;
    program.rowLower[below] = -kInfinity;
    program.rowUpper[below] = compact.centre[i];
    program.A(below + 1, i) = 1;
    program.A(below + 1, n + i) = 1;
    program.rowLower[below + 1] = compact.centre[i];
    program.rowUpper[below + 1] = kInfinity;
  }
  program.lower = Eigen::VectorXd::Zero(2 * n);
  program.upper = Eigen::VectorXd::Constant(2 * n, kInfinity);
  program.lower.head(n) = w.lower;
  program.upper.head(n) = w.upper;
  return program;
}

std::optional<CompactProgram> compact_utility_program(
    const PortfolioProblem& problem, double riskAversion) {
  return compact_program(problem, with_penalty(problem, riskAversion),
                         -problem.mu());
}

std::optional<CompactProgram> compact_variance_program(
    const PortfolioProblem& problem) {
  return compact_program(problem, with_penalty(problem, 2),
                         Eigen::VectorXd::Zero(problem.size()));
}

std::optional<CompactProgram> compact_target_return_program(
    const PortfolioProblem& problem, double targetReturn) {
  std::optional<CompactProgram> out = compact_variance_program(problem);
  if (!out) return out;
  // The floor μᵀx − C·Σt ≥ r, last, as target_return_program appends it.
  qp::QuadraticProgram& w = out->weights;
  const Eigen::Index m = w.rowCount();
  w.A.conservativeResize(m + 1, Eigen::NoChange);
  w.A.row(m) = problem.mu().transpose();
  out->auxiliaryRows.conservativeResize(m + 1, Eigen::NoChange);
  out->auxiliaryRows.row(m) = -out->auxiliaryCost.transpose();
  out->auxiliaryCost.setZero();
  w.rowLower.conservativeResize(m + 1);
  w.rowUpper.conservativeResize(m + 1);
  w.rowLower[m] = targetReturn;
  w.rowUpper[m] = kInfinity;
  return out;
}

std::optional<CompactProgram> compact_tracking_error_program(
    const PortfolioProblem& problem) {
  return compact_program(problem, with_penalty(problem, 2),
                         -2 * (problem.sigma() * problem.benchmark()));
}

Eigen::VectorXd weights_of(const PortfolioProblem& problem,
                           const Eigen::VectorXd& solution, bool homogenised) {
  const Eigen::VectorXd x = solution.head(problem.size());
  return homogenised ? Eigen::VectorXd(x / solution[solution.size() - 1]) : x;
}

}  // namespace kelvra::portfolio::detail
