// The target return as a floor, and limits too large to bind anything, on
// every solver, against closed forms of a problem whose answers lie inside
// every bound.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <kelvra/portfolio/solve/solve.hpp>
#include <string>
#include <vector>

namespace {

using kelvra::portfolio::Group;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::Solver;
using kelvra::portfolio::Status;

// Weights to an active-set solver's accuracy (it stops about 1e-7 short);
// returns, being linear in them, to the same.
constexpr double kWeights = 1e-6;
constexpr double kRiskFree = 0.02;

const Solver kSolvers[] = {Solver::automatic, Solver::ipopt,
                           Solver::alglib_bleic, Solver::alglib_ipm,
                           Solver::dense_qp};

// Σ = D + 0.005·11ᵀ, whose Σ⁻¹1 is a positive multiple of D⁻¹1, and
// μ = r_f + 3Σw, whose tangency portfolio is w: the minimum-variance, the
// tangency and every frontier portfolio between them hold each asset at a
// weight inside (0, 1), where no bound binds.
struct FiveAssets {
  Eigen::VectorXd d{
      (Eigen::VectorXd(5) << 0.04, 0.09, 0.0625, 0.0225, 0.05).finished()};
  Eigen::VectorXd w{
      (Eigen::VectorXd(5) << 0.1, 0.15, 0.2, 0.25, 0.3).finished()};
  Eigen::MatrixXd sigma =
      Eigen::MatrixXd(d.asDiagonal()) + Eigen::MatrixXd::Constant(5, 5, 0.005);
  Eigen::VectorXd mu = (kRiskFree + 3 * (sigma * w).array()).matrix();

