// The solver backends behind the portfolio layer, called directly on
// quadratic programs: closed forms, KKT conditions computed here, the three
// solvers against each other on the sample data, the outcome each solver's
// codes map to, and solves from many threads.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <filesystem>
#include <kelvra/lpoptimizer.hpp>
#include <kelvra/qp/program.hpp>
#include <kelvra/utilities.hpp>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "portfolio/backends/backend.hpp"
#include "portfolio/backends/quadratic_tnlp.hpp"
#include "tests/support/factor_model.hpp"
#include "tests/support/temporary_folder.hpp"

namespace {

using Ipopt::Index;
using Ipopt::Number;
using kelvra::portfolio::Solver;
using kelvra::portfolio::solver_name;
using kelvra::portfolio::Status;
using kelvra::portfolio::status_name;
using kelvra::portfolio::detail::BackendResult;
using kelvra::portfolio::detail::QuadraticConstraint;
using kelvra::portfolio::detail::solve_with_alglib;
using kelvra::portfolio::detail::solve_with_dense_qp;
using kelvra::portfolio::detail::solve_with_ipopt;
using kelvra::qp::QuadraticProgram;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative objective against a closed form or another solver: Ipopt runs to
// tol 1e-14, BLEIC to its "no further progress" point, the IPM to 1e-12.
constexpr double kObjective = 1e-9;
// Weights against a closed form: the objective is flat at the optimum, so a
// 1e-9 objective leaves the weights about its square root away at worst.
constexpr double kWeights = 1e-5;
// Rows and bounds of an answer: interior-point solvers end a barrier step
// inside, BLEIC lands on its active constraints.
constexpr double kFeasibility = 1e-8;
// The optimality gap is first order: a stationarity error ε moves it by ε
// times the box's width, while it moves the objective by about ε² only.
constexpr double kGap = 1e-7;
// A row or weight that binds is this close to its bound.
constexpr double kActive = 1e-6;

// Every backend under test, named for the failure messages.
struct Backend {
  const char* name;
  Solver solver;
};
const Backend kBackends[] = {{"ipopt", Solver::ipopt},
                             {"alglib-bleic", Solver::alglib_bleic},
                             {"alglib-ipm", Solver::alglib_ipm}};

BackendResult solve(const Backend& backend, const QuadraticProgram& program,
                    const QuadraticConstraint* cap = nullptr) {
  if (backend.solver == Solver::ipopt) return solve_with_ipopt(program, cap);
  return solve_with_alglib(program, backend.solver);
}

double objective(const QuadraticProgram& p, const Eigen::VectorXd& x) {
  return 0.5 * x.dot(p.Q * x) + p.c.dot(x);
}

// Relative to the objective's own size, which for daily data is about 1e-4:
// a difference of 1e-13 there is what 1e-9 relative means.
double relative_to_size(double a, double b) {
  return std::abs(a - b) / std::max(std::abs(b), 1e-300);
}

// minimise ½xᵀQx + cᵀx subject to Σx = budget and the box.
QuadraticProgram budget_program(const Eigen::MatrixXd& Q,
                                const Eigen::VectorXd& c, double budget,
                                double lower, double upper) {
  const Eigen::Index n = c.size();
  QuadraticProgram p;
  p.Q = Q;
  p.c = c;
  p.A = Eigen::MatrixXd::Ones(1, n);
  p.rowLower = Eigen::VectorXd::Constant(1, budget);
  p.rowUpper = p.rowLower;
  p.lower = Eigen::VectorXd::Constant(n, lower);
  p.upper = Eigen::VectorXd::Constant(n, upper);
  return p;
}

// Appends the row rowLower ≤ Σ_{i∈assets} xᵢ ≤ rowUpper (a group).
void add_group(QuadraticProgram& p, const std::vector<Eigen::Index>& assets,
               double lower, double upper) {
  const Eigen::Index m = p.rowCount();
  p.A.conservativeResize(m + 1, p.c.size());
  p.A.row(m).setZero();
  for (Eigen::Index i : assets) p.A(m, i) = 1.0;
  p.rowLower.conservativeResize(m + 1);
  p.rowUpper.conservativeResize(m + 1);
  p.rowLower(m) = lower;
  p.rowUpper(m) = upper;
}

// The factor model's daily data as Q = λΣ, c = −μ.
QuadraticProgram synthetic(int n, std::uint64_t seed, double lambda,
                           double lower, double upper) {
  const auto data = kelvra::testing::factor_model(n, seed);
  const Eigen::MatrixXd sigma =
      Eigen::Map<const Eigen::MatrixXd>(data.sigma.data(), n, n);
  const Eigen::VectorXd mu =
      Eigen::Map<const Eigen::VectorXd>(data.mu.data(), n);
  return budget_program(lambda * sigma, -mu, 1.0, lower, upper);
}

// The sample data (30 Dow Jones stocks, daily) as Q = λΣ, c = −μ.
QuadraticProgram dow_jones(double lambda, double lower, double upper) {
  const std::string dir = std::string(KELVRA_DATA_DIR) + "/DowJones30/";
  const std::vector<double> mu = kelvra::io::read_csv(dir + "mu.csv");
  const std::vector<double> cov = kelvra::io::read_csv(dir + "cov.csv");
  const auto n = static_cast<Eigen::Index>(mu.size());
  return budget_program(
      lambda * Eigen::Map<const Eigen::MatrixXd>(cov.data(), n, n),
      -Eigen::Map<const Eigen::VectorXd>(mu.data(), n), 1.0, lower, upper);
}

// With only equality rows and no bounds, the KKT system
// [Q Aᵀ; A 0]·(x, ν) = (−c, b) gives the optimum.
Eigen::VectorXd equality_optimum(const QuadraticProgram& p) {
  const Eigen::Index n = p.c.size(), m = p.rowCount();
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
  K.topLeftCorner(n, n) = p.Q;
  K.topRightCorner(n, m) = p.A.transpose();
  K.bottomLeftCorner(m, n) = p.A;
  Eigen::VectorXd rhs(n + m);
  rhs << -p.c, p.rowLower;
  return K.fullPivLu().solve(rhs).head(n);
}

// The largest bound or row violation of x.
double violation(const QuadraticProgram& p, const Eigen::VectorXd& x) {
  const Eigen::VectorXd ax = p.A * x;
  double worst = 0.0;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    worst = std::max({worst, p.lower(i) - x(i), x(i) - p.upper(i)});
  }
  for (Eigen::Index r = 0; r < p.rowCount(); ++r) {
    worst = std::max({worst, p.rowLower(r) - ax(r), ax(r) - p.rowUpper(r)});
  }
  return worst;
}

