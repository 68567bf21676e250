// Faulty problems handed to the real solvers: what the caller sees for each
// (a status, an exception or a solution), and that a failed solve is never
// reported as optimal. Ipopt runs with the examples' options, Clp through
// LpOptimizer, and ALGLIB's QP solver gives a second opinion where one helps.
#include <gtest/gtest.h>
#include <optimization.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <kelvra/ipopt_settings.hpp>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kelvra/lpoptimizer.hpp"
#include "kelvra/meanvariance.hpp"
#include "kelvra/qpalglib.hpp"
#include "tests/support/alglib_qp.hpp"
#include "tests/support/factor_model.hpp"
#include "tests/support/kkt.hpp"

namespace {

using kelvra::testing::Portfolio;
using Status = Ipopt::ApplicationReturnStatus;
using Vector = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Ipopt reads a bound of magnitude 1e19 or more as no bound at all.
constexpr double kNoBound = 1e19;
// Ipopt stops at tol 1e-12 without bound relaxation: the budget and the
// bounds hold to rounding.
constexpr double kFeasibility = 1e-9;
// Gradients here are about 1e-3 to 1e-1; Ipopt's dual infeasibility at
// tol 1e-12 leaves the stationarity residual far below this.
constexpr double kStationarity = 1e-8;
// Two solvers at their own tolerances on an objective of about 1e-3.
constexpr double kObjectiveAgreement = 1e-6;
constexpr int kAssets = 8;

struct Solve {
  Status status;
  Vector weights;
};

Solve solve_with_ipopt(const Portfolio& p, double lambda, const Vector& lower,
                       const Vector& upper) {
  Ipopt::SmartPtr<kelvra::MeanVariance> problem =
      new kelvra::MeanVariance(p.mu, p.sigma, lambda);
  const auto vec = [](const Vector& v) {
    return Eigen::Map<const Eigen::VectorXd>(
        v.data(), static_cast<Eigen::Index>(v.size()));
  };
  problem->setBoundedConstraint(vec(lower), vec(upper));
  const Status status =
      kelvra::make_portfolio_solver()->OptimizeTNLP(Ipopt::GetRawPtr(problem));
  return {status, problem->weights()};
}

bool reported_optimal(Status s) {
  return s == Ipopt::Solve_Succeeded || s == Ipopt::Solved_To_Acceptable_Level;
}

double budget_error(const Vector& x) {
  double total = 0.0;
  for (double v : x) total += v;
  return std::abs(total - 1.0);
}

double bound_violation(const Vector& x, const Vector& lower,
                       const Vector& upper) {
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    worst = std::max({worst, lower[i] - x[i], x[i] - upper[i]});
  }
  return worst;
}

// Σ = BBᵀ with `rank` < n factors of daily-return size: positive
// semi-definite and singular, with returns as factor_model draws them.
Portfolio rank_deficient(int n, int rank, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> loading(0.0, 0.006);
  std::normal_distribution<double> drift(5e-4, 5e-4);
  std::vector<double> b(static_cast<std::size_t>(n) * rank);
  for (double& v : b) v = loading(rng);
  Portfolio p;
  p.mu.resize(n);
  for (double& m : p.mu) m = drift(rng);
  p.sigma.resize(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int f = 0; f < rank; ++f) s += b[i * rank + f] * b[j * rank + f];
      p.sigma[static_cast<std::size_t>(i) * n + j] = s;
    }
  }
  return p;
}

Vector with(Vector v, std::size_t at, double value) {
  v[at] = value;
  return v;
}

Portfolio with_value(Portfolio p, Vector Portfolio::*member, std::size_t at,
                     double value) {
  p.*member = with(p.*member, at, value);
  return p;
}

const Portfolio& sample() {
  static const Portfolio p = kelvra::testing::factor_model(kAssets, 7);
  return p;
}

// Asset 1 a copy of asset 0 in Σ with a higher return: Σ is singular, and
// d = e₁ − e₀ has Σd = 0, 1ᵀd = 0 and μᵀd > 0, so without bounds f falls
// without limit along d. A gap of 1 lets Ipopt see it in a few iterations
// (with 1e-3 it takes about a thousand).
Portfolio duplicated_asset() {
  Portfolio p = sample();
  for (int k = 0; k < kAssets; ++k) {
    p.sigma[1 * kAssets + k] = p.sigma[0 * kAssets + k];
    p.sigma[k * kAssets + 1] = p.sigma[k * kAssets + 0];
  }
  p.sigma[1 * kAssets + 1] = p.sigma[0];
  p.mu[1] = p.mu[0] + 1.0;
  return p;
}

// A problem the solver must refuse or fail on, and the status it gives.
// Where Ipopt stops before its first iterate it never calls
// finalize_solution, and weights() keeps the n zeros of an unsolved object;
// otherwise it holds whatever point Ipopt handed back last.
struct IpoptFault {
  const char* name;
  Portfolio data;
  double lambda;
  Vector lower, upper;
  Status expected;
  bool stopsBeforeFirstIterate;
};

