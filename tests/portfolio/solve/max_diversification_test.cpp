// Maximum diversification under binding bounds against its optimality
// conditions, written here from the ratio's gradient; its closed form under
// the budget alone is in solve_test.cpp's table.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/portfolio/solve/solve.hpp>
#include <string>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;

// A weight this close to a bound is on it.
constexpr double kOnBound = 1e-7;
// The gradient's conditions, relative to the size of its terms: the solvers'
// weights stop about 1e-7 short of the optimum.
constexpr double kStationary = 1e-5;

// D(x) = σᵀx / √(xᵀΣx) is maximal over 1ᵀx = 1, l ≤ x ≤ u when, with
// g = ∇D = σ/s − (σᵀx)Σx/s³ (s = √(xᵀΣx)) and some ν, gᵢ = ν off the
// bounds, gᵢ ≤ ν on a lower bound and gᵢ ≥ ν on an upper one.
TEST(MaxDiversification, BindingBoundsMeetTheOptimalityConditions) {
  const pf::Solver solvers[] = {pf::Solver::dense_qp, pf::Solver::ipopt,
                                pf::Solver::alglib_bleic};
  for (const double cap : {0.15, 0.2}) {
    pf::PortfolioProblem problem = kelvra::testing::random_problem(10, 23);
    problem.setBounds(0.0, cap);
    for (const pf::Solver solver : solvers) {
      SCOPED_TRACE(std::string(pf::solver_name(solver)) + ", cap " +
                   std::to_string(cap));
      const pf::Result r =
          pf::solve(problem, pf::Objective::max_diversification(), {solver});
      ASSERT_EQ(r.status, pf::Status::optimal) << r.message;
      const Eigen::VectorXd& x = r.weights;
      const Eigen::VectorXd sigma = problem.sigma().diagonal().cwiseSqrt();
      const double s = std::sqrt(x.dot(problem.sigma() * x));
      const Eigen::VectorXd g =
          sigma / s - sigma.dot(x) * (problem.sigma() * x) / (s * s * s);
      double nu = 0;
      int free = 0, onLower = 0, onUpper = 0;
      for (Eigen::Index i = 0; i < x.size(); ++i)
        if (x[i] > kOnBound && x[i] < cap - kOnBound) {
          nu += g[i];
          ++free;
        }
      ASSERT_GT(free, 0);
      nu /= free;
      // The size of g's terms (g itself is 0 where no bound binds).
      const double scale = sigma.lpNorm<Eigen::Infinity>() / s;
      for (Eigen::Index i = 0; i < x.size(); ++i) {
        SCOPED_TRACE(i);
        if (x[i] <= kOnBound) {
          ++onLower;
          EXPECT_LE(g[i], nu + kStationary * scale);
        } else if (x[i] >= cap - kOnBound) {
          ++onUpper;
          EXPECT_GE(g[i], nu - kStationary * scale);
        } else {
          EXPECT_NEAR(g[i], nu, kStationary * scale);
        }
      }
      EXPECT_GT(onLower + onUpper, 0);  // the bounds bind
      EXPECT_NEAR(r.diversificationRatio, sigma.dot(x) / s, 1e-12);
      EXPECT_NEAR(r.objective, r.diversificationRatio, 1e-12);
      EXPECT_GT(r.diversificationRatio, 1.0);
    }
  }
}

TEST(MaxDiversification, NeedsAPositiveBudget) {
  pf::PortfolioProblem problem = kelvra::testing::random_problem(4, 2);
  problem.setBounds(-1.0, 1.0).setBudget(0.0);
  EXPECT_THROW(pf::solve(problem, pf::Objective::max_diversification()),
               std::invalid_argument);
}

}  // namespace
