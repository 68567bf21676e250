// The search's bounds are lower bounds: at every node of small seeded
// cases, with every share of the strengthening, the node's relaxation
// bounds no higher than the best support of its subtree, enumerated here
// and each solved as a plain problem (outside assets at 0, inside at ≥ P).
// The assets' variances differ by a factor of up to 10⁴, where the
// separable diagonal differs most from the least eigenvalue.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <bitset>
#include <cmath>
#include <kelvra/portfolio/solve/solve.hpp>
#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "portfolio/integer_search/dual_bound.hpp"
#include "portfolio/integer_search/node_program.hpp"
#include "portfolio/integer_search/separable_diagonal.hpp"
#include "portfolio/problem/formulation.hpp"
#include "tests/support/portfolio_data.hpp"

namespace pf = kelvra::portfolio;
namespace detail = kelvra::portfolio::detail;
using detail::Choice;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The plain problem's optimum on each support (a bit mask), +inf where the
// support cannot hold the budget at ≥ P each.
std::vector<double> support_values(const pf::PortfolioProblem& problem,
                                   const pf::Objective& objective, double P) {
  const Eigen::Index n = problem.size();
  std::vector<double> values(std::size_t{1} << n, kInfinity);
  for (std::size_t mask = 0; mask < values.size(); ++mask) {
    Eigen::VectorXd lower = Eigen::VectorXd::Zero(n),
                    upper = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i = 0; i < n; ++i)
      if (mask >> i & 1) {
        lower[i] = P;
        upper[i] = 1;
      }
    pf::PortfolioProblem restricted = problem;
    restricted.setBounds(lower, upper);
    const pf::Result r = pf::solve(restricted, objective);
    if (r.status == pf::Status::infeasible) continue;
    EXPECT_EQ(r.status, pf::Status::optimal) << r.message;
    values[mask] = r.objective;
  }
  return values;
}

struct BoundCase {
  const char* name;
  unsigned seed;
  bool utility;  // else minimum variance
  int maxAssets;
  double minPosition;
};

std::ostream& operator<<(std::ostream& out, const BoundCase& c) {
  return out << c.name;
}

class NodeBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(NodeBounds, EveryNodeBoundsItsSubtreeFromBelow) {
  const BoundCase& c = GetParam();
  constexpr Eigen::Index n = 7;
  pf::PortfolioProblem problem = kelvra::testing::spread_problem(n, c.seed);
  const pf::Objective objective =
      c.utility ? pf::Objective::utility(3.0) : pf::Objective::min_variance();
  const std::vector<double> values =
      support_values(problem, objective, c.minPosition);
  problem.setMaxAssets(c.maxAssets).setMinPosition(c.minPosition);
  detail::NodeProgram nodes(problem,
                            c.utility ? detail::utility_program(problem, 3.0)
                                      : detail::variance_program(problem),
                            false);
  ASSERT_TRUE(nodes.strengthened());
  int strictlyStronger = 0;
  // Every node: each asset open, out or in (3ⁿ choices).
  std::vector<Choice> choices(n);
  for (int code = 0; code < 2187; ++code) {
    int rest = code;
    std::size_t in = 0, out = 0;
    for (Eigen::Index i = 0; i < n; ++i, rest /= 3) {
      choices[static_cast<std::size_t>(i)] = rest % 3 == 0   ? Choice::open
                                             : rest % 3 == 1 ? Choice::out
                                                             : Choice::in_long;
      if (rest % 3 == 1) out |= std::size_t{1} << i;
      if (rest % 3 == 2) in |= std::size_t{1} << i;
    }
    double best = kInfinity;
    for (std::size_t mask = 0; mask < values.size(); ++mask)
      if ((mask & in) == in && (mask & out) == 0 &&
          static_cast<int>(std::bitset<64>(mask).count()) <= c.maxAssets)
        best = std::min(best, values[mask]);
    double plain = -kInfinity;
    for (double share : {0.0, 0.5, 1.0}) {
      SCOPED_TRACE("node " + std::to_string(code) + ", share " +
                   std::to_string(share));
      nodes.strengthenBy(share);
      const kelvra::qp::QuadraticProgram& program = nodes.relaxation(choices);
      const kelvra::qp::DenseQpResult r = kelvra::qp::solve_dense_qp(program);
      if (r.status == pf::Status::infeasible) {
        EXPECT_EQ(best, kInfinity);
        continue;
      }
      ASSERT_EQ(r.status, pf::Status::optimal);
      const double bound =
          std::min(r.objective, detail::dual_bound(program, r));
      EXPECT_LE(bound, best + 1e-9 * std::abs(best) + 1e-14);
      if (share == 0) plain = bound;
      if (share == 1 && bound > plain + 1e-3 * std::abs(plain))
        ++strictlyStronger;
    }
  }
  // The diagonal is not idle: it raises many nodes' bounds.
  EXPECT_GT(strictlyStronger, 50);
}

INSTANTIATE_TEST_SUITE_P(
    SpreadVariances, NodeBounds,
    ::testing::Values(BoundCase{"MinVarianceK2", 31, false, 2, 0.05},
                      BoundCase{"MinVarianceK3", 32, false, 3, 0.1},
                      BoundCase{"MinVarianceK5", 33, false, 5, 0.02},
                      BoundCase{"UtilityK3", 34, true, 3, 0.05}),
    [](const auto& info) { return std::string(info.param.name); });