const Vector kLongOnly(kAssets, 0.0), kFullyInvested(kAssets, 1.0);
const Vector kFreeLower(kAssets, -kNoBound), kFreeUpper(kAssets, kNoBound);

const IpoptFault kIpoptFaults[] = {
    // A NaN or an infinity in the data makes f(x) or ∇f(x) non-finite at the
    // first point; Ipopt stops at once.
    {"NaNInCovariance",
     with_value(sample(), &Portfolio::sigma, 2 * kAssets + 2, kNaN), 2.0,
     kLongOnly, kFullyInvested, Ipopt::Invalid_Number_Detected, false},
    {"InfinityInCovariance", with_value(sample(), &Portfolio::sigma, 0, kInf),
     2.0, kLongOnly, kFullyInvested, Ipopt::Invalid_Number_Detected, false},
    {"NaNInReturns", with_value(sample(), &Portfolio::mu, 1, kNaN), 2.0,
     kLongOnly, kFullyInvested, Ipopt::Invalid_Number_Detected, false},
    // λ < 0 without bounds: f falls without limit along the budget plane.
    {"NegativeRiskAversionUnbounded", sample(), -2.0, kFreeLower, kFreeUpper,
     Ipopt::Diverging_Iterates, false},
    // A singular Σ without bounds can be unbounded as well.
    {"SingularCovarianceUnbounded", duplicated_asset(), 2.0, kFreeLower,
     kFreeUpper, Ipopt::Diverging_Iterates, false},
    // Lower above upper: Ipopt finds the bounds inconsistent before its first
    // iteration and ends through its exception path.
    {"CrossedBounds", sample(), 2.0, with(kLongOnly, 3, 0.6),
     with(kFullyInvested, 3, 0.4), Ipopt::Unrecoverable_Exception, true},
    // Consistent bounds that the budget cannot meet: Σ uᵢ = 0.8 < 1.
    {"BudgetOutsideTheBox", sample(), 2.0, kLongOnly, Vector(kAssets, 0.1),
     Ipopt::Infeasible_Problem_Detected, false},
    // Bounds shorter than n: get_bounds_info refuses them, which Ipopt 3.11
    // also turns into an exception of its own.
    {"ShortBounds", sample(), 2.0, Vector(kAssets - 1, 0.0), kFullyInvested,
     Ipopt::Unrecoverable_Exception, true},
};

void PrintTo(const IpoptFault& f, std::ostream* os) { *os << f.name; }

class IpoptFailures : public ::testing::TestWithParam<IpoptFault> {};

TEST_P(IpoptFailures, EndWithTheirFailureStatus) {
  const IpoptFault& f = GetParam();
  const Solve s = solve_with_ipopt(f.data, f.lambda, f.lower, f.upper);
  EXPECT_FALSE(reported_optimal(s.status));
  EXPECT_EQ(s.status, f.expected)
      << kelvra::status_name(s.status) << ", expected "
      << kelvra::status_name(f.expected);
  EXPECT_EQ(s.weights.size(), static_cast<std::size_t>(kAssets));
  if (f.stopsBeforeFirstIterate) {
    EXPECT_EQ(s.weights, Vector(kAssets, 0.0)) << "finalize_solution ran";
  }
}

INSTANTIATE_TEST_SUITE_P(MeanVariance, IpoptFailures,
                         ::testing::ValuesIn(kIpoptFaults),
                         [](const ::testing::TestParamInfo<IpoptFault>& info) {
                           return std::string(info.param.name);
                         });

// A singular, positive semi-definite Σ with λ > 0 is still a convex problem:
// Ipopt must solve it, and the KKT conditions certify the answer globally.
// λ = 100 with a cap of 0.3 leaves several weights strictly inside their
// bounds, more than the rank of Σ, so the reduced Hessian is singular too.
TEST(IpoptFaults, SingularCovarianceStillSolves) {
  const Portfolio p = rank_deficient(kAssets, 2, 11);
  const double lambda = 100.0;
  const Vector upper(kAssets, 0.3);
  const Solve s = solve_with_ipopt(p, lambda, kLongOnly, upper);
  ASSERT_EQ(s.status, Ipopt::Solve_Succeeded) << kelvra::status_name(s.status);
  EXPECT_LE(budget_error(s.weights), kFeasibility);
  EXPECT_LE(bound_violation(s.weights, kLongOnly, upper), kFeasibility);
  EXPECT_LE(kelvra::testing::kkt_residual(p.mu, p.sigma, lambda, kLongOnly,
                                          upper, s.weights),
            kStationarity);
}

// λ < 0 makes f concave. Ipopt is a local solver: its success is an honest
// local minimum, which for a concave f over the budget simplex is a vertex,
// all weight on one asset; it need not be the best vertex.
TEST(IpoptFaults, NegativeRiskAversionEndsAtAVertex) {
  const double lambda = -2.0;
  const Solve s = solve_with_ipopt(sample(), lambda, kLongOnly, kFullyInvested);
  ASSERT_EQ(s.status, Ipopt::Solve_Succeeded) << kelvra::status_name(s.status);
  EXPECT_LE(budget_error(s.weights), kFeasibility);
  EXPECT_LE(bound_violation(s.weights, kLongOnly, kFullyInvested),
            kFeasibility);
  EXPECT_LE(kelvra::testing::kkt_residual(sample().mu, sample().sigma, lambda,
                                          kLongOnly, kFullyInvested, s.weights),
            kStationarity);
  const double largest = *std::max_element(s.weights.begin(), s.weights.end());
  EXPECT_NEAR(largest, 1.0, kFeasibility);
}

