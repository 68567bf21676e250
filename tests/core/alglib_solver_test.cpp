// ALGLIB's own QP solver, fed with AlglibData's arrays, solves the portfolio
// problem: checked against the problem's constraints, its closed-form answer
// where there is one, and an Ipopt solve of MeanVariance on the same data.
#include <gtest/gtest.h>
#include <optimization.h>

#include <cmath>
#include <cstdint>
#include <kelvra/ipopt_settings.hpp>
#include <vector>

#include "kelvra/meanvariance.hpp"
#include "kelvra/qpalglib.hpp"
#include "tests/support/alglib_qp.hpp"
#include "tests/support/factor_model.hpp"
#include "tests/support/kkt.hpp"

namespace {

using kelvra::testing::AlglibResult;
using kelvra::testing::Algorithm;
using kelvra::testing::Portfolio;
using kelvra::testing::solve_with_alglib;

// What both solvers must meet: the budget and the box.
constexpr double kFeasibility = 1e-8;
// Both solvers get within about 1e-10 of the optimal objective here, so the
// required 1e-6 leaves a wide margin.
constexpr double kObjectiveAgreement = 1e-6;
// Against a gradient λΣx − μ of about 1e-3; a stationarity error r moves the
// objective by about r²/(λ·smallest eigenvalue of Σ), far below 1e-12.
constexpr double kStationarity = 1e-8;
// With daily-return data this λ moves a few dozen of 250 weights off their
// bounds, so the risk term shapes the answer.
constexpr double kRiskAversion = 50.0;
constexpr double kCap = 0.01;

struct IpoptResult {
  std::vector<double> weights;
  double objective;
  Ipopt::ApplicationReturnStatus status;
};

// The same problem as MeanVariance, solved by Ipopt with the examples'
// options and the adapter's box 0 ≤ xᵢ ≤ 0.01.
IpoptResult solve_with_ipopt(const Portfolio& p, double riskAversion) {
  const auto n = static_cast<Eigen::Index>(p.mu.size());
  auto* problem = new kelvra::MeanVariance(p.mu, p.sigma, riskAversion);
  const Ipopt::SmartPtr<Ipopt::TNLP> owner(problem);
  problem->setBoundedConstraint(Eigen::VectorXd::Zero(n),
                                Eigen::VectorXd::Constant(n, kCap));
  const auto status = kelvra::make_portfolio_solver()->OptimizeTNLP(owner);
  return {problem->weights(), problem->objectiveValue(), status};
}

void expect_feasible(const std::vector<double>& x) {
  double total = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_GE(x[i], -kFeasibility) << "weight " << i;
    EXPECT_LE(x[i], kCap + kFeasibility) << "weight " << i;
    total += x[i];
  }
  EXPECT_NEAR(total, 1.0, kFeasibility);
}

double relative_difference(double actual, double expected) {
  return std::abs(actual - expected) / std::abs(expected);
}

struct SolveCase {
  int n;
  std::uint64_t seed;
};

TEST(AlglibSolver, AgreesWithIpoptOnTheBoxedProblem) {
  for (const SolveCase c : {SolveCase{100, 7}, SolveCase{250, 11}}) {
    SCOPED_TRACE("n = " + std::to_string(c.n) +
                 ", seed = " + std::to_string(c.seed));
    const Portfolio p = kelvra::testing::factor_model(c.n, c.seed);
    const kelvra::AlglibData data(p.mu, p.sigma, kRiskAversion);
    const AlglibResult alglib =
        solve_with_alglib(data, c.n, Algorithm::ActiveSet);
    ASSERT_GT(alglib.terminationType, 0) << "ALGLIB did not converge";
    expect_feasible(alglib.weights);
    const std::vector<double> lower(c.n, 0.0), upper(c.n, kCap);
    EXPECT_LT(kelvra::testing::kkt_residual(p.mu, p.sigma, kRiskAversion, lower,
                                            upper, alglib.weights),
              kStationarity);

    const IpoptResult ipopt = solve_with_ipopt(p, kRiskAversion);
    ASSERT_EQ(ipopt.status, Ipopt::Solve_Succeeded)
        << kelvra::status_name(ipopt.status);
    expect_feasible(ipopt.weights);
    const double objective = kelvra::testing::objective(
        p.mu, p.sigma, kRiskAversion, alglib.weights);
    EXPECT_LT(relative_difference(objective, ipopt.objective),
              kObjectiveAgreement)
        << "ALGLIB " << objective << ", Ipopt " << ipopt.objective;
  }
}

// With 100 assets the box and the budget leave one point: 0.01 everywhere.
TEST(AlglibSolver, HundredAssetsGiveTheOnlyFeasiblePoint) {
  const Portfolio p = kelvra::testing::factor_model(100, 7);
  const kelvra::AlglibData data(p.mu, p.sigma, kRiskAversion);
  const AlglibResult alglib =
      solve_with_alglib(data, 100, Algorithm::ActiveSet);
  ASSERT_GT(alglib.terminationType, 0);
  for (int i = 0; i < 100; ++i) {
    EXPECT_NEAR(alglib.weights[i], kCap, kFeasibility) << "weight " << i;
  }
}

struct InfeasibleCase {
  int n;
  Algorithm algorithm;
  alglib::ae_int_t terminationType;
};

// Below 100 assets the caps add up to less than the budget. ALGLIB's
// completion codes: −3 inconsistent constraints, −2 no primal-dual feasible
// point found, and 7 "stopping conditions too stringent", a positive code.
TEST(AlglibSolver, ReportsTheBoxBelowHundredAssetsAsInfeasible) {
  const InfeasibleCase cases[] = {
      {1, Algorithm::ActiveSet, -3},
      {30, Algorithm::ActiveSet, -3},
      {99, Algorithm::ActiveSet, -3},
      {30, Algorithm::InteriorPoint, -2},
      // The interior-point solver stops on the caps, 0.01 short of the
      // budget, with a positive code: a caller must check the budget itself.
      {99, Algorithm::InteriorPoint, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) +
                 (c.algorithm == Algorithm::ActiveSet ? ", active set"
                                                      : ", interior point"));
    const Portfolio p = kelvra::testing::factor_model(c.n, 3);
    const kelvra::AlglibData data(p.mu, p.sigma, kRiskAversion);
    EXPECT_EQ(solve_with_alglib(data, c.n, c.algorithm).terminationType,
              c.terminationType);
  }
}

}  // namespace