// Under a cap, a node's bound B(η) = (its penalised relaxation's optimum)
// + (η/2)(cᵀΣc − limit) is concave in η with slope ½(measure − limit),
// the measure as capMeasure states it for the strengthened relaxation: a
// central difference of B, each side solved by the interior point, agrees
// with it at every node tried, by the count (K) and by the position (P
// alone), for a volatility cap and a tracking-error cap.
TEST(CappedNodeBounds, TheBoundsSlopeInTheMultiplierIsTheCapMeasure) {
  constexpr Eigen::Index n = 6;
  struct SlopeCase {
    const char* name;
    bool count;     // K = 3, else P alone
    bool tracking;  // a tracking-error cap, else a volatility cap
  };
  for (const SlopeCase c :
       {SlopeCase{"count, volatility", true, false},
        SlopeCase{"count, tracking error", true, true},
        SlopeCase{"position, volatility", false, false},
        SlopeCase{"position, tracking error", false, true}}) {
    SCOPED_TRACE(c.name);
    pf::PortfolioProblem problem = kelvra::testing::spread_problem(n, 51);
    problem.setMinPosition(0.1);
    if (c.count) problem.setMaxAssets(3);
    problem.setBenchmark(Eigen::VectorXd::Constant(n, 1.0 / n));
    const detail::QuadraticConstraint cap =
        c.tracking ? detail::tracking_error_cap(problem, 0.05)
                   : detail::volatility_cap(problem, 0.1);
    detail::NodeProgram nodes(problem, detail::utility_program(problem, 3.0),
                              false, cap);
    nodes.strengthenBy(0.5);
    // Open, open, in, out, open, open.
    const std::vector<Choice> choices{Choice::open,    Choice::open,
                                      Choice::in_long, Choice::out,
                                      Choice::open,    Choice::open};
    const auto bound = [&](double eta, double* measure) {
      nodes.penalise(eta);
      const kelvra::qp::QuadraticProgram& program = nodes.relaxation(choices);
      const kelvra::qp::DenseQpResult r = kelvra::qp::solve_dense_qp(program);
      EXPECT_EQ(r.status, pf::Status::optimal);
      if (measure) *measure = nodes.capMeasure(r.x);
      return r.objective + nodes.penaltyConstant();
    };
    for (double eta : {0.5, 2.0, 8.0}) {
      SCOPED_TRACE("eta " + std::to_string(eta));
      const double h = 1e-4 * eta;
      double measure = 0;
      bound(eta, &measure);
      const double slope =
          (bound(eta + h, nullptr) - bound(eta - h, nullptr)) / (2 * h);
      // The difference's error is O(h²) and the solves' 1e-9 over h.
      EXPECT_NEAR(slope, 0.5 * (measure - cap.limit),
                  1e-4 * std::abs(0.5 * (measure - cap.limit)) + 1e-6);
    }
  }
}

// On Σ = BBᵀ + E with B of rank 3 and n = 40 the separable part is nearly
// all of E: the sweeps find a diagonal that Q keeps above and that holds
// most of E's trace, however different E's entries are.
TEST(SeparableDiagonal, KeepsQAboveItAndFindsMostOfTheSpecificPart) {
  constexpr Eigen::Index n = 40;
  std::mt19937 generator(41);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd B(n, 3);
  for (Eigen::Index i = 0; i < B.size(); ++i) B.data()[i] = normal(generator);
  Eigen::VectorXd E(n);
  for (Eigen::Index i = 0; i < n; ++i)
    E[i] = std::pow(10.0, -1 - 3.0 * static_cast<double>(i) / (n - 1));
  Eigen::MatrixXd Q = B * B.transpose();
  Q.diagonal() += E;
  const Eigen::VectorXd d = detail::separable_diagonal(Q);
  ASSERT_EQ(d.size(), n);
  EXPECT_TRUE((d.array() >= 0).all());
  Eigen::MatrixXd rest = Q;
  rest.diagonal() -= d;
  EXPECT_EQ(Eigen::LLT<Eigen::MatrixXd>(rest).info(), Eigen::Success);
  EXPECT_GT(d.sum(), 0.9 * E.sum());
  // The least eigenvalue alone would give n·min(E), a hundredth of it.
  EXPECT_GT(d.sum(), 50 * static_cast<double>(n) * E.minCoeff());
}

// The sample's covariance is ill-conditioned enough that the updated
// inverse overstates some rooms: the sweep that overreaches is cut back,
// not thrown away, and the diagonal still holds more than the least
// eigenvalue would give every asset.
TEST(SeparableDiagonal, AnIllConditionedSampleCovarianceStillGetsOne) {
  const Eigen::MatrixXd Q = kelvra::testing::dow_jones().sigma();
  const Eigen::VectorXd d = detail::separable_diagonal(Q);
  Eigen::MatrixXd rest = Q;
  rest.diagonal() -= d;
  EXPECT_EQ(Eigen::LLT<Eigen::MatrixXd>(rest).info(), Eigen::Success);
  const double least =
      Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(Q, Eigen::EigenvaluesOnly)
          .eigenvalues()[0];
  EXPECT_GT(d.sum(), 1.2 * static_cast<double>(Q.rows()) * least);
}

TEST(SeparableDiagonal, NothingForAMatrixThatIsNotPositiveDefinite) {
  Eigen::MatrixXd Q(2, 2);
  Q << 1, 1, 1, 1;
  EXPECT_TRUE(detail::separable_diagonal(Q).isZero(0));
}

}  // namespace