// First-order optimality of x from the program alone, in the form that
// needs no multipliers: x is a KKT point of the convex program exactly when
// it minimises its own gradient g = Qx + c over the feasible set, so
// gᵀx − min{gᵀy : y feasible} (an LP, solved by the core's Clp model) is 0
// there and grows with the KKT residual; it also bounds f(x) − f* from
// above. Returned relative to |f(x)|.
double optimality_gap(const QuadraticProgram& p, const Eigen::VectorXd& x) {
  const Eigen::VectorXd g = p.Q * x + p.c;
  const Eigen::Index n = x.size();
  std::vector<double> rows;
  for (Eigen::Index r = 0; r < p.rowCount(); ++r) {
    for (Eigen::Index j = 0; j < n; ++j) rows.push_back(p.A(r, j));
    rows.push_back(p.rowLower(r));
    rows.push_back(p.rowUpper(r));
  }
  const kelvra::LpOptimizer lp(
      rows, std::vector<double>(p.lower.data(), p.lower.data() + n),
      std::vector<double>(p.upper.data(), p.upper.data() + n),
      std::vector<double>(g.data(), g.data() + n));
  EXPECT_TRUE(lp.isProvenOptimal());
  return (g.dot(x) - lp.feval()) / std::abs(objective(p, x));
}

// --- Known answers -------------------------------------------------------

// Budget only, no bounds: the closed form from the KKT system. A budget of 1
// takes Ipopt's MeanVariance path, 0.5 its general problem object.
TEST(Backends, MatchTheClosedFormWithTheBudgetOnly) {
  for (double budget : {1.0, 0.5}) {
    QuadraticProgram p = synthetic(8, 11, 4.0, -kInf, kInf);
    p.rowLower(0) = p.rowUpper(0) = budget;
    const Eigen::VectorXd expected = equality_optimum(p);
    for (const Backend& b : kBackends) {
      SCOPED_TRACE(std::string(b.name) + ", budget " + std::to_string(budget));
      const BackendResult r = solve(b, p);
      ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
      EXPECT_LT((r.x - expected).cwiseAbs().maxCoeff(), kWeights);
      EXPECT_LT(relative_to_size(objective(p, r.x), objective(p, expected)),
                kObjective);
      EXPECT_GT(r.iterations, 0);
    }
  }
}

// The worked example of the problem object: Q = diag(2, 4) and the budget.
TEST(Backends, SolveTheWorkedExample) {
  const QuadraticProgram p =
      budget_program(Eigen::Vector2d(2, 4).asDiagonal(),
                     Eigen::Vector2d::Zero(), 1.0, -kInf, kInf);
  for (const Backend& b : kBackends) {
    SCOPED_TRACE(b.name);
    const BackendResult r = solve(b, p);
    ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
    EXPECT_NEAR(r.x(0), 2.0 / 3.0, kWeights);
    EXPECT_NEAR(r.x(1), 1.0 / 3.0, kWeights);
  }
}

