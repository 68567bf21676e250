// Solves whose right answers the layer once reported as failed: seeded daily
// price histories, estimated as the kelvra program estimates them, solved by
// every solver and checked against optimality conditions computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <kelvra/lpoptimizer.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/market_data/returns.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve;
using kelvra::portfolio::Solver;
using kelvra::portfolio::Status;
using kelvra::portfolio::Table;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTradingDays = 252;

const Solver kSolvers[] = {Solver::ipopt, Solver::alglib_bleic,
                           Solver::alglib_ipm, Solver::dense_qp};

// Daily closes of n assets over `days` days from 100, each a geometric
// random walk with its own drift (about 10% a year) and volatility (16% to
// 48% a year).
Table random_walk_prices(int n, int days, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> drift(4e-4, 4e-4);
  std::uniform_real_distribution<double> volatility(0.01, 0.03);
  std::normal_distribution<double> shock(0.0, 1.0);
  Table t;
  std::vector<double> mean(static_cast<std::size_t>(n)), spread(mean);
  for (int j = 0; j < n; ++j) {
    t.columns.push_back("A" + std::to_string(j));
    mean[static_cast<std::size_t>(j)] = drift(generator);
    spread[static_cast<std::size_t>(j)] = volatility(generator);
  }
  t.values.resize(days, n);
  for (int d = 0; d < days; ++d) {
    t.rowLabels.push_back("day" + std::to_string(d));
    for (int j = 0; j < n; ++j) {
      const auto k = static_cast<std::size_t>(j);
      const double before = d == 0 ? 100.0 : t.values(d - 1, j);
      t.values(d, j) =
          before * std::exp(mean[k] + spread[k] * shock(generator));
    }
  }
  return t;
}

// μ and Σ of simple returns, annualised: the program's default estimates.
PortfolioProblem estimated_problem(int n, int days, unsigned seed) {
  const kelvra::portfolio::Estimates e =
      kelvra::portfolio::estimate(kelvra::portfolio::returns_from_prices(
                                      random_walk_prices(n, days, seed),
                                      kelvra::portfolio::ReturnKind::simple)
                                      .table,
                                  kTradingDays);
  return PortfolioProblem(e.names, e.mu, e.sigma);
}

// A row lo ≤ aᵀy ≤ hi over the weights.
struct WeightRow {
  Eigen::VectorXd a;
  double lo, hi;
};

// min gᵀy over the problem's bounds, budget and turnover limit (written with
// variables t ≥ ±(y − x⁰), Σt ≤ τ) and the extra rows, by the core's Clp
// model. A convex program's answer x is optimal exactly when x attains this
// minimum with g its objective's gradient and the extra rows its nonlinear
// constraints linearised at x, so gᵀx − min ≥ 0 is an optimality gap found
// without the layer's measures.
double linearised_minimum(const PortfolioProblem& p, const Eigen::VectorXd& g,
                          const std::vector<WeightRow>& extra = {}) {
  const Eigen::Index n = p.size();
  const Eigen::Index columns = p.hasTurnover() ? 2 * n : n;
  std::vector<double> rows;
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(n);
  const auto add = [&](const Eigen::VectorXd& ay, const Eigen::VectorXd& at,
                       double lo, double hi) {
    rows.insert(rows.end(), ay.data(), ay.data() + n);
    if (p.hasTurnover()) rows.insert(rows.end(), at.data(), at.data() + n);
    rows.push_back(lo);
    rows.push_back(hi);
  };
  add(Eigen::VectorXd::Ones(n), zero, p.budget(), p.budget());
  for (const WeightRow& row : extra) add(row.a, zero, row.lo, row.hi);
  if (p.hasTurnover()) {
    for (Eigen::Index i = 0; i < n; ++i) {
      Eigen::VectorXd e = zero;
      e[i] = 1;
      add(e, -e, -kInf, p.currentWeights()[i]);  // yᵢ − tᵢ ≤ x⁰ᵢ
      add(e, e, p.currentWeights()[i], kInf);    // yᵢ + tᵢ ≥ x⁰ᵢ
    }
    add(zero, Eigen::VectorXd::Ones(n), -kInf, p.turnoverLimit());
  }
  std::vector<double> lower(p.lower().data(), p.lower().data() + n);
  std::vector<double> upper(p.upper().data(), p.upper().data() + n);
  std::vector<double> cost(g.data(), g.data() + n);
  const auto size = static_cast<std::size_t>(columns);
  lower.resize(size, 0.0);
  upper.resize(size, kInf);
  cost.resize(size, 0.0);
  const kelvra::LpOptimizer lp(rows, lower, upper, cost);
  EXPECT_TRUE(lp.isProvenOptimal());
  return lp.feval();
}

}  // namespace

