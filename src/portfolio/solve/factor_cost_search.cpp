#include "portfolio/solve/factor_cost_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "portfolio/backends/backend.hpp"
#include "portfolio/solve/factor_attempt.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The rounds the dense search measured settle in one to four.
constexpr int kMaxRounds = 8;
// A weight this close to x⁰ (relative to 1 + |x⁰|) is held there.
constexpr double kHeld = 1e-9;
// A multiplier beyond ±C by less than this share of the gradient's size is
// rounding at the kink.
constexpr double kKinkSlack = 1e-9;

using Signs = std::vector<signed char>;

// The program with the costs made linear under the signs.
qp::FactorQuadraticProgram signed_program(qp::FactorQuadraticProgram p,
                                          const Eigen::VectorXd& x0, double C,
                                          const Signs& signs) {
  for (Eigen::Index i = 0; i < p.variableCount(); ++i) {
    const signed char s = signs[static_cast<std::size_t>(i)];
    p.c[i] += C * s;
    if (s >= 0) p.lower[i] = std::max(p.lower[i], x0[i]);
    if (s <= 0) p.upper[i] = std::min(p.upper[i], x0[i]);
  }
  return p;
}

// The sign asset i takes: the side of its move, or where it is held at x⁰
// the side its cost-free multiplier h pushes to when |h| > C (0 there
// otherwise); where the bounds leave one side only, that side.
signed char sign_for(double move, double h, double C, double slack, double x0,
                     double lower, double upper, bool held) {
  signed char s = 0;
  if (!held)
    s = move > 0 ? 1 : -1;
  else if (h > C + slack)
    s = -1;
  else if (h < -C - slack)
    s = 1;
  if (s < 0 && !(x0 > lower)) s = 0;
  if (s > 0 && !(x0 < upper)) s = 0;
  return s;
}

}  // namespace

Result solve_factor_with_costs(const SolveContext& c,
                               const qp::FactorQuadraticProgram& program) {
  const PortfolioProblem& problem = c.problem;
  const Eigen::Index n = problem.size();
  const Eigen::VectorXd& x0 = problem.currentWeights();
  const double C = problem.transactionCost();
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
  // The cost-free answer's moves are the first signs.
  qp::FactorQpResult free = solve(program);
  Signs signs(static_cast<std::size_t>(n));
  const auto answer_of = [&](const qp::FactorQpResult& r) {
    BackendResult out;
    out.status = r.status;
    out.solverStatus = status_name(r.status);
    if (!r.message.empty()) out.solverStatus += ": " + r.message;
    out.x = r.x;
    out.iterations = iterations;
    return out;
  };
  if (free.status != Status::optimal)
    return read_factor_answer(problem, c.objective, program, answer_of(free),
                              c.riskFree);
  for (Eigen::Index i = 0; i < n; ++i)
    signs[static_cast<std::size_t>(i)] =
        sign_for(free.x[i] - x0[i], 0.0, C, 0.0, x0[i], program.lower[i],
                 program.upper[i], false);
  for (int round = 1; round <= kMaxRounds; ++round) {
    const qp::FactorQuadraticProgram p = signed_program(program, x0, C, signs);
    const qp::FactorQpResult r = solve(p);
    if (r.status != Status::optimal)
      return read_factor_answer(problem, c.objective, p, answer_of(r),
                                c.riskFree);
    // A held asset's multiplier without its cost: h = z − C·σ.
    const double slack =
        kKinkSlack *
        std::max(1.0, r.boundMultipliers.lpNorm<Eigen::Infinity>());
    bool settled = true;
    for (Eigen::Index i = 0; i < n; ++i) {
      auto& s = signs[static_cast<std::size_t>(i)];
      const double move = r.x[i] - x0[i];
      const bool held = std::abs(move) <= kHeld * (1 + std::abs(x0[i]));
      const double h = r.boundMultipliers[i] - C * s;
      const signed char next = sign_for(
          move, h, C, slack, x0[i], program.lower[i], program.upper[i], held);
      if (held && next != s && (s == 0 || next != 0)) {
        s = next;
        settled = false;
      }
    }
    if (!settled) continue;
    BackendResult found = answer_of(r);
    found.solverStatus += "; signs settled in " + std::to_string(round) +
                          " round" + (round == 1 ? "" : "s");
    Result result =
        read_factor_answer(problem, c.objective, p, found, c.riskFree);
    return result;
  }
  BackendResult last = answer_of(free);
  last.status = Status::numerical_failure;
  last.solverStatus = "the signs of the trades did not settle in " +
                      std::to_string(kMaxRounds) + " rounds";
  return read_factor_answer(problem, c.objective, program, last, c.riskFree);
}

}  // namespace kelvra::portfolio::detail