// Bounds and group rows that bind, one group from each side: the answer
// must be a KKT point, measured here through the optimality gap.
TEST(Backends, MeetTheKktConditionsWithBindingBoundsAndRows) {
  QuadraticProgram p = synthetic(12, 5, 2.0, 0.0, 0.25);
  add_group(p, {0, 1, 2, 3}, -kInf, 0.2);  // a sector cap
  add_group(p, {8, 9, 10, 11}, 0.5, 0.9);  // a regional floor
  for (const Backend& b : kBackends) {
    SCOPED_TRACE(b.name);
    const BackendResult r = solve(b, p);
    ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
    EXPECT_LT(violation(p, r.x), kFeasibility);
    EXPECT_LT(optimality_gap(p, r.x), kGap);
    // Both groups bind, else the case tests less than it says.
    const Eigen::VectorXd ax = p.A * r.x;
    EXPECT_NEAR(ax(1), 0.2, kActive);
    EXPECT_NEAR(ax(2), 0.5, kActive);
  }
}

// Short positions and a large λ on synthetic daily data: the ALGLIB solvers'
// stopping rules must still leave the objective within 1e-9 of Ipopt's, which
// runs to tol 1e-14 and is itself a KKT point. A dense IPM stopped at 1e-10
// is 6e-9 off here.
TEST(Backends, MeetTheObjectiveToleranceAtALargeRiskAversion) {
  const QuadraticProgram p = synthetic(10, 18, 100.0, -0.2, 0.25);
  const BackendResult reference = solve_with_ipopt(p, nullptr);
  ASSERT_EQ(reference.status, Status::optimal) << reference.solverStatus;
  EXPECT_LT(optimality_gap(p, reference.x), kGap);
  for (Solver solver : {Solver::alglib_bleic, Solver::alglib_ipm}) {
    SCOPED_TRACE(solver_name(solver));
    const BackendResult r = solve_with_alglib(p, solver);
    ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
    EXPECT_LT(violation(p, r.x), kFeasibility);
    EXPECT_LT(relative_to_size(objective(p, r.x), objective(p, reference.x)),
              kObjective);
  }
}

// The three solvers on the sample data with bounds and groups that bind, from
// a risk-seeking to a very risk-averse λ (where the IPM's stopping rule
// matters most).
TEST(Backends, AgreeOnTheSampleDataWithBindingBoundsAndGroups) {
  for (double lambda : {1.0, 10.0, 1000.0}) {
    QuadraticProgram p = dow_jones(lambda, 0.0, 0.1);
    add_group(p, {0, 1, 2, 3, 4}, 0.3, 0.5);
    add_group(p, {10, 11, 12, 13, 14, 15}, 0.0, 0.15);
    const BackendResult reference = solve_with_ipopt(p, nullptr);
    ASSERT_EQ(reference.status, Status::optimal) << reference.solverStatus;
    EXPECT_LT(optimality_gap(p, reference.x), kGap);
    // The floor of the first group and the cap of 0.1 bind at every λ.
    EXPECT_NEAR((p.A * reference.x)(1), 0.3, kActive);
    EXPECT_NEAR(reference.x.maxCoeff(), 0.1, kActive);
    for (const Backend& b : kBackends) {
      SCOPED_TRACE(std::string(b.name) + ", λ = " + std::to_string(lambda));
      const BackendResult r = solve(b, p);
      ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
      EXPECT_LT(violation(p, r.x), kFeasibility);
      EXPECT_LT(relative_to_size(objective(p, r.x), objective(p, reference.x)),
                kObjective);
      EXPECT_LT((r.x - reference.x).cwiseAbs().maxCoeff(), kWeights);
    }
  }
}

// maximise μᵀx subject to 1ᵀx = 1 and xᵀΣx ≤ s²: with a = 1ᵀΣ⁻¹1,
// b = 1ᵀΣ⁻¹μ, d = μᵀΣ⁻¹μ the answer is Σ⁻¹1/a + t·(Σ⁻¹μ − (b/a)Σ⁻¹1) with
// t = √((s² − 1/a)/(d − b²/a)), whose two parts are Σ-orthogonal.
TEST(IpoptBackend, MeetsTheVolatilityCapsClosedForm) {
  const auto data = kelvra::testing::factor_model(10, 3);
  const Eigen::MatrixXd sigma =
      Eigen::Map<const Eigen::MatrixXd>(data.sigma.data(), 10, 10);
  const Eigen::VectorXd mu =
      Eigen::Map<const Eigen::VectorXd>(data.mu.data(), 10);
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(sigma);
  const Eigen::VectorXd inv1 = ldlt.solve(Eigen::VectorXd::Ones(10));
  const Eigen::VectorXd invMu = ldlt.solve(mu);
  const double a = inv1.sum(), b = invMu.sum(), d = mu.dot(invMu);
  const double limit = 4.0 / a;  // twice the minimum volatility
  const double t = std::sqrt((limit - 1.0 / a) / (d - b * b / a));
  const Eigen::VectorXd expected = inv1 / a + t * (invMu - (b / a) * inv1);

  const QuadraticProgram p =
      budget_program(Eigen::MatrixXd::Zero(10, 10), -mu, 1.0, -kInf, kInf);
  const QuadraticConstraint cap{sigma, limit};
  const BackendResult r = solve_with_ipopt(p, &cap);
  ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
  EXPECT_LT((r.x - expected).cwiseAbs().maxCoeff(), kWeights);
  EXPECT_LT(relative_to_size(mu.dot(r.x), mu.dot(expected)), kObjective);
  EXPECT_LT(r.x.dot(sigma * r.x) - limit, kFeasibility * limit);
}

