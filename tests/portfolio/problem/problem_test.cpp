// Every input the portfolio layer refuses: malformed data when the problem
// is made (an exception naming the check) and constraints or targets that
// cannot hold (an infeasible result with the reason), never a success.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <stdexcept>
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

// A NaN compares unequal to everything, itself included, so the tests below detect it with isNaN
// or by the text of a message, not by equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three assets: μ = (0.05, 0.08, 0.11), Σ diagonal-dominant and definite.
Eigen::Matrix3d three_sigma() {
  Eigen::Matrix3d sigma;
  // The comma initialiser fills row by row. Both triangles have to be written out, since the
  // constructor refuses a Σ that is not symmetric.
  sigma << 0.04, 0.01, 0.0, 0.01, 0.09, 0.02, 0.0, 0.02, 0.16;
  return sigma;
}
// The order fixes the indices: 'B' is entry 1 of μ and row 1 of Σ, which is how a message about an
// entry gets its name.
const std::vector<std::string> kNames = {"A", "B", "C"};
const Eigen::Vector3d kMu(0.05, 0.08, 0.11);

// Each call makes a fresh problem, so a case can chain setters on it without touching the others.
// The expected ranges below rest on what it starts with: a budget of 1 and weights in [0, 1].
PortfolioProblem three() {
  return PortfolioProblem(kNames, kMu, three_sigma());
}

