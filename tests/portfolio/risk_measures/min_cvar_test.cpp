// Minimum CVaR against answers found without the library's program: a
// two-asset set whose optimum is known in closed form, every vertex of a
// tiny Rockafellar–Uryasev program enumerated here, and feasible moves from
// the answer that never lower its CVaR.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <kelvra/portfolio/risk_measures/tail_loss.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;
using pf::Objective;
using pf::PortfolioProblem;
using pf::Result;
using pf::Status;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Clp's vertex against one solved here: both exact to rounding.
constexpr double kVertex = 1e-10;

// Two assets whose losses fall in different scenarios: A loses a in the
// first, B loses b in the second, both gain 0.01 in the other two.
PortfolioProblem two_losses(double a, double b) {
  Eigen::Matrix2d sigma;
  sigma << 0.04, 0.0, 0.0, 0.09;
  PortfolioProblem problem({"A", "B"}, Eigen::Vector2d(0.10, 0.05), sigma);
  Eigen::MatrixXd r(4, 2);
  r << -a, 0, 0, -b, 0.01, 0.01, 0.01, 0.01;
  problem.setScenarios(r);
  return problem;
}

struct ClosedForm {
  const char* name;
  double a, b, alpha, floor;
  double w;  // A's weight at the optimum
  double cvar, var;
};

// Long-only, budget 1, x = (w, 1 − w). At α = 0.75 the tail is the one worst
// scenario: CVaR = max(wa, (1 − w)b), least at w = b/(a + b), where it is
// ab/(a + b) and so is VaR. A floor μᵀx ≥ R needs w ≥ (R − 0.05)/0.05. At
// α = 0.5 the tail is the two losses: CVaR = (wa + (1 − w)b)/2, least at
// w = 0 when a > b, where VaR is the second least loss, the gain 0.01.
TEST(MinCvar, TwoAssetsMeetTheClosedForm) {
  const std::vector<ClosedForm> cases{
      {"kink", 0.04, 0.02, 0.75, -kInfinity, 1.0 / 3, 0.04 / 3, 0.04 / 3},
      {"kink, other side", 0.03, 0.05, 0.75, -kInfinity, 0.625, 0.01875,
       0.01875},
      {"floor below the kink", 0.04, 0.02, 0.75, 0.06, 1.0 / 3, 0.04 / 3,
       0.04 / 3},
      {"floor binds", 0.04, 0.02, 0.75, 0.075, 0.5, 0.02, 0.01},
      {"tail of two, a corner", 0.04, 0.02, 0.5, -kInfinity, 0.0, 0.01, -0.01},
  };
  for (const ClosedForm& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r =
        pf::solve(two_losses(c.a, c.b), Objective::min_cvar(c.alpha, c.floor));
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    EXPECT_NEAR(r.weights[0], c.w, 1e-9);
    EXPECT_NEAR(r.weights[1], 1 - c.w, 1e-9);
    EXPECT_NEAR(r.cvar, c.cvar, 1e-12);
    EXPECT_NEAR(r.var, c.var, 1e-12);
    EXPECT_EQ(r.objective, r.cvar);
    EXPECT_EQ(r.solver, pf::Solver::clp);
    EXPECT_NEAR(r.expectedReturn, 0.10 * c.w + 0.05 * (1 - c.w), 1e-12);
    EXPECT_LE(r.kktResidual, pf::kKktTolerance);
    EXPECT_LE(r.complementarityGap, pf::kGapTolerance);
  }
}

