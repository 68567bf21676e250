// Costs and a leverage limit solved by the search over the signs of the
// weights' moves: each answer against the subgradient conditions of the L1
// problem written here (no solver's multipliers), and against Ipopt on the
// program with the auxiliary variables, on a table of seeded cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;
using pf::Objective;
using pf::Status;

constexpr double kInf = std::numeric_limits<double>::infinity();
// The layer calls an answer optimal at a stationarity of 1e-6 relative to
// the gradient; the conditions here are met to within ten times that.
constexpr double kStationarity = 1e-5;
// A weight this close to a bound or to its kink counts as on it.
constexpr double kActive = 1e-7;
// Two solvers' optima of the same convex program agree to about the
// layer's gap tolerance (1e-8 relative) in the objective.
constexpr double kObjectiveAgreement = 1e-7;

// Seeded holdings summing to 1: uniform shares, normalised.
Eigen::VectorXd holdings(Eigen::Index n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(0.2, 1.0);
  Eigen::VectorXd x(n);
  for (Eigen::Index i = 0; i < n; ++i) x[i] = uniform(generator);
  return x / x.sum();
}

// For minimise F(x) + c·Σ|xᵢ − centreᵢ| over Σx = b and the bounds, with
// g = ∇F(x): each asset asks ν ∈ gᵢ + c·∂|xᵢ − centreᵢ| + N_[lᵢ,uᵢ](xᵢ), an
// interval; the least over ν of the largest distance to them is
// (max lower end − min upper end)/2 when positive.
double subgradient_violation(const Eigen::VectorXd& g, const Eigen::VectorXd& x,
                             const Eigen::VectorXd& centre, double c,
                             const Eigen::VectorXd& lower,
                             const Eigen::VectorXd& upper) {
  double highestLow = -kInf, lowestHigh = kInf;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    double sLow = -1, sHigh = 1;
    if (x[i] > centre[i] + kActive) sLow = 1;
    if (x[i] < centre[i] - kActive) sHigh = -1;
    const bool atUpper = upper[i] - x[i] <= kActive;
    const bool atLower = x[i] - lower[i] <= kActive;
    const double lo = atLower ? -kInf : g[i] + c * sLow;
    const double hi = atUpper ? kInf : g[i] + c * sHigh;
    highestLow = std::max(highestLow, lo);
    lowestHigh = std::min(lowestHigh, hi);
  }
  return std::max(0.0, (highestLow - lowestHigh) / 2);
}

// The gradient of the smooth part: λΣx − μ for utility, 2Σx for minimum
// variance.
Eigen::VectorXd smooth_gradient(const pf::PortfolioProblem& p,
                                const Objective& o, const Eigen::VectorXd& x) {
  if (o.kind == Objective::Kind::utility)
    return o.value * (p.sigma() * x) - p.mu();
  return 2 * (p.sigma() * x);
}

enum class Start { seeded, outside_bounds };

struct CostCase {
  const char* name;
  Eigen::Index n;
  unsigned seed;
  bool utility;  // else minimum variance
  double lower;
  double upper;
  double cost;
  Start start;
};

// x⁰ seeded, or with one holding above the upper bound and one below the
// lower (the rest scaled to keep the sum at 1).
Eigen::VectorXd start_of(const CostCase& k) {
  Eigen::VectorXd x = holdings(k.n, k.seed + 1);
  if (k.start == Start::outside_bounds) {
    x *= 0.4;
    x[0] += k.upper + 0.1;
    x[1] = k.lower - 0.05;
    x[2] += 1 - x.sum();
  }
  return x;
}

class CostSearch : public ::testing::TestWithParam<CostCase> {};

TEST_P(CostSearch, MeetsTheL1ConditionsAndIpoptsOptimum) {
  const CostCase& k = GetParam();
  pf::PortfolioProblem p = kelvra::testing::random_problem(k.n, k.seed);
  p.setBounds(k.lower, k.upper);
  const Eigen::VectorXd x0 = start_of(k);
  p.setTransactionCost(x0, k.cost);
  const Objective o =
      k.utility ? Objective::utility(4.0) : Objective::min_variance();
  const pf::Result r = pf::solve(p, o);
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_NE(r.solverStatus.find("signs settled"), std::string::npos)
      << r.solverStatus;
  const Eigen::VectorXd lower = Eigen::VectorXd::Constant(k.n, k.lower);
  const Eigen::VectorXd upper = Eigen::VectorXd::Constant(k.n, k.upper);
  const Eigen::VectorXd g = smooth_gradient(p, o, r.weights);
  EXPECT_LE(subgradient_violation(g, r.weights, x0, k.cost, lower, upper),
            kStationarity * std::max(g.lpNorm<Eigen::Infinity>(), k.cost));
  EXPECT_NEAR(r.cost, k.cost * (r.weights - x0).lpNorm<1>(), 1e-12);

  const pf::Result ipopt = pf::solve(p, o, {pf::Solver::ipopt});
  ASSERT_EQ(ipopt.status, Status::optimal) << ipopt.message;
  EXPECT_NEAR(r.objective, ipopt.objective,
              kObjectiveAgreement * (1 + std::abs(ipopt.objective)));
}

