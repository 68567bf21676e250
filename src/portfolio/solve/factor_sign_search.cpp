#include "portfolio/solve/factor_sign_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/factor_attempt.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The dense search's rounds settle in one to four; two sets of signs, each
// flipping where the other's price moved, may take a few more.
constexpr int kMaxRounds = 12;
// A weight this close to a kink (relative to 1 + |kink|) is held there.
constexpr double kHeld = 1e-9;
// A multiplier beyond ± the price by less than this share of the bound
// multipliers' size is rounding at the kink.
constexpr double kKinkSlack = 1e-9;

using Signs = std::vector<signed char>;

// What the signs make linear: around x⁰ the costs (at their place; the
// floor is the given program's last row) and the turnover limit (the
// given program's ‖x − x⁰‖₁ ≤ τ), around 0 the leverage limit.
struct Kinks {
  bool trades;  // costs or a turnover limit
  double cost;  // 0 without costs
  Eigen::VectorXd centre;
  CostPlace place;
  Eigen::Index floorRow;
  bool turnover;
  double turnoverLimit;
  bool leverage;
  double limit;
};

// s, or 0 where the bounds leave no room on s's side of the kink.
signed char forced(signed char s, double kink, double lower, double upper) {
  if (s < 0 && !(kink > lower)) return 0;
  if (s > 0 && !(kink < upper)) return 0;
  return s;
}

// The side of a move from a kink (a weight on it counts as below).
signed char side_of(double move, double kink, double lower, double upper) {
  return forced(move > 0 ? 1 : -1, kink, lower, upper);
}

// The side a held asset's multiplier h (without the absolute values' part)
// pushes to when |h| passes the price of leaving the kink; 0 otherwise.
signed char pushed_side(double h, double price, double slack) {
  if (h > price + slack) return -1;
  if (h < -price - slack) return 1;
  return 0;
}

void tighten(double& lower, double& upper, signed char s, double kink) {
  if (s >= 0) lower = std::max(lower, kink);
  if (s <= 0) upper = std::min(upper, kink);
}

// Appends the row a·x ≤ upper.
void add_upper_row(qp::FactorQuadraticProgram& p, const Eigen::VectorXd& a,
                   double upper) {
  const Eigen::Index m = p.A.rows();
  p.A.conservativeResize(m + 1, Eigen::NoChange);
  p.A.row(m) = a.transpose();
  p.rowLower.conservativeResize(m + 1);
  p.rowUpper.conservativeResize(m + 1);
  p.rowLower[m] = -std::numeric_limits<double>::infinity();
  p.rowUpper[m] = upper;
}

// The absolute values under the signs: the costs' C·τ in the linear term
// (or taken off the floor's row, whose side moves by C·τᵀx⁰), the
// turnover row τᵀx ≤ T + τᵀx⁰ in place of the engine's ‖x − x⁰‖₁ ≤ T,
// then the leverage row ωᵀx ≤ L, appended last.
qp::FactorQuadraticProgram signed_program(qp::FactorQuadraticProgram p,
                                          const Kinks& k, const Signs& trade,
                                          const Signs& weight) {
  const Eigen::Index n = p.variableCount();
  Eigen::VectorXd tau = Eigen::VectorXd::Zero(n);
  Eigen::VectorXd omega = Eigen::VectorXd::Zero(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (k.trades) {
      tau[i] = trade[at];
      tighten(p.lower[i], p.upper[i], trade[at], k.centre[i]);
    }
    if (k.leverage) {
      omega[i] = weight[at];
      tighten(p.lower[i], p.upper[i], weight[at], 0.0);
    }
  }
  if (k.cost > 0 && k.place == CostPlace::objective) p.c += k.cost * tau;
  if (k.cost > 0 && k.place == CostPlace::floor_row) {
    p.A.row(k.floorRow) -= k.cost * tau.transpose();
    p.rowLower[k.floorRow] -= k.cost * tau.dot(k.centre);
  }
  if (k.turnover) {
    p.l1Centre.resize(0);
    p.l1Limit = std::numeric_limits<double>::infinity();
    add_upper_row(p, tau, k.turnoverLimit + tau.dot(k.centre));
  }
  if (k.leverage) add_upper_row(p, omega, k.limit);
  return p;
}

}  // namespace