// Runs f and returns the text of its std::invalid_argument. Any other exception type passes
// through and fails the test. The fallback text contains none of the expected messages, so a call
// that is accepted fails the search for one.
std::string thrown_by(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(PortfolioProblem, RefusesMalformedInputNamingTheCheck) {
  const Eigen::Matrix3d sigma = three_sigma();
  // Assigning a triangular view to a dense matrix writes zeros above the diagonal: entry (1, 0)
  // stays 0.01 while (0, 1) becomes 0.
  Eigen::Matrix3d lowerOnly = sigma.triangularView<Eigen::Lower>();
  Eigen::Matrix3d indefinite = sigma;
  // The correlation would be 0.2 / √(0.04 · 0.16) = 2.5. The A–C block alone has the eigenvalue
  // 0.1 − √(0.06² + 0.2²) ≈ −0.109, so the message expected below stops at "-0" and leaves the
  // further digits open.
  indefinite(0, 2) = indefinite(2, 0) = 0.2;  // |ρ| > 1 between A and C
  Eigen::Matrix3d nanSigma = sigma;
  nanSigma(1, 2) = kNaN;
  const Eigen::MatrixXd surplus = Eigen::MatrixXd::Identity(4, 3) * 0.04;
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* message;
  };
  // The lambdas capture the matrices above by reference, so they have to run while this scope is
  // alive. Each spoils one input and keeps the others well formed, so that the check named is the
  // one that fires.
  const Case cases[] = {
      {"surplus covariance values",
       [&] { PortfolioProblem(kNames, kMu, surplus); }, "sigma is 4x3"},
      {"mu too short",
       [&] { PortfolioProblem(kNames, Eigen::Vector2d(0.1, 0.2), sigma); },
       "mu has 2 values for 3 assets"},
      {"lower triangle only", [&] { PortfolioProblem(kNames, kMu, lowerOnly); },
       "not symmetric"},
      {"indefinite", [&] { PortfolioProblem(kNames, kMu, indefinite); },
       "not positive semi-definite: smallest eigenvalue -0"},
      {"NaN in sigma", [&] { PortfolioProblem(kNames, kMu, nanSigma); },
       "sigma(1, 2) is nan"},
      {"NaN in mu",
       [&] {
         PortfolioProblem(kNames, Eigen::Vector3d(0.1, kNaN, 0.1), sigma);
       },
       "mu of 'B' is nan"},
      {"repeated name",
       [&] {
         // Still three names, so the sizes agree with μ and Σ and only the repetition is wrong.
         PortfolioProblem({"A", "B", "A"}, kMu, sigma);
       },
       "asset 'A' is named twice"},
      {"NaN bound", [&] { three().setBounds(0.0, kNaN); },
       "upper bound of 'A' is NaN"},
      {"unknown asset", [&] { three().setAssetBounds("Z", 0, 1); },
       "no asset is named 'Z'"},
      {"group of an unknown asset",
       [&] {
         three().addGroup({"g", {"A", "Q"}, 0, 1});
       },
       "no asset is named 'Q'"},
      {"negative turnover limit",
       [&] { three().setTurnover(Eigen::Vector3d(1, 0, 0), -0.1); },
       "the limit is -0.1"},
      {"negative risk aversion",
       [&] { solve(three(), Objective::utility(-1)); },
       "the risk aversion is negative"},
      {"NaN target", [&] { solve(three(), Objective::target_return(kNaN)); },
       "not finite"},
      {"max Sharpe of a market-neutral book",
       [&] { solve(three().setBudget(0), Objective::max_sharpe(0.01)); },
       "max_sharpe needs a positive budget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message is matched as a substring. The streamed call runs only on failure; it repeats
    // the case, which builds its own problem and so gives the same text again.
    EXPECT_NE(thrown_by(c.make).find(c.message), std::string::npos)
        << thrown_by(c.make);
  }
}

// The check of Σ factors small matrices with Eigen and larger ones with
// LAPACK: on both sides of the switch an indefinite Σ is refused with its
// smallest eigenvalue and a singular but semi-definite one is taken. Σ =
// 0.04·I with assets 0 and n − 1 correlated past 1 (Σ₀,ₙ₋₁ = 0.05) has the
// eigenvalues 0.04 ± 0.05, so −0.01 is the smallest; 0.04·11ᵀ has 0 and 0.04n.
TEST(PortfolioProblem, RefusesAnIndefiniteSigmaAtEverySize) {
  // 39 and 40 lie on either side of the switch between the two factorisations.
  for (int n : {3, 39, 40, 120}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("a" + std::to_string(i));
    const Eigen::VectorXd mu = Eigen::VectorXd::Constant(n, 0.05);
    Eigen::MatrixXd indefinite = 0.04 * Eigen::MatrixXd::Identity(n, n);
    indefinite(0, n - 1) = indefinite(n - 1, 0) = 0.05;
    EXPECT_NE(thrown_by([&] { PortfolioProblem(names, mu, indefinite); })
                  .find("sigma is not positive semi-definite: smallest "
                        "eigenvalue -0.01"),
              std::string::npos)
        << thrown_by([&] { PortfolioProblem(names, mu, indefinite); });
    // Rank one: n − 1 eigenvalues are exactly zero, and rounding may compute them slightly
    // negative, so accepting this matrix depends on the check's tolerance.
    const Eigen::MatrixXd singular = Eigen::MatrixXd::Constant(n, n, 0.04);
    EXPECT_EQ(thrown_by([&] { PortfolioProblem(names, mu, singular); }),
              "(nothing thrown)");
  }
}

TEST(PortfolioProblem, ReportsEveryInfeasibilityWithItsReasonAndRange) {
  struct Case {
    const char* what;
    std::function<PortfolioProblem()> make;
    Objective objective;
    const char* message;
  };
  // The setters must accept these values, because an exception from make would escape the test;
  // the contradiction is reported by solve. The numbers follow from the data: three weights of at
  // most 0.3 reach 0.9, and the best excess return over 0.12 is 0.11 − 0.12 = −0.01.
  const Case cases[] = {
      {"crossed bounds", [] { return three().setAssetBounds("B", 0.4, 0.3); },
       Objective::min_variance(),
       "asset 'B': lower bound 0.4 is above its upper bound 0.3"},
      {"budget above the bounds' reach",
       [] { return three().setBounds(0.0, 0.3); }, Objective::min_variance(),
       "the budget 1 lies outside the range [0, 0.9]"},
      {"group out of reach",
       [] {
         // C holds at most 0.5, so A and B together hold at least 1 − 0.5 = 0.5, above the group's
         // limit of 0.4.
         return three().setBounds(0.0, 0.5).addGroup(
             {"AB", {"A", "B"}, 0, 0.4});
       },
       Objective::min_variance(),
       "group 'AB' must hold a total weight in [0, 0.4], but the bounds and "
       "budget allow only [0.5, 1]"},
      {"groups that cannot hold together",
       [] {
         // Each group can be met alone, but adding the three floors counts every asset twice: 2(A
         // + B + C) ≥ 2.1 needs a total of 1.05, more than the budget of 1.
         return three()
             .addGroup({"AB", {"A", "B"}, 0.7, 1})
             .addGroup({"BC", {"B", "C"}, 0.7, 1})
             .addGroup({"AC", {"A", "C"}, 0.7, 1});
       },
       Objective::min_variance(), "cannot all hold together"},
      {"separate sectors that together need more than the budget",
       [] {
         // Each floor of 0.6 fits the budget by itself; together they need 1.2.
         return three()
             .addGroup({"first", {"A"}, 0.6, 1})
             .addGroup({"second", {"B"}, 0.6, 1});
       },
       Objective::min_variance(), "cannot all hold together"},
      {"turnover below the least the rest allows",
       [] {
         // Turnover is the sum of |x − current| over buys and sells: A must fall from 1 to 0.2, a
         // sale of 0.8, and B and C must take up the same 0.8, which gives 1.6.
         return three()
             .setAssetBounds("A", 0, 0.2)
             .setTurnover(Eigen::Vector3d(1, 0, 0), 0.5);
       },
       Objective::min_variance(),
       "the turnover limit 0.5 is below the least turnover 1.6"},
      {"target return above the largest", [] { return three(); },
       Objective::target_return(0.2),
       "the target return 0.2 is above the largest achievable under the "
       "constraints (achievable [0.05, 0.11])"},
      {"target volatility below the minimum variance's", [] { return three(); },
       Objective::target_volatility(0.05),
       "the target volatility 0.05 is below the minimum-variance volatility"},
      {"no asset above the risk-free rate", [] { return three(); },
       Objective::max_sharpe(0.12),
       "no portfolio under the constraints returns more than the risk-free "
       "rate 0.12: the largest excess return achievable is -0.01"},
  };
  for (const Case& c : cases)
    for (Solver solver : {Solver::ipopt, Solver::alglib_bleic}) {
      SCOPED_TRACE(std::string(c.what) + ", " +
                   kelvra::portfolio::solver_name(solver));
      // The problem is rebuilt for each solver, so neither run sees state left by the other.
      const Result r = solve(c.make(), c.objective, {solver});
      EXPECT_EQ(r.status, Status::infeasible);
      EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
      // The size is checked as well because all() is true on an empty vector, which would let the
      // NaN check below pass without any weights.
      EXPECT_EQ(r.weights.size(), 3);
      EXPECT_TRUE(r.weights.array().isNaN().all());
      EXPECT_TRUE(std::isnan(r.expectedReturn) && std::isnan(r.volatility));
    }
}

// One variance 1e10 times the others: the solver's own success is not
// enough, the layer either meets the closed form or says it failed.
TEST(PortfolioProblem, BadlyScaledCovarianceIsNeverAWrongOptimum) {
  // Relative, because the optimum is tiny: the variance is about 1 / (2 · 10⁴) = 5e-5, so the
  // tolerance on it is about 5e-13.
  constexpr double kRelative = 1e-8;
  Eigen::Matrix3d sigma = Eigen::Vector3d(1e-4, 1e-4, 1e6).asDiagonal();
  const PortfolioProblem problem(kNames, kMu, sigma);
  const Eigen::Vector3d inverse = sigma.diagonal().cwiseInverse();
  // For a diagonal Σ the weights are proportional to 1/Σii, here about (0.5, 0.5, 5e-11). This
  // solves the problem with the budget alone, and holds for the bounded one because no bound is
  // crossed.
  const Eigen::Vector3d expected =
      inverse / inverse.sum();  // all inside [0, 1]
  for (Solver solver :
       {Solver::ipopt, Solver::alglib_bleic, Solver::alglib_ipm}) {
    SCOPED_TRACE(kelvra::portfolio::solver_name(solver));
    const Result r = solve(problem, Objective::min_variance(), {solver});
    // A solver may give up on this problem, but then it must return NaN weights and not a
    // plausible portfolio.
    if (r.status != Status::optimal) {
      EXPECT_TRUE(r.weights.array().isNaN().all());
      continue;
    }
    // The objective is compared with the full variance xᵀΣx, without a factor of one half.
    const double f = expected.dot(sigma * expected);
    EXPECT_NEAR(r.objective, f, kRelative * f);
  }
}

}  // namespace