// The least objective over every vertex of minimise ζ + Σu/((1 − α)T)
// subject to 1ᵀx = 1, rₜᵀx + ζ + uₜ ≥ 0, 0 ≤ x ≤ cap, u ≥ 0: each choice of
// as many active inequalities as the variables less one, solved with the
// budget, kept when it satisfies the rest. Variables (x, ζ, u).
double least_vertex(const Eigen::MatrixXd& r, double alpha, double cap) {
  const Eigen::Index n = r.cols(), T = r.rows(), v = n + 1 + T;
  // Inequalities g·v ≥ h.
  std::vector<Eigen::VectorXd> g;
  std::vector<double> h;
  for (Eigen::Index t = 0; t < T; ++t) {
    Eigen::VectorXd row = Eigen::VectorXd::Zero(v);
    row.head(n) = r.row(t).transpose();
    row[n] = 1;
    row[n + 1 + t] = 1;
    g.push_back(row);
    h.push_back(0);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    Eigen::VectorXd row = Eigen::VectorXd::Zero(v);
    row[i] = 1;
    g.push_back(row);
    h.push_back(0);
    row[i] = -1;
    g.push_back(row);
    h.push_back(-cap);
  }
  for (Eigen::Index t = 0; t < T; ++t) {
    Eigen::VectorXd row = Eigen::VectorXd::Zero(v);
    row[n + 1 + t] = 1;
    g.push_back(row);
    h.push_back(0);
  }
  Eigen::VectorXd cost = Eigen::VectorXd::Zero(v);
  cost[n] = 1;
  cost.tail(T).setConstant(1 / ((1 - alpha) * static_cast<double>(T)));

  const std::size_t m = g.size();
  const auto active = static_cast<std::size_t>(v - 1);
  std::vector<bool> chosen(m, false);
  std::fill(chosen.begin(), chosen.begin() + static_cast<long>(active), true);
  double best = kInfinity;
  do {
    Eigen::MatrixXd A(v, v);
    Eigen::VectorXd rhs(v);
    A.row(0).setZero();
    A.row(0).head(n).setOnes();
    rhs[0] = 1;
    Eigen::Index k = 1;
    for (std::size_t j = 0; j < m; ++j)
      if (chosen[j]) {
        A.row(k) = g[j].transpose();
        rhs[k++] = h[j];
      }
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(A);
    if (lu.rank() < v) continue;
    const Eigen::VectorXd point = lu.solve(rhs);
    bool feasible = true;
    for (std::size_t j = 0; j < m && feasible; ++j)
      feasible = g[j].dot(point) >= h[j] - 1e-12;
    if (feasible) best = std::min(best, cost.dot(point));
  } while (std::prev_permutation(chosen.begin(), chosen.end()));
  return best;
}