// Held: how many weights sit at their current holding (the kink).
INSTANTIATE_TEST_SUITE_P(
    Cases, CostSearch,
    ::testing::Values(
        CostCase{"small_cost_long_only", 12, 3, true, 0, 1, 1e-4,
                 Start::seeded},
        CostCase{"binding_cost_long_only", 12, 4, true, 0, 1, 0.02,
                 Start::seeded},
        CostCase{"caps_active", 20, 5, true, 0, 0.12, 0.005, Start::seeded},
        CostCase{"long_short", 25, 6, true, -0.2, 0.4, 0.003, Start::seeded},
        CostCase{"holdings_outside_bounds", 15, 7, true, 0, 0.3, 0.004,
                 Start::outside_bounds},
        CostCase{"min_variance", 30, 8, false, 0, 0.2, 0.002, Start::seeded},
        CostCase{"min_variance_long_short", 40, 9, false, -0.1, 0.3, 0.001,
                 Start::seeded},
        CostCase{"utility_large", 80, 10, true, -0.05, 0.1, 0.002,
                 Start::seeded}),
    [](const ::testing::TestParamInfo<CostCase>& info) {
      return std::string(info.param.name);
    });

// Some weights must end at their holding for the table to test the kink:
// the binding case holds most of them there.
TEST(CostSearch, BindingCostHoldsWeightsAtTheirHoldings) {
  pf::PortfolioProblem p = kelvra::testing::random_problem(12, 4);
  const Eigen::VectorXd x0 = holdings(12, 5);
  p.setTransactionCost(x0, 0.02);
  const pf::Result r = pf::solve(p, Objective::utility(4.0));
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  const auto held =
      ((r.weights - x0).array().abs() <= kActive).cast<int>().sum();
  EXPECT_GE(held, 2);
  EXPECT_LT(held, 12);
}

// A cost above every marginal gain keeps the holdings: x = x⁰, no cost.
TEST(CostSearch, HugeCostMovesNothing) {
  pf::PortfolioProblem p = kelvra::testing::random_problem(15, 11);
  p.setBounds(-0.1, 0.5);
  const Eigen::VectorXd x0 = holdings(15, 12);
  p.setTransactionCost(x0, 1e3);
  for (const Objective& o :
       {Objective::utility(2.0), Objective::min_variance()}) {
    const pf::Result r = pf::solve(p, o);
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    EXPECT_LE((r.weights - x0).lpNorm<Eigen::Infinity>(), 1e-12);
    EXPECT_LE(r.cost, 1e-9);
  }
}

// C = 0 switches the costs off: the answer is the plain problem's.
TEST(CostSearch, ZeroCostIsThePlainProblem) {
  pf::PortfolioProblem plain = kelvra::testing::random_problem(15, 13);
  plain.setBounds(-0.1, 0.5);
  pf::PortfolioProblem costed = plain;
  costed.setTransactionCost(holdings(15, 14), 0.0);
  const pf::Result a = pf::solve(plain, Objective::utility(3.0));
  const pf::Result b = pf::solve(costed, Objective::utility(3.0));
  ASSERT_EQ(b.status, Status::optimal) << b.message;
  EXPECT_LE((a.weights - b.weights).lpNorm<Eigen::Infinity>(), 1e-12);
  EXPECT_EQ(b.cost, 0.0);
}

// A return floor net of costs puts the costs in a row: the search prices
// them by the floor's multiplier. Against Ipopt, and the floor holds.
TEST(CostSearch, TargetReturnNetOfCosts) {
  pf::PortfolioProblem p = kelvra::testing::random_problem(20, 15);
  p.setBounds(0, 0.3);
  const Eigen::VectorXd x0 = holdings(20, 16);
  p.setTransactionCost(x0, 0.002);
  const double target = 0.09;
  const pf::Result r = pf::solve(p, Objective::target_return(target));
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_NE(r.solverStatus.find("signs settled"), std::string::npos)
      << r.solverStatus;
  EXPECT_GE(r.expectedReturn - r.cost, target - 1e-9);
  const pf::Result ipopt =
      pf::solve(p, Objective::target_return(target), {pf::Solver::ipopt});
  ASSERT_EQ(ipopt.status, Status::optimal) << ipopt.message;
  EXPECT_NEAR(r.objective, ipopt.objective,
              kObjectiveAgreement * (1 + std::abs(ipopt.objective)));
}