// With bounds and groups there is no closed form, but a binding cap's answer
// is also the utility optimum at the risk aversion λ whose optimum has
// exactly the capped variance (the cap's multiplier is λ/2): found here by
// bisection over λ with ALGLIB's active-set solver on the sample data.
TEST(IpoptBackend, MatchesTheUtilityOptimumWhoseVarianceMeetsTheCap) {
  const QuadraticProgram utility = dow_jones(1.0, 0.0, 0.1);
  const Eigen::MatrixXd sigma = utility.Q;
  QuadraticProgram capped = utility;
  add_group(capped, {0, 1, 2, 3, 4}, 0.0, 0.25);
  capped.Q.setZero();
  const double limit = 0.011 * 0.011;  // binds: the uncapped best has more
  const QuadraticConstraint cap{sigma, limit};
  const BackendResult r = solve_with_ipopt(capped, &cap);
  ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;

  QuadraticProgram scaled = capped;
  double low = -3.0, high = 6.0;  // log10 λ; the variance falls as λ grows
  Eigen::VectorXd x;
  for (int step = 0; step < 60; ++step) {
    const double middle = 0.5 * (low + high);
    scaled.Q = std::pow(10.0, middle) * sigma;
    x = solve_with_alglib(scaled, Solver::alglib_bleic).x;
    (x.dot(sigma * x) > limit ? low : high) = middle;
  }
  EXPECT_LT(relative_to_size(capped.c.dot(r.x), capped.c.dot(x)), kObjective);
  EXPECT_LT((r.x - x).cwiseAbs().maxCoeff(), kWeights);
  EXPECT_LT(r.x.dot(sigma * r.x) - limit, kFeasibility * limit);
}

// A cap that does not bind leaves the uncapped answer.
TEST(IpoptBackend, IgnoresACapThatDoesNotBind) {
  const QuadraticProgram p = synthetic(10, 9, 3.0, 0.0, 1.0);
  const BackendResult free = solve_with_ipopt(p, nullptr);
  const QuadraticConstraint cap{p.Q, 1.0};  // far above any portfolio's
  const BackendResult capped = solve_with_ipopt(p, &cap);
  ASSERT_EQ(capped.status, Status::optimal) << capped.solverStatus;
  EXPECT_LT((capped.x - free.x).cwiseAbs().maxCoeff(), kWeights);
}

// --- The general problem object's callbacks --------------------------------

// The callbacks of QuadraticTnlp at a generic point (no zero weights, a zero
// in A, a cap): the gradient and the Jacobian against central differences of
// the values, the Hessian against central differences of the Lagrangian's
// gradient. Every function is quadratic, so the differences are exact but
// for rounding.
class QuadraticTnlpCallbacks : public ::testing::Test {
 protected:
  static constexpr Index kN = 3;
  static constexpr Index kM = 3;  // two linear rows and the cap
  // Central differences of quadratics with step 1e-4 and values of order 1.
  static constexpr double kDifference = 1e-9;

  static QuadraticProgram make_program() {
    QuadraticProgram p;
    p.Q = (Eigen::Matrix3d() << 2, 0.5, -0.3, 0.5, 1, 0.2, -0.3, 0.2, 3)
              .finished();
    p.c = Eigen::Vector3d(0.1, -0.4, 0.25);
    p.A = (Eigen::MatrixXd(2, 3) << 1, 1, 1, 0.5, 0, -2).finished();
    p.rowLower = Eigen::Vector2d(1, -kInf);
    p.rowUpper = Eigen::Vector2d(1, 0.3);
    p.lower = Eigen::Vector3d::Constant(-1);
    p.upper = Eigen::Vector3d::Constant(2);
    return p;
  }

  Eigen::VectorXd gradient(const Eigen::VectorXd& x) {
    Eigen::VectorXd g(kN);
    tnlp.eval_grad_f(kN, x.data(), true, g.data());
    return g;
  }
  Eigen::VectorXd constraints(const Eigen::VectorXd& x) {
    Eigen::VectorXd g(kM);
    tnlp.eval_g(kN, x.data(), true, kM, g.data());
    return g;
  }
  // The Jacobian assembled from the triplets the object reports.
  Eigen::MatrixXd jacobian(const Eigen::VectorXd& x) {
    Index n = 0, m = 0, nnz = 0, nnzH = 0;
    Ipopt::TNLP::IndexStyleEnum style;
    tnlp.get_nlp_info(n, m, nnz, nnzH, style);
    std::vector<Index> rows(static_cast<std::size_t>(nnz));
    std::vector<Index> cols(rows.size());
    std::vector<Number> values(rows.size());
    tnlp.eval_jac_g(kN, x.data(), true, kM, nnz, rows.data(), cols.data(),
                    nullptr);
    tnlp.eval_jac_g(kN, x.data(), true, kM, nnz, nullptr, nullptr,
                    values.data());
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(kM, kN);
    for (std::size_t k = 0; k < rows.size(); ++k)
      J(rows[k], cols[k]) += values[k];
    return J;
  }