TEST(MinCvar, TinyProgramMeetsItsLeastVertex) {
  Eigen::MatrixXd r(4, 3);
  r << -0.03, 0.01, 0.02,  //
      0.02, -0.04, 0.01,   //
      0.01, 0.02, -0.05,   //
      -0.01, -0.01, 0.03;
  const struct {
    double alpha, cap;
  } cases[] = {{0.6, 0.6}, {0.75, 0.5}, {0.5, 1.0}, {0.9, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("alpha " + std::to_string(c.alpha) + ", cap " +
                 std::to_string(c.cap));
    PortfolioProblem problem({"A", "B", "C"}, Eigen::Vector3d(0.1, 0.1, 0.1),
                             Eigen::Matrix3d::Identity() * 0.04);
    problem.setBounds(0.0, c.cap).setScenarios(r);
    const Result result = pf::solve(problem, Objective::min_cvar(c.alpha));
    ASSERT_EQ(result.status, Status::optimal) << result.message;
    const double least = least_vertex(r, c.alpha, c.cap);
    EXPECT_NEAR(result.cvar, least, kVertex);
    EXPECT_NEAR(pf::tail_loss(r, result.weights, c.alpha).cvar, least, kVertex);
  }
}

// Whether a point meets the bounds, the group, the turnover limit and the
// budget of the problem below, to a rounding of Clp's vertex.
struct Constraints {
  double cap;
  std::vector<Eigen::Index> group;
  double groupUpper;
  Eigen::VectorXd current;
  double turnover;

  bool hold(const Eigen::VectorXd& x) const {
    constexpr double kSlack = 1e-12;
    double inGroup = 0;
    for (Eigen::Index i : group) inGroup += x[i];
    return (x.array() >= -kSlack).all() && (x.array() <= cap + kSlack).all() &&
           inGroup <= groupUpper + kSlack &&
           (x - current).lpNorm<1>() <= turnover + kSlack &&
           std::abs(x.sum() - 1) < kSlack;
  }
};

// Under bounds, a group and a turnover limit that bind, every feasible
// move of the answer (along a direction that keeps the budget) leaves its
// CVaR where it was or higher: for a convex objective that is the optimum.
TEST(MinCvar, FeasibleMovesNeverLowerTheCvarUnderEveryConstraint) {
  const Eigen::Index n = 6, T = 250;
  PortfolioProblem problem = kelvra::testing::random_problem(n, 3);
  std::mt19937 generator(17);
  std::normal_distribution<double> normal(0.0, 0.02);
  Eigen::MatrixXd r(T, n);
  for (Eigen::Index j = 0; j < n; ++j)
    for (Eigen::Index t = 0; t < T; ++t)
      r(t, j) = normal(generator) + 0.002 * static_cast<double>(j);
  const Constraints limits{
      0.35, {0, 1, 2}, 0.5, Eigen::VectorXd::Constant(n, 1.0 / n), 0.15};
  problem.setBounds(0.0, limits.cap)
      .addGroup({"first", {"A0", "A1", "A2"}, -kInfinity, limits.groupUpper})
      .setTurnover(limits.current, limits.turnover)
      .setScenarios(r);
  const double alpha = 0.9;
  const Result result = pf::solve(problem, Objective::min_cvar(alpha));
  ASSERT_EQ(result.status, Status::optimal) << result.message;
  ASSERT_TRUE(limits.hold(result.weights));
  EXPECT_NEAR((result.weights - limits.current).lpNorm<1>(), limits.turnover,
              1e-9);  // the limit binds
  EXPECT_NEAR(result.cvar, pf::tail_loss(r, result.weights, alpha).cvar, 1e-14);

  std::uniform_int_distribution<Eigen::Index> asset(0, n - 1);
  std::uniform_real_distribution<double> step(1e-6, 1e-2);
  int tried = 0;
  for (int k = 0; k < 20000; ++k) {
    const Eigen::Index from = asset(generator), to = asset(generator);
    if (from == to) continue;
    Eigen::VectorXd x = result.weights;
    const double s = step(generator);
    x[from] -= s;
    x[to] += s;
    if (!limits.hold(x)) continue;
    ++tried;
    ASSERT_GE(pf::tail_loss(r, x, alpha).cvar, result.cvar - 1e-13)
        << "moving " << s << " from " << from << " to " << to;
  }
  EXPECT_GT(tried, 100);
}

TEST(MinCvar, RefusesWhatIsNoLinearProgramOrHasNoScenarios) {
  const PortfolioProblem plain({"A", "B"}, Eigen::Vector2d(0.1, 0.05),
                               Eigen::Matrix2d::Identity() * 0.04);
  PortfolioProblem penalised = two_losses(0.04, 0.02);
  penalised.setL2Penalty(0.1);
  const PortfolioProblem scenarios = two_losses(0.04, 0.02);
  const struct {
    const char* name;
    const PortfolioProblem& problem;
    Objective objective;
    const char* reason;
  } cases[] = {
      {"no scenarios", plain, Objective::min_cvar(), "scenarios"},
      {"L2 penalty", penalised, Objective::min_cvar(), "linear program"},
      {"alpha 1", scenarios, Objective::min_cvar(1.0), "(0, 1)"},
      {"alpha 0", scenarios, Objective::min_cvar(0.0), "(0, 1)"},
      {"NaN floor", scenarios,
       Objective::min_cvar(0.9, std::numeric_limits<double>::quiet_NaN()),
       "floor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      pf::solve(c.problem, c.objective);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << e.what();
    }
  }
}

// A floor above every achievable return is infeasible with the range; with
// unlimited shorts of an asset that always trails the other, CVaR has no
// finite minimum, and neither is called optimal.
TEST(MinCvar, AnUnreachableFloorOrAnUnboundedTailIsNoAnswer) {
  const Result high =
      pf::solve(two_losses(0.04, 0.02), Objective::min_cvar(0.75, 0.2));
  EXPECT_EQ(high.status, Status::infeasible);
  EXPECT_NE(high.message.find("achievable [0.05, 0.1]"), std::string::npos)
      << high.message;
  EXPECT_TRUE(high.weights.array().isNaN().all());

  PortfolioProblem spread({"A", "B"}, Eigen::Vector2d(0.1, 0.05),
                          Eigen::Matrix2d::Identity() * 0.04);
  Eigen::MatrixXd r(3, 2);
  r << 0.02, 0.01, -0.01, -0.02, 0.00, -0.01;  // A is B plus 0.01
  spread.setBounds(-kInfinity, kInfinity).setScenarios(r);
  const Result unbounded = pf::solve(spread, Objective::min_cvar(0.5));
  EXPECT_EQ(unbounded.status, Status::unbounded) << unbounded.message;
  EXPECT_TRUE(std::isnan(unbounded.cvar));
}

}  // namespace