// The highest net return μᵀx − C·Σ|x − x⁰| over Σx = 1 and 0 ≤ x ≤ u:
// separable and concave, so filled greedily from x = 0, each asset's weight
// worth μᵢ + C up to x⁰ᵢ (a sale less) and μᵢ − C beyond it.
double highest_net_return(const Eigen::VectorXd& mu, const Eigen::VectorXd& x0,
                          double cost, double upper) {
  std::vector<std::pair<double, double>> segments;  // value, width
  for (Eigen::Index i = 0; i < mu.size(); ++i) {
    const double held = std::min(x0[i], upper);
    segments.emplace_back(mu[i] + cost, held);
    segments.emplace_back(mu[i] - cost, upper - held);
  }
  std::sort(segments.rbegin(), segments.rend());
  double left = 1, total = -cost * x0.sum();
  for (const auto& [value, width] : segments) {
    const double take = std::min(left, width);
    total += value * take;
    left -= take;
  }
  return total;
}

// A floor just below the highest net return leaves one sign vector that
// can reach it: the signed rounds from the lean and from the answer without
// the costs meet an impossible floor, and the program with the trade
// variables answers instead. The same optimum as Ipopt's, the floor held.
TEST(CostSearch, FloorTheSignsCannotReachFallsBackToTheWholeProgram) {
  pf::PortfolioProblem p = kelvra::testing::random_problem(12, 61);
  const double upper = 0.3;
  p.setBounds(0, upper);
  const Eigen::VectorXd x0 = holdings(12, 62);
  const double cost = 0.01;
  p.setTransactionCost(x0, cost);
  const double target = highest_net_return(p.mu(), x0, cost, upper) - 1e-5;
  const pf::Result r = pf::solve(p, Objective::target_return(target));
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_EQ(r.solverStatus.find("signs settled"), std::string::npos)
      << r.solverStatus;
  EXPECT_GE(r.expectedReturn - r.cost, target - 1e-9);
  const pf::Result ipopt =
      pf::solve(p, Objective::target_return(target), {pf::Solver::ipopt});
  ASSERT_EQ(ipopt.status, Status::optimal) << ipopt.message;
  EXPECT_NEAR(r.objective, ipopt.objective,
              kObjectiveAgreement * (1 + std::abs(ipopt.objective)));
}

// Costs with a group limit: the group's row is one of the signed program's.
TEST(CostSearch, GroupRowsStay) {
  pf::PortfolioProblem p = kelvra::testing::random_problem(16, 17);
  p.setBounds(0, 0.4);
  p.addGroup({"first", {"A0", "A1", "A2", "A3", "A4"}, 0.1, 0.2});
  const Eigen::VectorXd x0 = holdings(16, 18);
  p.setTransactionCost(x0, 0.003);
  const pf::Result r = pf::solve(p, Objective::utility(3.0));
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_NE(r.solverStatus.find("signs settled"), std::string::npos);
  EXPECT_LE(r.weights.head(5).sum(), 0.2 + 1e-9);
  const pf::Result ipopt =
      pf::solve(p, Objective::utility(3.0), {pf::Solver::ipopt});
  ASSERT_EQ(ipopt.status, Status::optimal) << ipopt.message;
  EXPECT_NEAR(r.objective, ipopt.objective,
              kObjectiveAgreement * (1 + std::abs(ipopt.objective)));
}

// For minimise F(x) over Σx = b, the bounds and Σ|x| ≤ L: the leverage's
// multiplier λ ≥ 0 (0 when Σ|x| < L) is the price of |xᵢ|, and the
// violation is convex in λ: the least over λ by a ternary search.
double leverage_violation(const Eigen::VectorXd& g, const Eigen::VectorXd& x,
                          double limit, const Eigen::VectorXd& lower,
                          const Eigen::VectorXd& upper) {
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(x.size());
  const auto at = [&](double lambda) {
    return subgradient_violation(g, x, zero, lambda, lower, upper);
  };
  if (x.lpNorm<1>() < limit - kActive) return at(0);
  double lo = 0, hi = 10 * g.lpNorm<Eigen::Infinity>();
  for (int k = 0; k < 200; ++k) {
    const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (at(a) <= at(b))
      hi = b;
    else
      lo = a;
  }
  return at((lo + hi) / 2);
}