  // Built before the object, which reads A's non-zeros when it is made.
  QuadraticProgram program = make_program();
  QuadraticConstraint cap{
      (Eigen::Matrix3d() << 1, 0.1, 0, 0.1, 2, -0.4, 0, -0.4, 1.5).finished(),
      0.8};
  kelvra::portfolio::detail::QuadraticTnlp tnlp{program, &cap};
  const Eigen::Vector3d x{0.3, -0.2, 0.7};
};

TEST_F(QuadraticTnlpCallbacks, StateTheirSizes) {
  Index n = 0, m = 0, nnz = 0, nnzH = 0;
  Ipopt::TNLP::IndexStyleEnum style;
  ASSERT_TRUE(tnlp.get_nlp_info(n, m, nnz, nnzH, style));
  EXPECT_EQ(n, kN);
  EXPECT_EQ(m, kM);
  EXPECT_EQ(nnz, 5 + kN);  // A's non-zeros, then the cap's dense row
  EXPECT_EQ(nnzH, kN * (kN + 1) / 2);
  EXPECT_EQ(style, Ipopt::TNLP::C_STYLE);
}

TEST_F(QuadraticTnlpCallbacks, DifferentiateTheirValues) {
  Number f = 0.0;
  ASSERT_TRUE(tnlp.eval_f(kN, x.data(), true, f));
  EXPECT_NEAR(f, 0.5 * x.dot(program.Q * x) + program.c.dot(x), 1e-15);
  const Eigen::Vector3d g = constraints(x);
  EXPECT_NEAR(g(2), x.dot(cap.P * x), 1e-15);

  constexpr double h = 1e-4;
  const Eigen::MatrixXd J = jacobian(x);
  for (Index j = 0; j < kN; ++j) {
    const Eigen::Vector3d step = h * Eigen::Vector3d::Unit(j);
    Number up = 0.0, down = 0.0;
    tnlp.eval_f(kN, Eigen::Vector3d(x + step).data(), true, up);
    tnlp.eval_f(kN, Eigen::Vector3d(x - step).data(), true, down);
    EXPECT_NEAR(gradient(x)(j), (up - down) / (2 * h), kDifference);
    const Eigen::VectorXd column =
        (constraints(x + step) - constraints(x - step)) / (2 * h);
    EXPECT_LT((J.col(j) - column).cwiseAbs().maxCoeff(), kDifference)
        << "column " << j;
  }
}

TEST_F(QuadraticTnlpCallbacks, GiveTheLagrangiansHessian) {
  const double objFactor = 0.7;
  const Eigen::Vector3d lambda(0.4, -1.3, 2.1);
  const auto lagrangian_gradient = [&](const Eigen::VectorXd& at) {
    return Eigen::VectorXd(objFactor * gradient(at) +
                           jacobian(at).transpose() * lambda);
  };
  std::vector<Index> rows(6), cols(6);
  std::vector<Number> values(6);
  tnlp.eval_h(kN, x.data(), true, objFactor, kM, nullptr, true, 6, rows.data(),
              cols.data(), nullptr);
  tnlp.eval_h(kN, x.data(), true, objFactor, kM, lambda.data(), true, 6,
              nullptr, nullptr, values.data());
  Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_GE(rows[k], cols[k])
        << "entry " << k << " not in the lower triangle";
    H(rows[k], cols[k]) = H(cols[k], rows[k]) = values[k];
  }
  constexpr double h = 1e-4;
  for (Index j = 0; j < kN; ++j) {
    const Eigen::Vector3d step = h * Eigen::Vector3d::Unit(j);
    const Eigen::VectorXd column =
        (lagrangian_gradient(x + step) - lagrangian_gradient(x - step)) /
        (2 * h);
    EXPECT_LT((H.col(j) - column).cwiseAbs().maxCoeff(), kDifference)
        << "column " << j;
  }
}

// Bounds and rows as given, the cap as (−∞, limit]; a NaN bound is refused.
TEST_F(QuadraticTnlpCallbacks, PassTheBoundsAndRefuseANaN) {
  std::vector<Number> xl(kN), xu(kN), gl(kM), gu(kM);
  ASSERT_TRUE(
      tnlp.get_bounds_info(kN, xl.data(), xu.data(), kM, gl.data(), gu.data()));
  EXPECT_EQ(xl, std::vector<Number>(kN, -1.0));
  EXPECT_EQ(xu, std::vector<Number>(kN, 2.0));
  EXPECT_EQ(gl, (std::vector<Number>{1.0, -kInf, -kInf}));
  EXPECT_EQ(gu, (std::vector<Number>{1.0, 0.3, 0.8}));
  program.upper(1) = kNaN;
  EXPECT_FALSE(
      tnlp.get_bounds_info(kN, xl.data(), xu.data(), kM, gl.data(), gu.data()));
}