// Equal weights of six assets written to six decimals, as a user writes
// them, hold 1.000002: the budget then makes the answer sell 2e-6 more than
// it buys, and with the turnover limit binding one asset ends about 3e-7
// below its current weight, within the activity tolerance of both its
// turnover rows and of t = 0. The multipliers are then not unique; a fit
// resting on the row that does not bind measured gaps of 1e-8 to 6e-7 for
// answers on which all four solvers agree. The limit is half the turnover
// of the unlimited answer, so it binds.
TEST(HardCases, TurnoverRebalanceFromRoundedEqualWeightsIsOptimal) {
  // The linearised gap is first order in the weights' error, and BLEIC
  // stops about 1e-7 short: held to the layer's KKT tolerance. The
  // objectives agree to what the weights' errors leave, squared.
  constexpr double kFirstOrder = kelvra::portfolio::kKktTolerance;
  constexpr double kObjective = 1e-10;
  constexpr int kAssets = 6;
  struct Case {
    unsigned seed;
    int days;
    double riskAversion;
  };
  const Case cases[] = {{3, 611, 1.0}, {9, 833, 2.0}, {12, 944, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    PortfolioProblem problem = estimated_problem(kAssets, c.days, c.seed);
    const Objective objective = Objective::utility(c.riskAversion);
    const Result unlimited = solve(problem, objective, {Solver::ipopt});
    ASSERT_EQ(unlimited.status, Status::optimal) << unlimited.message;
    const Eigen::VectorXd current =
        Eigen::VectorXd::Constant(kAssets, 0.166667);
    const double limit = 0.5 * (unlimited.weights - Eigen::VectorXd::Constant(
                                                        kAssets, 1.0 / kAssets))
                                   .lpNorm<1>();
    problem.setTurnover(current, limit);
    const Result reference = solve(problem, objective, {Solver::ipopt});
    ASSERT_EQ(reference.status, Status::optimal) << reference.message;
    for (Solver solver : kSolvers) {
      SCOPED_TRACE(kelvra::portfolio::solver_name(solver));
      const Result r = solve(problem, objective, {solver});
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      const Eigen::VectorXd& x = r.weights;
      EXPECT_NEAR((x - current).lpNorm<1>(), limit, 1e-8);
      EXPECT_NEAR(x.sum(), 1.0, 1e-8);
      // The shape: some asset strictly between 1e-8 and 1e-6 off its
      // current weight, else the case tests less than it says.
      const Eigen::ArrayXd moved = (x - current).cwiseAbs().array();
      EXPECT_TRUE(((moved > 1e-8) && (moved < 1e-6)).any()) << moved;
      const Eigen::VectorXd gradient =
          c.riskAversion * problem.sigma() * x - problem.mu();
      const double f =
          c.riskAversion / 2 * x.dot(problem.sigma() * x) - problem.mu().dot(x);
      EXPECT_LT((gradient.dot(x) - linearised_minimum(problem, gradient)) /
                    std::abs(f),
                kFirstOrder);
      EXPECT_NEAR(r.objective, reference.objective,
                  kObjective * std::abs(reference.objective));
    }
  }
}

// Eleven assets capped at 0.25 each, for a target volatility: the layer
// searches the risk aversion of the utility problem, whose answers BLEIC
// leaves about 1e-8 apart in volatility between neighbouring risk
// aversions. The search once ended on the last such point, 1e-8 off the
// cap, a gap of 1e-8 to 1e-7 (the cap's multiplier times that distance).
// Every solver's answer must meet the target and the first-order
// conditions, and give Ipopt's expected return, which Ipopt finds with the
// cap as a constraint of its own and no search.
TEST(HardCases, TargetVolatilityWithCappedWeightsIsOptimalForEverySolver) {
  // The cap is met to rounding; the linearised gap and the expected return
  // as in the turnover case above.
  constexpr double kVolatility = 1e-11;
  constexpr double kFirstOrder = kelvra::portfolio::kKktTolerance;
  constexpr double kReturn = 1e-10;
  struct Case {
    unsigned seed;
    int days;
    double target;
  };
  const Case cases[] = {
      {3, 611, 0.13}, {15, 555, 0.14}, {18, 666, 0.10}, {20, 740, 0.16}};
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    PortfolioProblem problem = estimated_problem(11, c.days, c.seed);
    problem.setBounds(0.0, 0.25);
    const Objective objective = Objective::target_volatility(c.target);
    const Result reference = solve(problem, objective, {Solver::ipopt});
    ASSERT_EQ(reference.status, Status::optimal) << reference.message;
    const Eigen::VectorXd& mu = problem.mu();
    for (Solver solver : kSolvers) {
      SCOPED_TRACE(kelvra::portfolio::solver_name(solver));
      const Result r = solve(problem, objective, {solver});
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      const Eigen::VectorXd& x = r.weights;
      EXPECT_NEAR(r.volatility, c.target, kVolatility * c.target);
      EXPECT_NEAR(x.sum(), 1.0, 1e-8);
      // max μᵀy over the rows and the cap linearised at x: Σx·(y − x) ≤ 0.
      const Eigen::VectorXd sigmaX = problem.sigma() * x;
      const double best =
          -linearised_minimum(problem, -mu, {{sigmaX, -kInf, sigmaX.dot(x)}});
      EXPECT_LT((best - mu.dot(x)) / std::abs(mu.dot(x)), kFirstOrder);
      EXPECT_NEAR(r.expectedReturn, reference.expectedReturn,
                  kReturn * std::abs(reference.expectedReturn));
    }
  }
}