FactorSignAnswer settle_factor_signs(const PortfolioProblem& problem,
                                     const qp::FactorQuadraticProgram& program,
                                     CostPlace place) {
  const Eigen::Index n = problem.size();
  const bool turnover = program.hasL1Limit();
  // A limit that binds no portfolio, or one met by the bounds' signs, is
  // none (effective_limits).
  const Limits limits = effective_limits(problem);
  const Kinks k{problem.hasTransactionCost() || turnover,
                problem.transactionCost(),
                turnover                       ? program.l1Centre
                : problem.hasTransactionCost() ? problem.currentWeights()
                                               : Eigen::VectorXd::Zero(n),
                place,
                program.A.rows() - 1,
                turnover,
                program.l1Limit,
                limits.hasLeverage(),
                limits.leverage};
  // The rows the signed program appends: the turnover's, then the
  // leverage's.
  const Eigen::Index turnoverRow = program.A.rows();
  const Eigen::Index leverageRow = program.A.rows() + (turnover ? 1 : 0);
  int iterations = 0;
  const auto solve = [&](const qp::FactorQuadraticProgram& p) {
    qp::FactorQpResult r;
    try {
      r = qp::solve_factor_qp(p);
    } catch (const std::invalid_argument& e) {
      r.status = Status::numerical_failure;
      r.message = e.what();
      r.x = Eigen::VectorXd::Constant(n, std::nan(""));
    }
    iterations += r.iterations;
    return r;
  };
  const auto answer_of = [&](const qp::FactorQpResult& r) {
    BackendResult out;
    out.status = r.status;
    out.solverStatus = status_name(r.status);
    if (!r.message.empty()) out.solverStatus += ": " + r.message;
    out.x = r.x;
    out.iterations = iterations;
    return out;
  };
  // The moves of the answer without the costs are the first signs; its
  // leverage limit is the engine's ‖x‖₁ ≤ L when the turnover limit does
  // not hold that place, so that it meets every constraint and lies inside
  // the first signs' program, and each round's answer inside the next's (a
  // flip moves only weights held at its kink): no round is infeasible.
  qp::FactorQuadraticProgram unsigned_program = program;
  if (k.leverage && !turnover) {
    unsigned_program.l1Centre = Eigen::VectorXd::Zero(n);
    unsigned_program.l1Limit = k.limit;
  }
  const qp::FactorQpResult free = solve(unsigned_program);
  if (free.status != Status::optimal) return {answer_of(free), program};
  Signs trade(static_cast<std::size_t>(n), 0);
  Signs weight(static_cast<std::size_t>(n), 0);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (k.trades)
      trade[at] = side_of(free.x[i] - k.centre[i], k.centre[i],
                          program.lower[i], program.upper[i]);
    if (k.leverage)
      weight[at] = side_of(free.x[i], 0.0, program.lower[i], program.upper[i]);
  }
  for (int round = 1; round <= kMaxRounds; ++round) {
    qp::FactorQuadraticProgram p = signed_program(program, k, trade, weight);
    const qp::FactorQpResult r = solve(p);
    if (r.status != Status::optimal) {
      // Only a return floor net of costs that the first signs cannot reach
      // makes a signed program infeasible; the whole problem may not be.
      BackendResult failed = answer_of(r);
      if (failed.status == Status::infeasible) {
        failed.status = Status::numerical_failure;
        failed.solverStatus +=
            "; the signs' program is infeasible, not shown of the problem";
      }
      return {std::move(failed), std::move(p)};
    }
    // The prices of leaving a kink: at x⁰, C (times the floor's multiplier
    // when the costs sit in the floor) and the turnover row's multiplier;
    // at 0, the leverage row's (each negative where its upper side binds).
    const double costPrice =
        place == CostPlace::objective
            ? k.cost
            : k.cost * std::max(0.0, r.rowMultipliers[k.floorRow]);
    const double tradePrice =
        costPrice +
        (k.turnover ? std::max(0.0, -r.rowMultipliers[turnoverRow]) : 0.0);
    const double weightPrice =
        k.leverage ? std::max(0.0, -r.rowMultipliers[leverageRow]) : 0.0;
    const double slack =
        kKinkSlack *
        std::max(1.0, r.boundMultipliers.lpNorm<Eigen::Infinity>());
    bool settled = true;
    // A held sign flips to the side its multiplier pushes to; one that
    // stays within the price keeps the side it had.
    const auto flip = [&](signed char& s, signed char next) {
      if (next != s && (s == 0 || next != 0)) {
        s = next;
        settled = false;
      }
    };
    for (Eigen::Index i = 0; i < n; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const double lo = program.lower[i];
      const double hi = program.upper[i];
      const double x0 = k.centre[i];
      const bool atTrade =
          k.trades && std::abs(r.x[i] - x0) <= kHeld * (1 + std::abs(x0));
      const bool atZero = k.leverage && std::abs(r.x[i]) <= kHeld;
      // The multiplier less the absolute values' parts: z − pτ·τ − pω·ω
      // for the kinks the asset is held at.
      double h = r.boundMultipliers[i];
      if (atTrade) h -= tradePrice * trade[at];
      if (atZero) h -= weightPrice * weight[at];
      const double price =
          (atTrade ? tradePrice : 0.0) + (atZero ? weightPrice : 0.0);
      const signed char next = pushed_side(h, price, slack);
      if (atTrade) flip(trade[at], forced(next, x0, lo, hi));
      if (atZero) flip(weight[at], forced(next, 0.0, lo, hi));
    }
    if (!settled) continue;
    BackendResult found = answer_of(r);
    found.solverStatus += "; signs settled in " + std::to_string(round) +
                          " round" + (round == 1 ? "" : "s");
    return {std::move(found), std::move(p)};
  }
  BackendResult last = answer_of(free);
  last.status = Status::numerical_failure;
  last.solverStatus =
      "the signs did not settle in " + std::to_string(kMaxRounds) + " rounds";
  return {std::move(last), program};
}

Result solve_factor_by_signs(const SolveContext& c,
                             const qp::FactorQuadraticProgram& program) {
  const FactorSignAnswer settled =
      settle_factor_signs(c.problem, program,
                          c.objective.kind == Objective::Kind::target_return
                              ? CostPlace::floor_row
                              : CostPlace::objective);
  return read_factor_answer(c.problem, c.objective, settled.program,
                            settled.answer, c.riskFree);
}

}  // namespace kelvra::portfolio::detail