// --- Outcomes ------------------------------------------------------------

// Five assets with the budget, each in [0, 1] unless a case changes that.
QuadraticProgram small_program() { return synthetic(5, 17, 2.0, 0.0, 1.0); }

// The same program with its rows doubled on both sides (2·Σx = 2): it takes
// Ipopt's general problem object instead of the core's MeanVariance.
QuadraticProgram add_row_scale(QuadraticProgram p) {
  p.A *= 2.0;
  p.rowLower *= 2.0;
  p.rowUpper *= 2.0;
  return p;
}

QuadraticProgram box_below_budget() {
  QuadraticProgram p = small_program();
  p.upper.setConstant(0.1);  // at most 0.5 in all
  return p;
}

QuadraticProgram conflicting_groups() {
  QuadraticProgram p = small_program();
  add_group(p, {0, 1}, 0.6, kInf);
  add_group(p, {2, 3}, 0.6, kInf);
  return p;
}

QuadraticProgram crossed_bounds() {
  QuadraticProgram p = small_program();
  p.lower(2) = 0.5;
  p.upper(2) = 0.4;
  return p;
}

// A linear objective along the budget plane with no bounds. Its slope of
// order 1 lets Ipopt's iterates pass 1e20 in a few dozen steps.
QuadraticProgram unbounded_linear() {
  QuadraticProgram p = small_program();
  p.Q.setZero();
  p.c = Eigen::VectorXd::LinSpaced(p.c.size(), -1.0, 1.0);
  p.lower.setConstant(-kInf);
  p.upper.setConstant(kInf);
  return p;
}

QuadraticProgram nan_bound() {
  QuadraticProgram p = small_program();
  p.lower(2) = kNaN;
  return p;
}

QuadraticProgram nan_in_q() {
  QuadraticProgram p = small_program();
  p.Q(1, 1) = kNaN;
  return p;
}