// ALGLIB checks its inputs: a NaN that AlglibData passes through unchanged
// is refused by the solver's setter with an alglib::ap_error, before any solve.
TEST(AlglibFaults, NaNIsRefusedBySetters) {
  const Portfolio& p = sample();
  const kelvra::AlglibData nanCovariance(
      p.mu, with_value(p, &Portfolio::sigma, 0, kNaN).sigma, 2.0);
  const kelvra::AlglibData nanReturn(with_value(p, &Portfolio::mu, 0, kNaN).mu,
                                     p.sigma, 2.0);
  alglib::minqpstate state;
  alglib::minqpcreate(kAssets, state);
  EXPECT_THROW(alglib::minqpsetquadraticterm(state, nanCovariance.a()),
               alglib::ap_error);
  EXPECT_THROW(alglib::minqpsetlinearterm(state, nanReturn.b()),
               alglib::ap_error);
}

// The same singular problem through ALGLIB's active-set solver with the
// adapter's box 0 ≤ xᵢ ≤ 0.01 (120 assets, so the box admits the budget):
// both solvers meet the KKT conditions, and the optimal value, unique even
// where the weights are not, agrees.
TEST(AlglibFaults, SingularCovarianceAgreesWithIpopt) {
  constexpr int n = 120;
  const double lambda = 200.0;
  const Portfolio p = rank_deficient(n, 3, 5);
  const Vector lower(n, 0.0), upper(n, 0.01);

  const kelvra::AlglibData data(p.mu, p.sigma, lambda);
  const kelvra::testing::AlglibResult alglib =
      kelvra::testing::solve_with_alglib(data, n,
                                         kelvra::testing::Algorithm::ActiveSet);
  ASSERT_GT(alglib.terminationType, 0);
  const Vector& alglibWeights = alglib.weights;

  const Solve ipopt = solve_with_ipopt(p, lambda, lower, upper);
  ASSERT_EQ(ipopt.status, Ipopt::Solve_Succeeded)
      << kelvra::status_name(ipopt.status);

  for (const Vector* w : {&alglibWeights, &ipopt.weights}) {
    EXPECT_LE(budget_error(*w), kFeasibility);
    EXPECT_LE(bound_violation(*w, lower, upper), kFeasibility);
    EXPECT_LE(
        kelvra::testing::kkt_residual(p.mu, p.sigma, lambda, lower, upper, *w),
        kStationarity);
  }
  const double a =
      kelvra::testing::objective(p.mu, p.sigma, lambda, alglibWeights);
  const double b =
      kelvra::testing::objective(p.mu, p.sigma, lambda, ipopt.weights);
  EXPECT_LE(std::abs(a - b) / std::max(1.0, std::abs(b)), kObjectiveAgreement);
}

// LPs without an optimum: they construct without an exception, and Clp's
// status through the ClpSimplex base says why (1 primal infeasible, 2 dual
// infeasible, that is unbounded); isProvenOptimal() is false for all.
struct LpFault {
  const char* name;
  Vector matrix, lower, upper, objective;
  int status;
  bool primalInfeasible;
};

const LpFault kLpFaults[] = {
    {"InfeasibleRow", {1, 1, 3, 1e30}, {0, 0}, {1, 1}, {1, 1}, 1, true},
    {"CrossedColumnBounds", {1, 1, 0, 1}, {0, 1}, {1, 0}, {1, 1}, 1, true},
    {"CrossedRowBounds", {1, 1, 2, 1}, {0, 0}, {5, 5}, {1, 1}, 1, true},
    {"Unbounded", {1, -1, -1e30, 1}, {0, 0}, {1e30, kInf}, {-1, -1}, 2, false},
};

void PrintTo(const LpFault& f, std::ostream* os) { *os << f.name; }

class LpFaults : public ::testing::TestWithParam<LpFault> {};

TEST_P(LpFaults, AreNotReportedOptimal) {
  const LpFault& f = GetParam();
  const kelvra::LpOptimizer lp(f.matrix, f.lower, f.upper, f.objective);
  EXPECT_FALSE(lp.isProvenOptimal());
  EXPECT_EQ(lp.status(), f.status);
  EXPECT_EQ(lp.isProvenPrimalInfeasible(), f.primalInfeasible);
  EXPECT_EQ(lp.isProvenDualInfeasible(), !f.primalInfeasible);
  EXPECT_EQ(lp.xValue().size(), f.lower.size());
}

INSTANTIATE_TEST_SUITE_P(LpOptimizer, LpFaults, ::testing::ValuesIn(kLpFaults),
                         [](const ::testing::TestParamInfo<LpFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
