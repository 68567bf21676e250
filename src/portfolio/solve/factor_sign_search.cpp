#include "portfolio/solve/factor_sign_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "portfolio/backends/backend.hpp"
#include "portfolio/solve/factor_attempt.hpp"

namespace kelvra::portfolio::detail {
namespace {

// The rounds the dense search measured settle in one to four.
constexpr int kMaxRounds = 8;
// A weight this close to its centre (relative to 1 + |centre|) is held there.
constexpr double kHeld = 1e-9;
// A multiplier beyond ± the price by less than this share of the bound
// multipliers' size is rounding at the kink.
constexpr double kKinkSlack = 1e-9;

using Signs = std::vector<signed char>;

// The absolute values under the signs: the costs' linear term, or the
// leverage row appended last.
qp::FactorQuadraticProgram signed_program(qp::FactorQuadraticProgram p,
                                          const Eigen::VectorXd& centre,
                                          double cost, double leverage,
                                          const Signs& signs) {
  const Eigen::Index n = p.variableCount();
  Eigen::VectorXd sigma(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const signed char s = signs[static_cast<std::size_t>(i)];
    sigma[i] = s;
    if (s >= 0) p.lower[i] = std::max(p.lower[i], centre[i]);
    if (s <= 0) p.upper[i] = std::min(p.upper[i], centre[i]);
  }
  if (cost > 0) p.c += cost * sigma;
  if (leverage >= 0) {
    const Eigen::Index m = p.A.rows();
    p.A.conservativeResize(m + 1, Eigen::NoChange);
    p.A.row(m) = sigma.transpose();
    p.rowLower.conservativeResize(m + 1);
    p.rowUpper.conservativeResize(m + 1);
    p.rowLower[m] = -std::numeric_limits<double>::infinity();
    p.rowUpper[m] = leverage;
  }
  return p;
}

// The sign asset i takes: the side of its move, or where it is held at the
// centre the side its multiplier h (without its absolute value's) pushes
// to when |h| passes the price (0 there otherwise); where the bounds leave
// one side only, that side.
signed char sign_for(double move, double h, double price, double slack,
                     double centre, double lower, double upper, bool held) {
  signed char s = 0;
  if (!held)
    s = move > 0 ? 1 : -1;
  else if (h > price + slack)
    s = -1;
  else if (h < -price - slack)
    s = 1;
  if (s < 0 && !(centre > lower)) s = 0;
  if (s > 0 && !(centre < upper)) s = 0;
  return s;
}

}  // namespace

Result solve_factor_by_signs(const SolveContext& c,
                             const qp::FactorQuadraticProgram& program) {
  const PortfolioProblem& problem = c.problem;
  const Eigen::Index n = problem.size();
  const bool leverage = problem.hasLeverageLimit();
  const Eigen::VectorXd centre =
      leverage ? Eigen::VectorXd::Zero(n) : problem.currentWeights();
  const double cost = leverage ? 0.0 : problem.transactionCost();
  const double limit = leverage ? problem.maxLeverage() : -1.0;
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
  // The moves of the answer without the absolute values are the first
  // signs.
  const qp::FactorQpResult free = solve(program);
  if (free.status != Status::optimal)
    return read_factor_answer(problem, c.objective, program, answer_of(free),
                              c.riskFree);
  Signs signs(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i)
    signs[static_cast<std::size_t>(i)] =
        sign_for(free.x[i] - centre[i], 0.0, 0.0, 0.0, centre[i],
                 program.lower[i], program.upper[i], false);
  for (int round = 1; round <= kMaxRounds; ++round) {
    const qp::FactorQuadraticProgram p =
        signed_program(program, centre, cost, limit, signs);
    const qp::FactorQpResult r = solve(p);
    if (r.status != Status::optimal)
      return read_factor_answer(problem, c.objective, p, answer_of(r),
                                c.riskFree);
    // The price of an absolute value: C, or the leverage row's multiplier
    // (negative where its upper side binds).
    const double price =
        leverage ? std::max(0.0, -r.rowMultipliers[p.A.rows() - 1]) : cost;
    const double slack =
        kKinkSlack *
        std::max(1.0, r.boundMultipliers.lpNorm<Eigen::Infinity>());
    bool settled = true;
    for (Eigen::Index i = 0; i < n; ++i) {
      auto& s = signs[static_cast<std::size_t>(i)];
      const double move = r.x[i] - centre[i];
      const bool held = std::abs(move) <= kHeld * (1 + std::abs(centre[i]));
      // A held asset's multiplier less its absolute value's: z − price·σ.
      const double h = r.boundMultipliers[i] - price * s;
      const signed char next =
          sign_for(move, h, price, slack, centre[i], program.lower[i],
                   program.upper[i], held);
      if (held && next != s && (s == 0 || next != 0)) {
        s = next;
        settled = false;
      }
    }
    if (!settled) continue;
    BackendResult found = answer_of(r);
    found.solverStatus += "; signs settled in " + std::to_string(round) +
                          " round" + (round == 1 ? "" : "s");
    return read_factor_answer(problem, c.objective, p, found, c.riskFree);
  }
  BackendResult last = answer_of(free);
  last.status = Status::numerical_failure;
  last.solverStatus =
      "the signs did not settle in " + std::to_string(kMaxRounds) + " rounds";
  return read_factor_answer(problem, c.objective, program, last, c.riskFree);
}

}  // namespace kelvra::portfolio::detail