struct LeverageCase {
  const char* name;
  Eigen::Index n;
  unsigned seed;
  bool utility;
  double lower;
  double upper;
  double limit;
  bool binds;
};

class LeverageSearch : public ::testing::TestWithParam<LeverageCase> {};

TEST_P(LeverageSearch, MeetsTheL1ConditionsAndIpoptsOptimum) {
  const LeverageCase& k = GetParam();
  pf::PortfolioProblem p = kelvra::testing::random_problem(k.n, k.seed);
  p.setBounds(k.lower, k.upper);
  p.setMaxLeverage(k.limit);
  const Objective o =
      k.utility ? Objective::utility(1.0) : Objective::min_variance();
  const pf::Result r = pf::solve(p, o);
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_NE(r.solverStatus.find("signs settled"), std::string::npos)
      << r.solverStatus;
  EXPECT_LE(r.weights.lpNorm<1>(), k.limit + 1e-9);
  if (k.binds) {
    EXPECT_NEAR(r.weights.lpNorm<1>(), k.limit, 1e-9);
  }
  const Eigen::VectorXd lower = Eigen::VectorXd::Constant(k.n, k.lower);
  const Eigen::VectorXd upper = Eigen::VectorXd::Constant(k.n, k.upper);
  const Eigen::VectorXd g = smooth_gradient(p, o, r.weights);
  EXPECT_LE(leverage_violation(g, r.weights, k.limit, lower, upper),
            kStationarity * g.lpNorm<Eigen::Infinity>());
  const pf::Result ipopt = pf::solve(p, o, {pf::Solver::ipopt});
  ASSERT_EQ(ipopt.status, Status::optimal) << ipopt.message;
  EXPECT_NEAR(r.objective, ipopt.objective,
              kObjectiveAgreement * (1 + std::abs(ipopt.objective)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeverageSearch,
    ::testing::Values(
        LeverageCase{"utility_binding", 20, 21, true, -0.3, 0.6, 1.3, true},
        LeverageCase{"utility_tight", 30, 22, true, -0.5, 0.5, 1.02, true},
        LeverageCase{"min_variance", 25, 23, false, -0.4, 0.4, 1.1, false},
        LeverageCase{"utility_loose", 15, 24, true, -0.2, 0.5, 3.0, false},
        LeverageCase{"utility_large", 80, 25, true, -0.1, 0.1, 1.2, true}),
    [](const ::testing::TestParamInfo<LeverageCase>& info) {
      return std::string(info.param.name);
    });

// A turnover limit shares the trade variables with costs: the search takes
// it alone or with them, its price the limit's multiplier, and reaches
// Ipopt's optimum of the whole program within the limit.
struct TurnoverCase {
  const char* name;
  double cost;
  double limit;
  bool utility;
  bool binds;
};

class TurnoverSearch : public ::testing::TestWithParam<TurnoverCase> {};

TEST_P(TurnoverSearch, ReachesIpoptsOptimumWithinTheLimit) {
  const TurnoverCase& k = GetParam();
  pf::PortfolioProblem p = kelvra::testing::random_problem(15, 51);
  p.setBounds(-0.1, 0.4);
  const Eigen::VectorXd x0 = holdings(15, 52);
  p.setTurnover(x0, k.limit);
  if (k.cost > 0) p.setTransactionCost(x0, k.cost);
  const Objective objective =
      k.utility ? Objective::utility(3.0) : Objective::min_variance();
  const pf::Result r = pf::solve(p, objective);
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_NE(r.solverStatus.find("signs settled"), std::string::npos)
      << r.solverStatus;
  const double traded = (r.weights - x0).lpNorm<1>();
  EXPECT_LE(traded, k.limit * (1 + 1e-9));
  if (k.binds) {
    EXPECT_NEAR(traded, k.limit, 1e-8);
  }
  const pf::Result ipopt = pf::solve(p, objective, {pf::Solver::ipopt});
  ASSERT_EQ(ipopt.status, Status::optimal) << ipopt.message;
  EXPECT_NEAR(r.objective, ipopt.objective,
              kObjectiveAgreement * (1 + std::abs(ipopt.objective)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnoverSearch,
    ::testing::Values(TurnoverCase{"utility_binding", 0.0, 0.2, true, true},
                      TurnoverCase{"utility_loose", 0.0, 0.9, true, false},
                      TurnoverCase{"min_variance_binding", 0.0, 0.1, false,
                                   true},
                      TurnoverCase{"with_costs", 0.002, 0.2, true, true}),
    [](const ::testing::TestParamInfo<TurnoverCase>& info) {
      return std::string(info.param.name);
    });

// Where other per-asset auxiliaries share the program, or another solver
// is chosen, the search declines and the program is solved as it stands:
// the answer is the same optimum (Ipopt's), without the search's words.
struct Decline {
  const char* name;
  bool turnover;
  bool leverage;
  pf::Solver solver;
};

class SignSearchDeclines : public ::testing::TestWithParam<Decline> {};

TEST_P(SignSearchDeclines, SolvesTheProgramAsItStands) {
  const Decline& k = GetParam();
  pf::PortfolioProblem p = kelvra::testing::random_problem(12, 31);
  p.setBounds(-0.2, 0.5);
  const Eigen::VectorXd x0 = holdings(12, 32);
  p.setTransactionCost(x0, 0.003);
  if (k.turnover) p.setTurnover(x0, 0.3);
  if (k.leverage) p.setMaxLeverage(1.2);
  const pf::Result r = pf::solve(p, Objective::utility(3.0), {k.solver});
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_EQ(r.solverStatus.find("signs settled"), std::string::npos)
      << r.solverStatus;
  if (k.solver == pf::Solver::ipopt) return;
  const pf::Result ipopt =
      pf::solve(p, Objective::utility(3.0), {pf::Solver::ipopt});
  ASSERT_EQ(ipopt.status, Status::optimal) << ipopt.message;
  EXPECT_NEAR(r.objective, ipopt.objective,
              kObjectiveAgreement * (1 + std::abs(ipopt.objective)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SignSearchDeclines,
                         ::testing::Values(Decline{"costs_and_leverage", false,
                                                   true, pf::Solver::automatic},
                                           Decline{"ipopt", false, false,
                                                   pf::Solver::ipopt}),
                         [](const ::testing::TestParamInfo<Decline>& info) {
                           return std::string(info.param.name);
                         });

// The problems the search may answer are solved before the feasibility
// analysis; an impossible one still ends with the analysis's reason, word
// for word what a solver the search leaves alone (Ipopt) reports.
TEST(SignSearchProblems, ImpossibleOnesKeepTheAnalysisReason) {
  const auto impossible = [](int which) {
    pf::PortfolioProblem p = kelvra::testing::random_problem(10, 41);
    p.setBounds(-0.2, 0.5);
    if (which == 0) {
      p.setBounds(0, 0.05);  // ten names at 5% cannot reach the budget
      p.setTransactionCost(holdings(10, 42), 0.003);
    } else if (which == 1) {
      p.setMaxLeverage(0.9);  // below the budget's least gross exposure
    } else {
      p.setBounds(0, 0.5);  // A0 + A1 ≥ 0.6 and A0 + A1 + A2 ≤ 0.4
      p.addGroup({"low", {"A0", "A1"}, 0.6, 1.0});
      p.addGroup({"high", {"A0", "A1", "A2"}, 0.0, 0.4});
      p.setTransactionCost(holdings(10, 43), 0.003);
    }
    return p;
  };
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    const pf::PortfolioProblem p = impossible(which);
    const pf::Result searched = pf::solve(p, Objective::utility(2.0));
    const pf::Result analysed =
        pf::solve(p, Objective::utility(2.0), {pf::Solver::ipopt});
    EXPECT_EQ(searched.status, Status::infeasible) << searched.message;
    EXPECT_EQ(analysed.status, Status::infeasible) << analysed.message;
    EXPECT_EQ(searched.message, analysed.message);
  }
}

// A warm handle carries the signed program's active set from one solve to
// the next; the answer is the cold one.
TEST(CostSearch, WarmHandleGivesTheColdAnswer) {
  pf::PortfolioProblem p = kelvra::testing::random_problem(20, 33);
  p.setBounds(0, 0.3);
  p.setTransactionCost(holdings(20, 34), 0.002);
  const pf::Result cold = pf::solve(p, Objective::utility(3.0));
  pf::SolveOptions options;
  options.warmStart = pf::make_warm_start();
  for (int k = 0; k < 2; ++k) {
    const pf::Result warm = pf::solve(p, Objective::utility(3.0), options);
    ASSERT_EQ(warm.status, Status::optimal) << warm.message;
    EXPECT_LE((warm.weights - cold.weights).lpNorm<Eigen::Infinity>(), 1e-9);
  }
}

}  // namespace
