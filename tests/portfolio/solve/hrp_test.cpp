// Hierarchical risk parity against a worked example written out by hand,
// and its allocation's own conditions on larger problems.
#include <gtest/gtest.h>

#include <algorithm>
#include <kelvra/portfolio/solve/solve.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve;
using kelvra::portfolio::Status;

// Five assets: a, b, c correlated 0.8 with one another (three equal
// distances √0.1), d and e 0.6 (√0.2), b and d 0.3 (√0.35), the rest 0.1.
// Volatilities 0.1, 0.1, 0.1, 0.2, 0.25.
PortfolioProblem worked_example() {
  Eigen::MatrixXd rho(5, 5);
  rho << 1, .8, .8, .1, .1,  //
      .8, 1, .8, .3, .1,     //
      .8, .8, 1, .1, .1,     //
      .1, .3, .1, 1, .6,     //
      .1, .1, .1, .6, 1;
  const Eigen::VectorXd vol =
      (Eigen::VectorXd(5) << .1, .1, .1, .2, .25).finished();
  const Eigen::MatrixXd sigma = vol.asDiagonal() * rho * vol.asDiagonal();
  return PortfolioProblem({"a", "b", "c", "d", "e"},
                          Eigen::VectorXd::Constant(5, 0.05), sigma);
}

TEST(Hrp, WorkedExampleOfFiveAssets) {
  // The merges, equal distances in the order of their pairs:
  //   0: (a, b) at √0.1 → cluster 5 = [a, b]
  //   1: (a, c) at √0.1 joins c (index 2) to cluster 5 → 6 = [c, 5]
  //      ((b, c), the third equal distance, then joins nothing)
  //   2: (d, e) at √0.2 → 7 = [d, e]
  //   3: (b, d) at √0.35 → 8 = [6, 7]
  // so the leaves run c, a, b, d, e.
  // Bisection: [c, a] | [b, d, e]. V₁ = 0.01·(1 + 0.8)/2 = 0.009, V₂ the
  // inverse-variance variance of b, d, e = 0.010210753986217997, so
  // α = 1 − V₁/(V₁ + V₂) = 0.53151240151965418, shared equally by c and a.
  // [b] | [d, e]: V([d, e]) = 0.038667459845330154 against b's 0.01, so b
  // takes 1 − 0.01/(0.01 + V) = 0.79452389683412783 of 1 − α; d and e split
  // the rest as 1 − 0.04/(0.04 + 0.0625) = 25/41 and 16/41.
  const Result r = solve(worked_example(), Objective::hrp());
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_EQ(r.order, (std::vector<std::string>{"c", "a", "b", "d", "e"}));
  const double expected[] = {0.26575620075982709, 0.3722245923630666,
                             0.26575620075982709, 0.058696954949560523,
                             0.037566051167718717};
  for (Eigen::Index i = 0; i < 5; ++i)
    EXPECT_NEAR(r.weights(i), expected[i], 1e-14)
        << r.names[static_cast<std::size_t>(i)];
  EXPECT_NEAR(r.weights.sum(), 1.0, 1e-15);
}

TEST(Hrp, EqualDistancesMergeInTheOrderOfTheirPairs) {
  // Four uncorrelated assets: every distance is √0.5. (0, 1) makes 4, then
  // (0, 2) joins 2 in front of it (5 = [2, 4]), then (0, 3) puts 3 in front
  // (6 = [3, 5]): the leaves run 3, 2, 0, 1.
  const Eigen::Vector4d variance(0.04, 0.09, 0.01, 0.16);
  const PortfolioProblem p({"w", "x", "y", "z"}, Eigen::Vector4d::Zero(),
                           variance.asDiagonal().toDenseMatrix());
  const Result r = solve(p, Objective::hrp());
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  EXPECT_EQ(r.order, (std::vector<std::string>{"z", "y", "w", "x"}));
  // Uncorrelated halves [z, y] | [w, x] with inverse-variance weights have
  // variance 1/Σ(1/σ²), so every split gives weight ∝ 1/σ² overall.
  const Eigen::Vector4d inverse = variance.cwiseInverse();
  for (Eigen::Index i = 0; i < 4; ++i)
    EXPECT_NEAR(r.weights(i), inverse(i) / inverse.sum(), 1e-15);
}

TEST(Hrp, LargerProblemsGiveAPermutationAndAFullBook) {
  for (const Eigen::Index n : {1, 2, 3, 40}) {
    SCOPED_TRACE(n);
    const PortfolioProblem p = kelvra::testing::random_problem(n, 11);
    const Result r = solve(p, Objective::hrp());
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    std::vector<std::string> sorted = r.order, names = p.names();
    std::sort(sorted.begin(), sorted.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(sorted, names);
    EXPECT_NEAR(r.weights.sum(), 1.0, 1e-13);
    EXPECT_GE(r.weights.minCoeff(), 0.0);
  }
}

TEST(Hrp, RefusesConstraints) {
  PortfolioProblem p = worked_example();
  p.setBounds(0, 0.3);
  EXPECT_THROW(solve(p, Objective::hrp()), std::invalid_argument);
  PortfolioProblem q = worked_example();
  q.addGroup({"g", {"a", "b"}, 0, 0.5});
  EXPECT_THROW(solve(q, Objective::hrp()), std::invalid_argument);
}

}  // namespace
