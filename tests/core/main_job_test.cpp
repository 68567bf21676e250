// The main job's accuracy: Ipopt with the examples' options on the sample
// portfolio in data/ must meet the budget and the bounds to 1e-9 and give
// the objective to 1e-8 relative. The reference optimum is independent of
// Ipopt: ALGLIB's active-set QP solver finds which weights sit on a bound,
// the KKT system of the free weights is then solved exactly, and the signs
// of the bound multipliers prove the result optimal.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/meanvariance.hpp>
#include <kelvra/utilities.hpp>
#include <string>
#include <vector>

#include "tests/support/alglib_qp.hpp"
#include "tests/support/kkt.hpp"

namespace {

using Vector = std::vector<double>;

// What the main job promises its user.
constexpr double kFeasibility = 1e-9;
constexpr double kObjective = 1e-8;  // relative
// The exact optimum's own rounding: its budget, bounds and multiplier signs
// hold to a few ulps of the data.
constexpr double kExact = 1e-12;
// Stationarity of Ipopt's weights: gradients are about 1e-3 here, and
// Ipopt's tolerance of 1e-12 bounds its dual infeasibility.
constexpr double kStationarity = 1e-9;

struct Data {
  Vector mu, sigma;
  int n;
};

const Data& sample() {
  static const Data d = [] {
    Data s{kelvra::io::read_csv(KELVRA_DATA_DIR "/DowJones30/mu.csv"),
           kelvra::io::read_csv(KELVRA_DATA_DIR "/DowJones30/cov.csv"), 0};
    s.n = static_cast<int>(s.mu.size());
    return s;
  }();
  return d;
}

struct Case {
  const char* name;
  double lambda;
  double lower, upper;  // the same box for every asset
};

// ALGLIB's active-set (BLEIC) answer to the same problem: it ends with the
// weights it holds on a bound exactly on it.
Vector alglib_answer(const Data& d, const Case& c) {
  using kelvra::testing::filled;
  const kelvra::AlglibData data(d.mu, d.sigma, c.lambda);
  const alglib::ae_int_t n = d.n;
  const kelvra::testing::AlglibResult answer =
      kelvra::testing::solve_with_alglib(data, filled(n, c.lower),
                                         filled(n, c.upper),
                                         kelvra::testing::Algorithm::ActiveSet);
  EXPECT_GT(answer.terminationType, 0) << "ALGLIB failed";
  return answer.weights;
}

// The optimum for the active set of `guess` (weights exactly on a bound stay
// there): λΣ_FF·x_F + ν·1 = μ_F − λΣ_FA·x_A and Σx = 1, solved directly.
// Fails the test unless the result is feasible and every bound multiplier
// has the sign of an optimum, which makes it the optimum of this convex QP.
Vector exact_optimum(const Data& d, const Case& c, const Vector& guess) {
  const int n = d.n;
  const Eigen::MatrixXd s = kelvra::testing::as_matrix(d.sigma, n);
  std::vector<int> free;
  Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(guess.data(), n);
  for (int i = 0; i < n; ++i)
    if (x[i] != c.lower && x[i] != c.upper) free.push_back(i);
  const int f = static_cast<int>(free.size());
  for (int i : free) x[i] = 0.0;  // so that λΣx sums the active part only
  Eigen::MatrixXd k = Eigen::MatrixXd::Zero(f + 1, f + 1);
  Eigen::VectorXd rhs(f + 1);
  const Eigen::VectorXd activePart = c.lambda * (s * x);
  for (int r = 0; r < f; ++r) {
    for (int q = 0; q < f; ++q) k(r, q) = c.lambda * s(free[r], free[q]);
    k(r, f) = k(f, r) = 1.0;
    rhs[r] = d.mu[free[r]] - activePart[free[r]];
  }
  rhs[f] = 1.0 - x.sum();
  const Eigen::VectorXd solution = k.fullPivLu().solve(rhs);
  for (int r = 0; r < f; ++r) x[free[r]] = solution[r];
  const double nu = solution[f];

  const Eigen::VectorXd g =
      c.lambda * (s * x) - Eigen::Map<const Eigen::VectorXd>(d.mu.data(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(x[i], c.lower - kExact) << "asset " << i;
    EXPECT_LE(x[i], c.upper + kExact) << "asset " << i;
    const double z = g[i] + nu;  // z_L − z_U
    if (guess[i] == c.lower) {
      EXPECT_GE(z, -kExact) << "asset " << i;
    } else if (guess[i] == c.upper) {
      EXPECT_LE(z, kExact) << "asset " << i;
    }
  }
  EXPECT_NEAR(x.sum(), 1.0, kExact);
  return Vector(x.data(), x.data() + n);
}

class MainJob : public ::testing::TestWithParam<Case> {};

TEST_P(MainJob, MeetsBudgetBoundsAndObjectiveAgainstTheExactOptimum) {
  const Data& d = sample();
  const Case& c = GetParam();
  ASSERT_EQ(d.sigma.size(), static_cast<std::size_t>(d.n) * d.n);

  Ipopt::SmartPtr<kelvra::MeanVariance> problem =
      new kelvra::MeanVariance(d.mu, d.sigma, c.lambda);
  problem->setBoundedConstraint(Eigen::VectorXd::Constant(d.n, c.lower),
                                Eigen::VectorXd::Constant(d.n, c.upper));
  const auto status = kelvra::make_portfolio_solver()->OptimizeTNLP(problem);
  ASSERT_EQ(status, Ipopt::Solve_Succeeded) << kelvra::status_name(status);
  const Vector& x = problem->weights();

  double total = 0.0;
  for (int i = 0; i < d.n; ++i) {
    total += x[i];
    EXPECT_GE(x[i], c.lower - kFeasibility) << "asset " << i;
    EXPECT_LE(x[i], c.upper + kFeasibility) << "asset " << i;
  }
  EXPECT_NEAR(total, 1.0, kFeasibility);

  const Vector exact = exact_optimum(d, c, alglib_answer(d, c));
  const double best =
      kelvra::testing::objective(d.mu, d.sigma, c.lambda, exact);
  EXPECT_NEAR(problem->objectiveValue(), best, kObjective * std::abs(best));
  EXPECT_NEAR(kelvra::testing::objective(d.mu, d.sigma, c.lambda, x), best,
              kObjective * std::abs(best));
  EXPECT_LT(kelvra::testing::kkt_residual(d.mu, d.sigma, c.lambda,
                                          Vector(d.n, c.lower),
                                          Vector(d.n, c.upper), x),
            kStationarity);
}

// The example's defaults first, then risk aversions from nearly
// return-seeking to nearly minimum-variance, and a cap that binds.
const Case kCases[] = {
    {"ExampleDefaults", 2.0, 0.0, 1.0}, {"ReturnSeeking", 0.5, 0.0, 1.0},
    {"Balanced", 20.0, 0.0, 1.0},       {"RiskAverse", 1000.0, 0.0, 1.0},
    {"Capped", 2.0, 0.0, 0.1},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(SamplePortfolio, MainJob, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