  PortfolioProblem problem() const {
    return PortfolioProblem({"A", "B", "C", "D", "E"}, mu, sigma);
  }
  // D⁻¹1 / 1ᵀD⁻¹1.
  Eigen::VectorXd min_variance() const {
    const Eigen::VectorXd inverse = d.cwiseInverse();
    return inverse / inverse.sum();
  }
  // The least-variance weights with Σx = 1 and μᵀx = r, by the two-fund
  // theorem: x = a·Σ⁻¹1 + b·Σ⁻¹μ.
  Eigen::VectorXd frontier(double r) const {
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(sigma);
    const Eigen::VectorXd s1 = ldlt.solve(Eigen::VectorXd::Ones(5));
    const Eigen::VectorXd smu = ldlt.solve(mu);
    Eigen::Matrix2d M;
    M << s1.sum(), smu.sum(), mu.dot(s1), mu.dot(smu);
    const Eigen::Vector2d ab = M.lu().solve(Eigen::Vector2d(1, r));
    return ab[0] * s1 + ab[1] * smu;
  }
};

double largest_gap(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  return (a - b).cwiseAbs().maxCoeff();
}

TEST(TargetReturnFloor, ClosedFormsAreInsideTheBounds) {
  const FiveAssets five;
  const double lowest = five.mu.dot(five.min_variance());
  const double tangency = five.mu.dot(five.w);
  ASSERT_LT(lowest, tangency);
  for (double r : {lowest, (lowest + tangency) / 2, tangency}) {
    const Eigen::VectorXd x = five.frontier(r);
    EXPECT_GT(x.minCoeff(), 0.0) << r;
    EXPECT_LT(x.maxCoeff(), 1.0) << r;
  }
  EXPECT_LT(largest_gap(five.frontier(lowest), five.min_variance()), 1e-12);
}

// Below the minimum-variance return the floor binds nothing: the answer is
// the minimum-variance portfolio, not a dominated one on the frontier's
// lower branch. Above it the floor holds with equality.
TEST(TargetReturnFloor, BelowTheMinimumVarianceReturnGivesItsPortfolio) {
  const FiveAssets five;
  const PortfolioProblem problem = five.problem();
  const Eigen::VectorXd least = five.min_variance();
  const double lowest = five.mu.dot(least);
  const double tangency = five.mu.dot(five.w);
  struct Case {
    const char* name;
    double target;
    double expectedReturn;
    Eigen::VectorXd weights;
  };
  const Case cases[] = {
      {"just below", lowest - 1e-4, lowest, least},
      {"well below", lowest - 0.05, lowest, least},
      {"below every asset's return", -1.0, lowest, least},
      {"far below", -1e300, lowest, least},
      {"at it", lowest, lowest, least},
      {"between it and the tangency", (lowest + tangency) / 2,
       (lowest + tangency) / 2, five.frontier((lowest + tangency) / 2)},
      {"at the tangency", tangency, tangency, five.w},
  };
  for (const Case& c : cases)
    for (Solver solver : kSolvers) {
      SCOPED_TRACE(std::string(c.name) + ", " +
                   kelvra::portfolio::solver_name(solver));
      const Result r = solve(problem, Objective::target_return(c.target),
                             {solver, kRiskFree});
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      EXPECT_LT(largest_gap(r.weights, c.weights), kWeights);
      EXPECT_NEAR(r.expectedReturn, c.expectedReturn, kWeights);
      EXPECT_GE(r.expectedReturn, c.target - 1e-8);
      const double variance = c.weights.dot(five.sigma * c.weights);
      EXPECT_NEAR(r.objective, variance, 1e-8 * variance);
    }
}

TEST(TargetReturnFloor, AboveTheHighestAchievableIsInfeasible) {
  const PortfolioProblem problem = FiveAssets().problem();
  const double highest = problem.mu().maxCoeff();  // all in one asset
  for (Solver solver : kSolvers) {
    SCOPED_TRACE(kelvra::portfolio::solver_name(solver));
    const Result r =
        solve(problem, Objective::target_return(highest + 0.01), {solver});
    EXPECT_EQ(r.status, Status::infeasible);
    EXPECT_NE(r.message.find("above the largest achievable"), std::string::npos)
        << r.message;
  }
}

// Limits no portfolio can reach, set the way a user sets them: every solver
// gives the answer of the problem without them, and the problem still
// reports the user's values.
TEST(HugeLimits, BindNothingOnAnySolver) {
  const FiveAssets five;
  const Eigen::VectorXd held = Eigen::VectorXd::Constant(5, 0.2);
  struct Case {
    const char* name;
    std::function<void(PortfolioProblem&)> limit;
  };
  const auto group = [](double lower, double upper) {
    return [=](PortfolioProblem& p) {
      p.addGroup(Group{"AB", {"A", "B"}, lower, upper});
    };
  };
  const Case cases[] = {
      {"max weight 1e20", [](PortfolioProblem& p) { p.setBounds(0, 1e20); }},
      {"max weight 1e100", [](PortfolioProblem& p) { p.setBounds(0, 1e100); }},
      {"max weight 1e200", [](PortfolioProblem& p) { p.setBounds(0, 1e200); }},
      {"max weight 1e308", [](PortfolioProblem& p) { p.setBounds(0, 1e308); }},
      {"max weight 1.5, above the budget",
       [](PortfolioProblem& p) { p.setBounds(0, 1.5); }},
      {"min weight -1e100",
       [](PortfolioProblem& p) { p.setBounds(-1e100, 1); }},
      {"min weight -1e308",
       [](PortfolioProblem& p) { p.setBounds(-1e308, 1); }},
      {"both 1e308", [](PortfolioProblem& p) { p.setBounds(-1e308, 1e308); }},
      {"one asset at 1e300",
       [](PortfolioProblem& p) { p.setAssetBounds("C", 0, 1e300); }},
      {"turnover 1e100",
       [&](PortfolioProblem& p) { p.setTurnover(held, 1e100); }},
      {"turnover 1e308",
       [&](PortfolioProblem& p) { p.setTurnover(held, 1e308); }},
      {"turnover 5, above any move",
       [&](PortfolioProblem& p) { p.setTurnover(held, 5); }},
      {"turnover 1e100, short sales to 1e100",
       [&](PortfolioProblem& p) {
         p.setBounds(-1e100, 1e100).setTurnover(held, 1e100);
       }},
      {"group within +-1e100", group(-1e100, 1e100)},
      {"group within +-1e308", group(-1e308, 1e308)},
      {"group within -5, 5", group(-5, 5)},
  };
  struct Target {
    const char* name;
    Objective objective;
    Eigen::VectorXd weights;
  };
  const double lowest = five.mu.dot(five.min_variance());
  const double middle = (lowest + five.mu.dot(five.w)) / 2;
  const Target targets[] = {
      {"min variance", Objective::min_variance(), five.min_variance()},
      {"target return", Objective::target_return(middle),
       five.frontier(middle)},
      {"max Sharpe", Objective::max_sharpe(kRiskFree), five.w},
  };
  for (const Case& c : cases) {
    PortfolioProblem problem = five.problem();
    c.limit(problem);
    const Eigen::VectorXd lower = problem.lower(), upper = problem.upper();
    for (const Target& t : targets)
      for (Solver solver : kSolvers) {
        SCOPED_TRACE(std::string(c.name) + ", " + t.name + ", " +
                     kelvra::portfolio::solver_name(solver));
        const Result r = solve(problem, t.objective, {solver, kRiskFree});
        ASSERT_EQ(r.status, Status::optimal) << r.message;
        EXPECT_LT(largest_gap(r.weights, t.weights), kWeights);
        EXPECT_EQ(r.maxViolation, 0.0);
      }
    EXPECT_EQ(problem.lower(), lower) << c.name;
    EXPECT_EQ(problem.upper(), upper) << c.name;
  }
}

// A clipped bound that binds still binds: 0.1 ≤ xᵢ ≤ 1e100 with a budget
// of 1 over five assets caps each weight at 1 − 4·0.1 = 0.6, and a huge
// upper bound changes nothing of the answer with the bound at 0.6.
TEST(HugeLimits, ClippedBoundsKeepTheFeasibleSet) {
  const FiveAssets five;
  for (Solver solver : kSolvers) {
    SCOPED_TRACE(kelvra::portfolio::solver_name(solver));
    PortfolioProblem huge = five.problem();
    huge.setBounds(0.1, 1e100);
    PortfolioProblem stated = five.problem();
    stated.setBounds(0.1, 0.6);
    for (const Objective& objective :
         {Objective::utility(0.5), Objective::max_sharpe(kRiskFree)}) {
      const Result a = solve(huge, objective, {solver});
      const Result b = solve(stated, objective, {Solver::ipopt});
      ASSERT_EQ(a.status, Status::optimal) << a.message;
      ASSERT_EQ(b.status, Status::optimal) << b.message;
      EXPECT_LT(largest_gap(a.weights, b.weights), kWeights);
    }
  }
}

}  // namespace
