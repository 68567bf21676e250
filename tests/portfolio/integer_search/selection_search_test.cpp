// At most K names and a minimum position P, by branch and bound, against
// the best of every support enumerated here, each solved as a plain problem
// with the weights outside it held at 0 and those inside it at least P.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace pf = kelvra::portfolio;
using kelvra::testing::random_problem;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A minimised objective's value, or the negated Sharpe or diversification
// ratio.
double minimised(const pf::Objective& objective, double value) {
  return objective.kind == pf::Objective::Kind::max_sharpe ||
                 objective.kind == pf::Objective::Kind::max_diversification
             ? -value
             : value;
}

// The best value (minimised) over the supports of each size 0..n: entry k
// is the best with k names allowed to be held (those outside held at 0),
// +inf where no such support is feasible. Each held asset is long (≥ P)
// or, where its lower bound allows, short (≤ −P).
std::vector<double> best_by_size(const pf::PortfolioProblem& base,
                                 const pf::Objective& objective, double P) {
  const Eigen::Index n = base.size();
  std::vector<double> best(static_cast<std::size_t>(n + 1), kInfinity);
  std::vector<int> side(static_cast<std::size_t>(n), 0);  // 0, +1, −1
  const std::function<void(Eigen::Index, int)> visit = [&](Eigen::Index i,
                                                           int held) {
    if (i == n) {
      Eigen::VectorXd lower = base.lower(), upper = base.upper();
      for (Eigen::Index j = 0; j < n; ++j) {
        const int s = side[static_cast<std::size_t>(j)];
        if (s == 0) lower[j] = upper[j] = 0;
        if (s > 0 && P > 0) lower[j] = std::max(lower[j], P);
        if (s < 0) upper[j] = std::min(upper[j], -P);
        if (lower[j] > upper[j]) return;
      }
      pf::PortfolioProblem restricted = base;
      restricted.setBounds(lower, upper);
      const pf::Result r = pf::solve(restricted, objective);
      if (r.status == pf::Status::infeasible) return;
      ASSERT_EQ(r.status, pf::Status::optimal) << r.message;
      double& slot = best[static_cast<std::size_t>(held)];
      slot = std::min(slot, minimised(objective, r.objective));
      return;
    }
    for (int s : {0, 1, -1}) {
      // Without P a held weight takes either sign within its bounds.
      if (s < 0 && (P == 0 || !(base.lower()[i] < 0))) continue;
      side[static_cast<std::size_t>(i)] = s;
      visit(i + 1, held + (s != 0));
    }
    side[static_cast<std::size_t>(i)] = 0;
  };
  visit(0, 0);
  return best;
}

struct EnumerationCase {
  const char* name;
  Eigen::Index n;
  unsigned seed;
  pf::Objective objective;
  double minPosition;
  double lower;  // every asset's bounds
  double upper;
  bool groups;          // two sector groups with floors that bind
  bool limitCount;      // K from 1 to n, else P alone
  bool spread = false;  // variances four orders of magnitude apart
};

std::ostream& operator<<(std::ostream& out, const EnumerationCase& c) {
  return out << c.name;
}

pf::PortfolioProblem base_of(const EnumerationCase& c) {
  pf::PortfolioProblem problem =
      c.spread ? kelvra::testing::spread_problem(c.n, c.seed)
               : random_problem(c.n, c.seed);
  problem.setBounds(c.lower, c.upper);
  if (c.groups) {
    // The first three assets hold at least 40%, the last three at least 30%.
    problem.addGroup({"first", {"A0", "A1", "A2"}, 0.4, kInfinity});
    const std::string a = "A" + std::to_string(c.n - 3),
                      b = "A" + std::to_string(c.n - 2),
                      d = "A" + std::to_string(c.n - 1);
    problem.addGroup({"last", {a, b, d}, 0.3, kInfinity});
  }
  return problem;
}

class AgainstEnumeration : public ::testing::TestWithParam<EnumerationCase> {};