// Every outcome the backends reach, with the solver's own words. Ipopt's
// iteration limit and ALGLIB's code 5 need more iterations than these
// programs take, and the remaining codes come from options the backends
// never set (ALGLIB's -5, -9 and 8, Ipopt's Invalid_Option and the like).
TEST(Backends, MapEveryReachableCodeOntoTheirStatus) {
  struct Case {
    const char* name;
    QuadraticProgram (*program)();
    Solver solver;
    Status status;
    std::string solverStatus;  // a prefix of the solver's words
  };
  const Case cases[] = {
      {"feasible", small_program, Solver::ipopt, Status::optimal,
       "Solve_Succeeded"},
      {"box below budget", box_below_budget, Solver::ipopt, Status::infeasible,
       "Infeasible_Problem_Detected"},
      {"conflicting groups", conflicting_groups, Solver::ipopt,
       Status::infeasible, "Infeasible_Problem_Detected"},
      {"crossed bounds", crossed_bounds, Solver::ipopt, Status::infeasible,
       "not solved: variable 2 has lower > upper"},
      {"unbounded", unbounded_linear, Solver::ipopt, Status::unbounded,
       "Diverging_Iterates"},
      {"NaN bound", nan_bound, Solver::ipopt, Status::numerical_failure,
       "Unrecoverable_Exception"},
      {"NaN in Q", nan_in_q, Solver::ipopt, Status::numerical_failure,
       "Invalid_Number_Detected"},
      {"feasible", small_program, Solver::alglib_bleic, Status::optimal,
       "completion code "},
      {"box below budget", box_below_budget, Solver::alglib_bleic,
       Status::infeasible, "completion code -3"},
      {"conflicting groups", conflicting_groups, Solver::alglib_bleic,
       Status::infeasible, "completion code -3"},
      {"crossed bounds", crossed_bounds, Solver::alglib_bleic,
       Status::infeasible, "completion code -3"},
      {"unbounded", unbounded_linear, Solver::alglib_bleic, Status::unbounded,
       "completion code -4"},
      {"NaN bound", nan_bound, Solver::alglib_bleic, Status::numerical_failure,
       "ALGLIB error: "},
      {"NaN in Q", nan_in_q, Solver::alglib_bleic, Status::numerical_failure,
       "ALGLIB error: "},
      {"feasible", small_program, Solver::alglib_ipm, Status::optimal,
       "completion code 1"},
      // The IPM's −2 is "infeasible or unbounded": with a finite box only
      // the first is possible.
      {"box below budget", box_below_budget, Solver::alglib_ipm,
       Status::infeasible, "completion code -2"},
      {"conflicting groups", conflicting_groups, Solver::alglib_ipm,
       Status::infeasible, "completion code -2"},
      {"crossed bounds", crossed_bounds, Solver::alglib_ipm, Status::infeasible,
       "completion code -3"},
      {"unbounded", unbounded_linear, Solver::alglib_ipm,
       Status::numerical_failure, "completion code -2"},
      {"NaN bound", nan_bound, Solver::alglib_ipm, Status::numerical_failure,
       "ALGLIB error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + solver_name(c.solver));
    const QuadraticProgram p = c.program();
    const BackendResult r = c.solver == Solver::ipopt
                                ? solve_with_ipopt(p, nullptr)
                                : solve_with_alglib(p, c.solver);
    EXPECT_EQ(status_name(r.status), std::string(status_name(c.status)));
    EXPECT_EQ(r.solverStatus.substr(0, c.solverStatus.size()), c.solverStatus)
        << r.solverStatus;
    EXPECT_EQ(r.x.size(), p.c.size());
  }
}

// An ipopt.opt in the working directory would otherwise reach every solve:
// here one that allows no iteration at all.
TEST(IpoptBackend, IgnoresAnOptionsFileInTheWorkingDirectory) {
  const kelvra::testing::TemporaryFolder folder("backends_test");
  folder.write("ipopt.opt", "max_iter 0\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const QuadraticProgram p = small_program();
  const BackendResult general = solve_with_ipopt(add_row_scale(p), nullptr);
  const BackendResult meanVariance = solve_with_ipopt(p, nullptr);
  std::filesystem::current_path(previous);
  EXPECT_EQ(general.status, Status::optimal) << general.solverStatus;
  EXPECT_EQ(meanVariance.status, Status::optimal) << meanVariance.solverStatus;
}

// A cap below the minimum variance leaves no portfolio.
TEST(IpoptBackend, ReportsAnUnreachableCapAsInfeasible) {
  const QuadraticProgram p = small_program();
  const QuadraticConstraint cap{p.Q, 1e-3 * p.Q.diagonal().minCoeff()};
  const BackendResult r = solve_with_ipopt(p, &cap);
  EXPECT_EQ(r.status, Status::infeasible) << r.solverStatus;
}

TEST(Backends, RefuseMisshapenInput) {
  QuadraticProgram p = small_program();
  const QuadraticConstraint cap{Eigen::MatrixXd::Identity(4, 4), 1.0};
  EXPECT_THROW(solve_with_ipopt(p, &cap), std::invalid_argument);
  EXPECT_THROW(solve_with_alglib(p, Solver::ipopt), std::invalid_argument);
  p.lower.resize(4);
  EXPECT_THROW(solve_with_ipopt(p, nullptr), std::invalid_argument);
  EXPECT_THROW(solve_with_alglib(p, Solver::alglib_ipm), std::invalid_argument);
}

// --- The engine's two paths ----------------------------------------------

// The engine's backend answers by its active-set path where that wins
// (small programs, and programs without a linear term up to 500 variables
// whose Q can be positive definite), else by the interior point; either
// answer must be Ipopt's.
TEST(DenseQpBackend, ChoosesItsPathByShapeAndAgreesWithIpopt) {
  struct Case {
    const char* name;
    int n;
    bool linearTerm;
    bool flatVariable;  // one more variable with no curvature and no cost
    bool activeSet;
  };
  const Case cases[] = {
      {"small utility", 10, true, false, true},
      {"minimum variance", 200, false, false, true},
      {"minimum variance at the limit", 500, false, false, true},
      {"minimum variance past the limit", 501, false, false, false},
      {"utility", 200, true, false, false},
      {"minimum variance, singular Q", 200, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuadraticProgram p = synthetic(c.n, 41, 2.0, 0.0, 2.0 / c.n);
    if (!c.linearTerm) p.c.setZero();
    if (c.flatVariable) {
      const Eigen::Index n = p.c.size();
      p.Q.conservativeResize(n + 1, n + 1);
      p.Q.row(n).setZero();
      p.Q.col(n).setZero();
      p.c.conservativeResize(n + 1);
      p.c[n] = 0.0;
      p.A.conservativeResize(1, n + 1);
      p.A(0, n) = 0.0;
      p.lower.conservativeResize(n + 1);
      p.upper.conservativeResize(n + 1);
      p.lower[n] = 0.0;
      p.upper[n] = 1.0;
    }
    const BackendResult r = solve_with_dense_qp(p);
    ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
    EXPECT_EQ(r.solverStatus.find("(active-set path)") != std::string::npos,
              c.activeSet)
        << r.solverStatus;
    const BackendResult reference = solve_with_ipopt(p, nullptr);
    ASSERT_EQ(reference.status, Status::optimal) << reference.solverStatus;
    EXPECT_LT(relative_to_size(objective(p, r.x), objective(p, reference.x)),
              kObjective);
    EXPECT_LT((r.x - reference.x).head(c.n).cwiseAbs().maxCoeff(), kWeights);
  }
}

// A warm set near the answer, far from it, contradictory or of another
// shape: the answer is the cold one whichever, by the active-set path when
// the set fits.
TEST(DenseQpBackend, AnswersAsColdFromAnyWarmSet) {
  using kelvra::qp::ActiveSet;
  using kelvra::qp::ActiveSide;
  constexpr int n = 60;
  QuadraticProgram p = synthetic(n, 41, 2.0, 0.0, 3.0 / n);
  add_group(p, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.0, 0.1);
  const BackendResult reference = solve_with_ipopt(p, nullptr);
  ASSERT_EQ(reference.status, Status::optimal) << reference.solverStatus;
  const BackendResult cold = solve_with_dense_qp(p);
  ASSERT_EQ(cold.status, Status::optimal) << cold.solverStatus;
  const auto sides = [](std::size_t count, ActiveSide side) {
    return std::vector<ActiveSide>(count, side);
  };
  ActiveSet alternating{sides(n, ActiveSide::none),
                        sides(2, ActiveSide::upper)};
  for (std::size_t i = 0; i < n; i += 2)
    alternating.bounds[i] = ActiveSide::upper;
  struct Case {
    const char* name;
    ActiveSet warm;
    bool fits;
  };
  const Case cases[] = {
      {"the cold answer's own", cold.activeSet, true},
      {"every bound at its lower side (against the budget)",
       {sides(n, ActiveSide::lower), sides(2, ActiveSide::none)},
       true},
      {"every bound at its upper side",
       {sides(n, ActiveSide::upper), sides(2, ActiveSide::upper)},
       true},
      {"every other bound and the group at the upper side", alternating, true},
      {"another program's shape",
       {sides(n - 1, ActiveSide::lower), sides(1, ActiveSide::none)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackendResult r = solve_with_dense_qp(p, &c.warm);
    ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
    if (!c.fits) {
      EXPECT_EQ(r.solverStatus.find("(active-set path)"), std::string::npos);
    }
    EXPECT_LT(relative_to_size(objective(p, r.x), objective(p, reference.x)),
              kObjective);
    EXPECT_LT((r.x - reference.x).cwiseAbs().maxCoeff(), kWeights);
  }
  // The cold answer's own set holds at the optimum: the path answers there.
  EXPECT_NE(solve_with_dense_qp(p, &cold.activeSet)
                .solverStatus.find("(active-set path)"),
            std::string::npos);
  // Caps that cannot hold the budget stay infeasible from a set that fits.
  QuadraticProgram capped = p;
  capped.upper.setConstant(0.5 / n);
  EXPECT_EQ(solve_with_dense_qp(capped, &cold.activeSet).status,
            Status::infeasible);
}

// --- Many threads --------------------------------------------------------

// Each thread solves every program, starting at its own; the answers must be
// the single-threaded ones. Ipopt's solves queue behind its lock, ALGLIB's
// run side by side.
void expect_thread_safe(Solver solver, int programs) {
  std::vector<QuadraticProgram> problems;
  std::vector<Eigen::VectorXd> expected;
  for (int k = 0; k < programs; ++k) {
    QuadraticProgram p =
        synthetic(30, static_cast<std::uint64_t>(100 + k), 2.0 + k, 0.0, 0.1);
    add_group(p, {0, 1, 2, 3, 4, 5}, 0.0, 0.2);
    const BackendResult r = solver == Solver::ipopt
                                ? solve_with_ipopt(p, nullptr)
                                : solve_with_alglib(p, solver);
    ASSERT_EQ(r.status, Status::optimal) << r.solverStatus;
    problems.push_back(p);
    expected.push_back(r.x);
  }
  constexpr int kThreads = 8;
  std::vector<std::vector<Eigen::VectorXd>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      answers[static_cast<std::size_t>(t)].resize(problems.size());
      for (int i = 0; i < programs; ++i) {
        const auto k = static_cast<std::size_t>((t + i) % programs);
        answers[static_cast<std::size_t>(t)][k] =
            solver == Solver::ipopt ? solve_with_ipopt(problems[k], nullptr).x
                                    : solve_with_alglib(problems[k], solver).x;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The same arithmetic on the same data: only rounding order may differ.
  constexpr double kSameAnswer = 1e-12;
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t k = 0; k < problems.size(); ++k) {
      EXPECT_LT((answers[static_cast<std::size_t>(t)][k] - expected[k])
                    .cwiseAbs()
                    .maxCoeff(),
                kSameAnswer)
          << "thread " << t << ", program " << k;
    }
  }
}

TEST(Backends, GiveTheSingleThreadedAnswersFromEightThreads) {
  for (Solver solver : {Solver::alglib_bleic, Solver::alglib_ipm}) {
    SCOPED_TRACE(solver_name(solver));
    expect_thread_safe(solver, 12);
  }
}

// Without the lock this crashed the process in 5 of 5 runs (segfaults,
// aborts, floating-point exceptions inside MUMPS).
TEST(IpoptBackend, SerialisesSolvesFromEightThreads) {
  expect_thread_safe(Solver::ipopt, 2);
}

}  // namespace