TEST_P(AgainstEnumeration, EveryKFindsTheBestSupport) {
  const EnumerationCase& c = GetParam();
  const pf::PortfolioProblem base = base_of(c);
  const std::vector<double> bySize =
      best_by_size(base, c.objective, c.minPosition);
  const int first = c.limitCount ? 1 : static_cast<int>(c.n);
  for (int K = first; K <= c.n; ++K) {
    SCOPED_TRACE("K = " + std::to_string(K));
    double best = kInfinity;
    for (int k = 0; k <= K; ++k)
      best = std::min(best, bySize[static_cast<std::size_t>(k)]);
    pf::PortfolioProblem problem = base;
    if (c.limitCount) problem.setMaxAssets(K);
    problem.setMinPosition(c.minPosition);
    const pf::Result r = pf::solve(problem, c.objective);
    if (best == kInfinity) {
      EXPECT_EQ(r.status, pf::Status::infeasible);
      continue;
    }
    ASSERT_EQ(r.status, pf::Status::optimal) << r.message;
    const double found = minimised(c.objective, r.objective);
    // The search proves a relative gap of 1e-6 to the objective's size.
    EXPECT_NEAR(found, best, 2e-6 * std::abs(best) + 1e-12);
    EXPECT_LE(r.gap, 1e-6);
    EXPECT_LE(minimised(c.objective, r.bound), best + 1e-12 * std::abs(best));
    int held = 0;
    for (Eigen::Index i = 0; i < c.n; ++i) {
      if (r.weights[i] == 0) continue;
      ++held;
      EXPECT_GE(std::abs(r.weights[i]), c.minPosition - 1e-8) << i;
    }
    EXPECT_LE(held, K);
    EXPECT_GT(r.nodes, 0);
  }
}

const pf::Objective kMinVariance = pf::Objective::min_variance();
const pf::Objective kUtility = pf::Objective::utility(3.0);

INSTANTIATE_TEST_SUITE_P(
    Supports, AgainstEnumeration,
    ::testing::Values(
        EnumerationCase{"MinVarianceCountOnly", 10, 11, kMinVariance, 0.0, 0.0,
                        1.0, false, true},
        EnumerationCase{"MinVarianceWithMinimum", 10, 12, kMinVariance, 0.05,
                        0.0, 1.0, false, true},
        EnumerationCase{"UtilityWithMinimum", 10, 13, kUtility, 0.05, 0.0, 1.0,
                        false, true},
        EnumerationCase{"UtilityCappedWeights", 10, 14, kUtility, 0.0, 0.0, 0.3,
                        false, true},
        EnumerationCase{"TargetReturn", 9, 15,
                        pf::Objective::target_return(0.09), 0.03, 0.0, 1.0,
                        false, true},
        EnumerationCase{"MaxSharpe", 9, 16, pf::Objective::max_sharpe(0.01),
                        0.04, 0.0, 1.0, false, true},
        EnumerationCase{"GroupsBinding", 10, 17, kMinVariance, 0.02, 0.0, 0.5,
                        true, true},
        EnumerationCase{"MinimumAlone", 12, 18, kMinVariance, 0.12, 0.0, 1.0,
                        false, false},
        EnumerationCase{"ShortsBothSides", 6, 19, kUtility, 0.1, -0.5, 1.0,
                        false, true},
        EnumerationCase{"ShortSharpe", 6, 20, pf::Objective::max_sharpe(0.0),
                        0.1, -0.3, 1.0, false, true},
        EnumerationCase{"SpreadMinVariance", 10, 22, kMinVariance, 0.03, 0.0,
                        1.0, false, true, true},
        EnumerationCase{"SpreadUtility", 10, 23, kUtility, 0.03, 0.0, 1.0,
                        false, true, true},
        EnumerationCase{"SpreadSharpe", 9, 25, pf::Objective::max_sharpe(0.01),
                        0.04, 0.0, 1.0, false, true, true},
        EnumerationCase{"MaxDiversification", 9, 26,
                        pf::Objective::max_diversification(), 0.04, 0.0, 1.0,
                        false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A turnover limit adds variables of no curvature, so each node runs on the
// interior point: the same answers as the enumeration.
TEST(AgainstEnumerationWithTurnover, EveryKFindsTheBestSupport) {
  pf::PortfolioProblem base = random_problem(8, 21);
  Eigen::VectorXd current = Eigen::VectorXd::Zero(8);
  current.head(4).setConstant(0.25);
  base.setTurnover(current, 0.8);
  const std::vector<double> bySize = best_by_size(base, kUtility, 0.05);
  for (int K = 1; K <= 8; ++K) {
    SCOPED_TRACE("K = " + std::to_string(K));
    double best = kInfinity;
    for (int k = 0; k <= K; ++k)
      best = std::min(best, bySize[static_cast<std::size_t>(k)]);
    pf::PortfolioProblem problem = base;
    problem.setMaxAssets(K).setMinPosition(0.05);
    const pf::Result r = pf::solve(problem, kUtility);
    if (best == kInfinity) {
      EXPECT_EQ(r.status, pf::Status::infeasible);
      continue;
    }
    ASSERT_EQ(r.status, pf::Status::optimal) << r.message;
    EXPECT_NEAR(r.objective, best, 2e-6 * std::abs(best) + 1e-12);
    EXPECT_LE((r.weights.array() != 0).count(), K);
  }
}

// A hard search: many names to choose among and a minimum that binds.
constexpr int kHardMaxAssets = 10;
pf::PortfolioProblem hard_problem() {
  pf::PortfolioProblem problem = kelvra::testing::dow_jones();
  problem.setMaxAssets(kHardMaxAssets).setMinPosition(0.05);
  return problem;
}

TEST(SearchLimits, ANodeLimitKeepsTheBestPortfolioAndAProvenBound) {
  const pf::PortfolioProblem problem = hard_problem();
  const pf::Result full = pf::solve(problem, kMinVariance);
  ASSERT_EQ(full.status, pf::Status::optimal) << full.message;
  ASSERT_GT(full.nodes, 20);
  pf::SolveOptions options;
  options.nodeLimit = 10;
  const pf::Result r = pf::solve(problem, kMinVariance, options);
  ASSERT_EQ(r.status, pf::Status::node_limit) << r.message;
  EXPECT_NE(r.message.find("node limit"), std::string::npos) << r.message;
  ASSERT_TRUE(r.weights.allFinite());
  EXPECT_LE(r.nodes, 12);  // the limit, and the heuristic's one solve
  // The stopped search brackets the optimum the full one proves.
  EXPECT_GE(r.objective, full.objective * (1 - 1e-9));
  EXPECT_LE(r.bound, full.objective * (1 + 1e-9));
  // Its figures are those of its weights, which keep K and P.
  EXPECT_NEAR(r.volatility,
              std::sqrt(r.weights.dot(problem.sigma() * r.weights)), 1e-12);
  EXPECT_NEAR(r.objective, r.volatility * r.volatility, 1e-15);
  EXPECT_LE((r.weights.array() != 0).count(), kHardMaxAssets);
  // The gap is the distance to the bound relative to the variance.
  EXPECT_NEAR(r.gap, (r.objective - r.bound) / r.objective, 1e-9);
  EXPECT_GT(r.gap, 1e-6);
}

TEST(SearchLimits, ATimeLimitBeforeAnyPortfolioLeavesNoWeights) {
  pf::SolveOptions options;
  options.timeLimit = 1e-12;
  const pf::Result r = pf::solve(hard_problem(), kMinVariance, options);
  EXPECT_EQ(r.status, pf::Status::time_limit);
  EXPECT_NE(r.message.find("time limit"), std::string::npos) << r.message;
  EXPECT_TRUE(r.weights.array().isNaN().all());
}

TEST(SearchLimits, StatusNamesOfTheLimits) {
  EXPECT_STREQ(pf::status_name(pf::Status::time_limit), "time_limit");
  EXPECT_STREQ(pf::status_name(pf::Status::node_limit), "node_limit");
}

TEST(SearchLimits, APlainSolveReportsNoSearch) {
  const pf::Result r = pf::solve(random_problem(5, 3), kMinVariance);
  ASSERT_EQ(r.status, pf::Status::optimal);
  EXPECT_TRUE(std::isnan(r.bound));
  EXPECT_TRUE(std::isnan(r.gap));
  EXPECT_EQ(r.nodes, 0);
}

TEST(SearchLimits, LimitsThatAreNotPositiveAreRefused) {
  const pf::PortfolioProblem problem = hard_problem();
  pf::SolveOptions options;
  options.timeLimit = 0;
  EXPECT_THROW(pf::solve(problem, kMinVariance, options),
               std::invalid_argument);
  options.timeLimit = std::nan("");
  EXPECT_THROW(pf::solve(problem, kMinVariance, options),
               std::invalid_argument);
  options = {};
  options.nodeLimit = -1;
  EXPECT_THROW(pf::solve(problem, kMinVariance, options),
               std::invalid_argument);
}

TEST(SearchRefusals, OnlyTheEngineSearches) {
  const pf::PortfolioProblem problem = hard_problem();
  pf::SolveOptions ipopt;
  ipopt.solver = pf::Solver::ipopt;
  EXPECT_THROW(pf::solve(problem, kMinVariance, ipopt), std::invalid_argument);
}

// No objective may answer optimal past K or P: each searches them or
// refuses them (the allocations of risk parity and HRP, min CVaR's linear
// program).
TEST(SearchRefusals, EveryObjectiveHoldsTheNamesOrRefusesThem) {
  pf::PortfolioProblem base = random_problem(8, 31);
  std::mt19937 generator(5);
  std::normal_distribution<double> normal(0.0005, 0.01);
  Eigen::MatrixXd scenarios(60, 8);
  for (Eigen::Index t = 0; t < scenarios.rows(); ++t)
    for (Eigen::Index i = 0; i < 8; ++i) scenarios(t, i) = normal(generator);
  base.setScenarios(scenarios);
  base.setBenchmark(Eigen::VectorXd::Constant(8, 0.125));
  const pf::Objective objectives[] = {pf::Objective::utility(2.0),
                                      pf::Objective::min_variance(),
                                      pf::Objective::target_return(0.07),
                                      pf::Objective::target_volatility(0.4),
                                      pf::Objective::max_sharpe(0.0),
                                      pf::Objective::max_diversification(),
                                      pf::Objective::min_tracking_error(),
                                      pf::Objective::risk_parity(),
                                      pf::Objective::hrp(),
                                      pf::Objective::min_cvar(0.95)};
  for (const pf::Objective& objective : objectives) {
    for (const bool count : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(objective.kind)) +
                   (count ? " K = 3" : " P = 0.2"));
      pf::PortfolioProblem problem = base;
      if (count)
        problem.setMaxAssets(3);
      else
        problem.setMinPosition(0.2);
      pf::Result r;
      try {
        r = pf::solve(problem, objective);
      } catch (const std::invalid_argument&) {
        continue;  // refused: the caller is told
      }
      ASSERT_EQ(r.status, pf::Status::optimal) << r.message;
      int held = 0;
      for (Eigen::Index i = 0; i < 8; ++i) {
        if (r.weights[i] == 0) continue;
        ++held;
        if (!count) {
          EXPECT_GE(std::abs(r.weights[i]), 0.2 - 1e-8) << i;
        }
      }
      if (count) {
        EXPECT_LE(held, 3);
      }
    }
  }
}

TEST(SearchSetters, ANegativeCountOrAMinimumThatIsNotFiniteIsRefused) {
  pf::PortfolioProblem problem = random_problem(4, 1);
  EXPECT_THROW(problem.setMaxAssets(-1), std::invalid_argument);
  EXPECT_THROW(problem.setMinPosition(-0.1), std::invalid_argument);
  EXPECT_THROW(problem.setMinPosition(std::nan("")), std::invalid_argument);
  EXPECT_THROW(problem.setMinPosition(kInfinity), std::invalid_argument);
  EXPECT_FALSE(problem.hasSelection());
  problem.setMinPosition(0.1);
  EXPECT_TRUE(problem.hasSelection());
  EXPECT_FALSE(problem.hasMaxAssets());
  problem.setMaxAssets(2);
  EXPECT_EQ(problem.maxAssets(), 2);
}

}  // namespace
