// MeanVariance: its callbacks driven by hand, then whole solves through a
// real IpoptApplication checked against the closed form and the KKT
// conditions. The refusals of bad input have their own table in
// rejection_test.
#include "kelvra/meanvariance.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <kelvra/ipopt_settings.hpp>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/factor_model.hpp"
#include "tests/support/kkt.hpp"

namespace {

using Ipopt::Index;
using Ipopt::Number;
using Vector = std::vector<double>;

// Values of order 0.1 through a handful of roundings.
constexpr double kRounding = 1e-15;
// A solve against the closed form; the examples' options (tol 1e-14, no
// bound relaxation) land far closer.
constexpr double kClosedForm = 1e-7;
// Budget, bounds and stationarity of a solve with binding bounds.
constexpr double kKkt = 1e-6;
// Relative: at the optimum f is flat along the budget plane, so weights
// within kClosedForm move it far less than this.
constexpr double kObjective = 1e-8;

Eigen::VectorXd eigen(const Vector& v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(),
                                           static_cast<Eigen::Index>(v.size()));
}

// λΣx − μ for a flat column-major Σ, computed here and not by the object.
Vector gradient(const Vector& mu, const Vector& sigma, double lambda,
                const Vector& x) {
  const int n = static_cast<int>(mu.size());
  const Eigen::VectorXd g =
      lambda * (kelvra::testing::as_matrix(sigma, n) * eigen(x)) - eigen(mu);
  return Vector(g.data(), g.data() + n);
}

void expect_near(const Vector& actual, const Vector& expected, double tol) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], tol) << "at " << i;
  }
}

// The two-asset problem worked by hand: μ = (0.1, 0.2), Σ = [[0.04, 0.01],
// [0.01, 0.09]], λ = 2 at x = (0.5, 0.5), where Σx = (0.025, 0.05).
class WorkedExample : public ::testing::Test {
 protected:
  kelvra::MeanVariance problem{{0.1, 0.2}, {0.04, 0.01, 0.01, 0.09}, 2.0};
  const Number x[2] = {0.5, 0.5};
};

TEST_F(WorkedExample, ObjectiveGradientAndConstraint) {
  Number f = 0.0, g = 0.0, grad[2];
  // Sizes come from the object, so the size arguments are deliberately off.
  ASSERT_TRUE(problem.eval_f(-1, x, true, f));
  EXPECT_NEAR(f, 0.0375 - 0.15, kRounding);
  ASSERT_TRUE(problem.eval_grad_f(-1, x, true, grad));
  expect_near({grad[0], grad[1]}, {-0.05, -0.1}, kRounding);
  ASSERT_TRUE(problem.eval_g(-1, x, true, -1, &g));
  EXPECT_EQ(g, 1.0);
}

TEST_F(WorkedExample, JacobianStructureAndValues) {
  Index iRow[2] = {-1, -1}, jCol[2] = {-1, -1};
  Number values[2] = {0.0, 0.0};
  ASSERT_TRUE(problem.eval_jac_g(2, nullptr, false, 1, 2, iRow, jCol, nullptr));
  EXPECT_EQ(std::vector<Index>(iRow, iRow + 2), (std::vector<Index>{0, 0}));
  EXPECT_EQ(std::vector<Index>(jCol, jCol + 2), (std::vector<Index>{0, 1}));
  ASSERT_TRUE(problem.eval_jac_g(2, x, false, 1, 2, iRow, jCol, values));
  EXPECT_EQ(Vector(values, values + 2), (Vector{1.0, 1.0}));
}

TEST_F(WorkedExample, HessianScalesWithObjFactor) {
  Index iRow[3], jCol[3];
  ASSERT_TRUE(problem.eval_h(2, nullptr, false, 1.0, 1, nullptr, false, 3, iRow,
                             jCol, nullptr));
  EXPECT_EQ(std::vector<Index>(iRow, iRow + 3), (std::vector<Index>{0, 1, 1}));
  EXPECT_EQ(std::vector<Index>(jCol, jCol + 3), (std::vector<Index>{0, 0, 1}));
  struct Case {
    Number objFactor;
    Vector expected;  // obj_factor·λ·(Σ₀₀, Σ₁₀, Σ₁₁)
  };
  for (const Case& c :
       {Case{1.0, {0.08, 0.02, 0.18}}, Case{0.5, {0.04, 0.01, 0.09}},
        Case{0.0, {0.0, 0.0, 0.0}}}) {
    Number values[3];
    const Number lambda = 7.0;  // the constraint is linear: never read
    ASSERT_TRUE(problem.eval_h(2, x, true, c.objFactor, 1, &lambda, true, 3,
                               nullptr, nullptr, values));
    expect_near(Vector(values, values + 3), c.expected, kRounding);
  }
}

TEST(MeanVarianceSetUp, SizesAndStartingPoint) {
  for (int n : {0, 1, 3, 4}) {
    const auto p = kelvra::testing::factor_model(n, 11);
    kelvra::MeanVariance problem(p.mu, p.sigma, 2.0);
    Index nOut = -1, m = -1, nnzJac = -1, nnzH = -1;
    Ipopt::TNLP::IndexStyleEnum style = Ipopt::TNLP::FORTRAN_STYLE;
    ASSERT_TRUE(problem.get_nlp_info(nOut, m, nnzJac, nnzH, style));
    EXPECT_EQ(nOut, n);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(nnzJac, n);
    EXPECT_EQ(nnzH, n * (n + 1) / 2);
    EXPECT_EQ(style, Ipopt::TNLP::C_STYLE);
    // One slot more than n: the object must leave it alone.
    Vector x(n + 1, -1.0);
    ASSERT_TRUE(problem.get_starting_point(n, false, x.data(), false, nullptr,
                                           nullptr, 1, false, nullptr));
    Vector expected;
    for (int i = 0; i < n; ++i) expected.push_back(1.0 / n);
    expected.push_back(-1.0);
    EXPECT_EQ(x, expected) << "n = " << n;
    EXPECT_EQ(problem.weights(), Vector(n, 0.0));
    EXPECT_EQ(problem.objectiveValue(), 0.0);
  }
}

TEST(MeanVarianceSetUp, BoundsPassTheirFirstNValuesAndTheLastCallWins) {
  kelvra::MeanVariance problem({0.1, 0.2}, {0.04, 0.01, 0.01, 0.09}, 2.0);
  problem.setBoundedConstraint(Eigen::VectorXd::Constant(2, -5.0),
                               Eigen::VectorXd::Constant(2, 5.0));
  problem.setBoundedConstraint(Eigen::Vector3d(0.0, 0.1, 0.2),
                               Eigen::Vector3d(0.7, 0.8, 0.9));
  Number xl[3] = {9, 9, 9}, xu[3] = {9, 9, 9}, gl = 0.0, gu = 0.0;
  ASSERT_TRUE(problem.get_bounds_info(2, xl, xu, 1, &gl, &gu));
  EXPECT_EQ(Vector(xl, xl + 3), (Vector{0.0, 0.1, 9}));
  EXPECT_EQ(Vector(xu, xu + 3), (Vector{0.7, 0.8, 9}));
  EXPECT_EQ(gl, 1.0);
  EXPECT_EQ(gu, 1.0);
}

TEST(MeanVarianceSetUp, FinalizeSolutionStoresWhateverTheStatus) {
  kelvra::MeanVariance problem({0.1, 0.2}, {0.04, 0.01, 0.01, 0.09}, 2.0);
  const Number x[2] = {0.3, 0.7};
  problem.finalize_solution(Ipopt::MAXITER_EXCEEDED, 2, x, nullptr, nullptr, 1,
                            nullptr, nullptr, -0.25, nullptr, nullptr);
  EXPECT_EQ(problem.weights(), (Vector{0.3, 0.7}));
  EXPECT_EQ(problem.objectiveValue(), -0.25);
}

// value k of the covariance is Σ(k mod n, ⌊k/n⌋). A non-symmetric input
// tells that reading apart from the row-major one, and the values after n·n
// are ignored.
TEST(MeanVarianceFill, CovarianceIsReadColumnByColumn) {
  // Σ = [[1, 3], [2, 4]] column-major; μ = 0 and λ = 1, so ∇f(x) = Σx.
  kelvra::MeanVariance problem({0.0, 0.0}, {1, 2, 3, 4, 70, 80, 90}, 1.0);
  Number grad[2];
  const Number e0[2] = {1, 0}, e1[2] = {0, 1};
  ASSERT_TRUE(problem.eval_grad_f(2, e0, true, grad));
  EXPECT_EQ(Vector(grad, grad + 2), (Vector{1, 2}));  // first column
  ASSERT_TRUE(problem.eval_grad_f(2, e1, true, grad));
  EXPECT_EQ(Vector(grad, grad + 2), (Vector{3, 4}));  // second column
  Number values[3];
  ASSERT_TRUE(problem.eval_h(2, e1, false, 1.0, 1, nullptr, false, 3, nullptr,
                             nullptr, values));
  EXPECT_EQ(Vector(values, values + 3), (Vector{1, 2, 4}));  // Σ00, Σ10, Σ11
}

// The Hessian of a non-symmetric Σ with a distinct value everywhere, for
// sizes on both sides of every block edge of a tiled traversal (4-row
// groups, 512-column sweeps): each entry must be the single product
// s·Σ(i, j), in row-by-row order, and the structure must name it.
class HessianFill : public ::testing::TestWithParam<int> {};

TEST_P(HessianFill, IsTheLowerTriangleRowByRow) {
  const int n = GetParam();
  Vector sigma(static_cast<std::size_t>(n) * n);
  for (std::size_t k = 0; k < sigma.size(); ++k) sigma[k] = 1.0 + 1e-3 * k;
  const double lambda = 3.0, objFactor = 0.7, s = objFactor * lambda;
  kelvra::MeanVariance problem(Vector(n, 0.0), sigma, lambda);
  const auto count = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<Index> iRow(count), jCol(count);
  Vector values(count);
  ASSERT_TRUE(problem.eval_h(n, nullptr, true, objFactor, 1, nullptr, false,
                             static_cast<Index>(count), iRow.data(),
                             jCol.data(), nullptr));
  ASSERT_TRUE(problem.eval_h(n, nullptr, false, objFactor, 1, nullptr, false,
                             static_cast<Index>(count), nullptr, nullptr,
                             values.data()));
  std::size_t k = 0, wrong = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      const double expected = s * sigma[static_cast<std::size_t>(j) * n + i];
      if (iRow[k] != i || jCol[k] != j || values[k] != expected) {
        if (++wrong <= 5) {
          ADD_FAILURE() << "entry " << k << ": (" << iRow[k] << ", " << jCol[k]
                        << ") = " << values[k] << ", expected (" << i << ", "
                        << j << ") = " << expected;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HessianFill,
                         ::testing::Values(1, 2, 3, 4, 5, 7, 8, 9, 13, 511, 512,
                                           513, 1027));

// The gradient cache. Ipopt's new_x = false means "the point of my previous
// callback, whichever it was", so a new point seen by eval_g, eval_jac_g or
// eval_h must not leave eval_grad_f answering for the old one, while after
// eval_f or eval_grad_f at a point the cached gradient is returned without
// reading x at all.
enum class Call { F, GradF, G, JacG, JacGStructure, H, HStructure };

struct Step {
  Call call;
  int point;  // index into CacheContract::points; -1 passes nullptr
  bool newX;
};

struct CacheCase {
  const char* name;
  std::vector<Step> before;  // then eval_grad_f with new_x false
  int gradientPointArgument;
  int expectedPoint;  // whose gradient comes back; -1: the initial zeros
};

class CacheContract : public ::testing::TestWithParam<CacheCase> {
 protected:
  static constexpr int n = 3;
  const kelvra::testing::Portfolio data = kelvra::testing::factor_model(n, 5);
  const double lambda = 4.0;
  kelvra::MeanVariance problem{data.mu, data.sigma, lambda};
  const Vector points[3] = {{0.2, 0.3, 0.5}, {0.6, -0.1, 0.5}, {1, 2, -2}};

  void run(const Step& s) {
    const Number* x = s.point < 0 ? nullptr : points[s.point].data();
    Number f, g, values[6];
    Index iRow[6], jCol[6];
    Number grad[n];
    switch (s.call) {
      case Call::F:
        ASSERT_TRUE(problem.eval_f(n, x, s.newX, f));
        break;
      case Call::GradF:
        ASSERT_TRUE(problem.eval_grad_f(n, x, s.newX, grad));
        break;
      case Call::G:
        ASSERT_TRUE(problem.eval_g(n, x, s.newX, 1, &g));
        break;
      case Call::JacG:
        ASSERT_TRUE(
            problem.eval_jac_g(n, x, s.newX, 1, n, nullptr, nullptr, values));
        break;
      case Call::JacGStructure:
        ASSERT_TRUE(
            problem.eval_jac_g(n, x, s.newX, 1, n, iRow, jCol, nullptr));
        break;
      case Call::H:
        ASSERT_TRUE(problem.eval_h(n, x, s.newX, 1.0, 1, nullptr, false, 6,
                                   nullptr, nullptr, values));
        break;
      case Call::HStructure:
        ASSERT_TRUE(problem.eval_h(n, x, s.newX, 1.0, 1, nullptr, false, 6,
                                   iRow, jCol, nullptr));
        break;
    }
  }
};

const CacheCase kCacheCases[] = {
    {"NothingEvaluatedYet", {}, 0, -1},
    {"AfterObjective", {{Call::F, 0, true}}, 1, 0},
    {"AfterObjectiveWithOldX", {{Call::F, 0, false}}, 1, 0},
    {"AfterGradient", {{Call::F, 0, true}, {Call::GradF, 1, true}}, 2, 1},
    {"ConstraintAtTheSamePoint",
     {{Call::F, 0, true}, {Call::G, 0, false}, {Call::JacG, 0, false}},
     1,
     0},
    // The order Ipopt 3.11 used with the Mehrotra option: the constraint
    // sees the new point first, then the gradient is asked with new_x false.
    {"ConstraintSawANewPoint", {{Call::F, 0, true}, {Call::G, 1, true}}, 1, 1},
    {"JacobianSawANewPoint", {{Call::F, 0, true}, {Call::JacG, 1, true}}, 1, 1},
    {"HessianSawANewPoint", {{Call::F, 0, true}, {Call::H, 2, true}}, 2, 2},
    {"StructureCallSawANewPoint",
     {{Call::F, 0, true}, {Call::HStructure, -1, true}, {Call::G, 1, false}},
     1,
     1},
    {"JacobianStructureSawANewPoint",
     {{Call::F, 0, true}, {Call::JacGStructure, -1, true}},
     2,
     2},
    // The evaluation that refreshed the cache cleared the mark: the next
    // request reads no x again.
    {"StaleMarkClearedByGradient",
     {{Call::F, 0, true}, {Call::G, 1, true}, {Call::GradF, 1, false}},
     2,
     1},
    {"StaleMarkClearedByObjective",
     {{Call::G, 1, true}, {Call::F, 0, false}},
     2,
     0},
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

TEST_P(CacheContract, GradientWithOldXBelongsToTheSolversPoint) {
  const CacheCase& c = GetParam();
  for (const Step& s : c.before) ASSERT_NO_FATAL_FAILURE(run(s));
  Vector grad(n, -1.0);
  ASSERT_TRUE(problem.eval_grad_f(n, points[c.gradientPointArgument].data(),
                                  false, grad.data()));
  const Vector expected =
      c.expectedPoint < 0
          ? Vector(n, 0.0)
          : gradient(data.mu, data.sigma, lambda, points[c.expectedPoint]);
  expect_near(grad, expected, kRounding);
}

INSTANTIATE_TEST_SUITE_P(MeanVariance, CacheContract,
                         ::testing::ValuesIn(kCacheCases),
                         [](const ::testing::TestParamInfo<CacheCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(MeanVarianceEmpty, EveryCallbackCopesWithNoAssets) {
  kelvra::MeanVariance problem({}, {}, 2.0);
  Number f = -1.0, g = -1.0, xl = 0, xu = 0, gl = 0.0, gu = 0.0;
  EXPECT_TRUE(problem.get_bounds_info(0, &xl, &xu, 1, &gl, &gu));
  EXPECT_EQ(gl, 1.0);
  EXPECT_EQ(gu, 1.0);
  EXPECT_TRUE(problem.get_starting_point(0, true, nullptr, false, nullptr,
                                         nullptr, 1, false, nullptr));
  EXPECT_TRUE(problem.eval_f(0, nullptr, true, f));
  EXPECT_EQ(f, 0.0);
  EXPECT_TRUE(problem.eval_grad_f(0, nullptr, true, nullptr));
  EXPECT_TRUE(problem.eval_g(0, nullptr, true, 1, &g));
  EXPECT_EQ(g, 0.0);
  EXPECT_TRUE(
      problem.eval_jac_g(0, nullptr, true, 1, 0, nullptr, nullptr, nullptr));
  EXPECT_TRUE(problem.eval_h(0, nullptr, true, 1.0, 1, nullptr, false, 0,
                             nullptr, nullptr, nullptr));
  EXPECT_TRUE(problem.weights().empty());
  EXPECT_EQ(problem.objectiveValue(), 0.0);
}

// Whole solves with the examples' Ipopt options.
using Problem = Ipopt::SmartPtr<kelvra::MeanVariance>;

Problem make_problem(const kelvra::testing::Portfolio& data, double lambda) {
  return new kelvra::MeanVariance(data.mu, data.sigma, lambda);
}

bool solved(const Problem& problem,
            const Ipopt::SmartPtr<Ipopt::IpoptApplication>& app =
                kelvra::make_portfolio_solver()) {
  return app->OptimizeTNLP(Ipopt::GetRawPtr(problem)) == Ipopt::Solve_Succeeded;
}

// Bounds that never bind: the optimum solves the KKT system of the budget
// alone, x = Σ⁻¹(μ + ν·1)/λ with ν such that 1ᵀx = 1.
TEST(Solve, LooseBoundsReachTheClosedForm) {
  constexpr int n = 12;
  const auto data = kelvra::testing::factor_model(n, 21);
  const double lambda = 200.0;
  const Eigen::MatrixXd sigma = kelvra::testing::as_matrix(data.sigma, n);
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(sigma);
  const Eigen::VectorXd a = ldlt.solve(eigen(data.mu));
  const Eigen::VectorXd b = ldlt.solve(Eigen::VectorXd::Ones(n));
  const double nu = (lambda - a.sum()) / b.sum();
  const Eigen::VectorXd expected = (a + nu * b) / lambda;
  ASSERT_LT(expected.cwiseAbs().maxCoeff(), 5.0) << "bounds would bind";

  const Vector x(expected.data(), expected.data() + n);

  const Problem problem = make_problem(data, lambda);
  problem->setBoundedConstraint(Eigen::VectorXd::Constant(n, -10.0),
                                Eigen::VectorXd::Constant(n, 10.0));
  ASSERT_TRUE(solved(problem));
  expect_near(problem->weights(), x, kClosedForm);
  const double f = kelvra::testing::objective(data.mu, data.sigma, lambda, x);
  EXPECT_NEAR(problem->objectiveValue(), f, kObjective * std::abs(f));
}

// Long-only with a cap that binds: checked from μ, Σ and λ alone.
struct Box {
  double lower, upper;
};

void expect_kkt_point(const kelvra::testing::Portfolio& data, double lambda,
                      const Box& box, const Vector& x) {
  const std::size_t n = data.mu.size();
  double total = 0.0;
  int atLower = 0, atUpper = 0;
  for (double w : x) {
    total += w;
    EXPECT_GE(w, box.lower - kKkt);
    EXPECT_LE(w, box.upper + kKkt);
    atLower += w - box.lower < kKkt;
    atUpper += box.upper - w < kKkt;
  }
  EXPECT_NEAR(total, 1.0, kKkt);
  EXPECT_GT(atLower, 0) << "no lower bound binds";
  EXPECT_GT(atUpper, 0) << "no upper bound binds";
  EXPECT_LT(kelvra::testing::kkt_residual(data.mu, data.sigma, lambda,
                                          Vector(n, box.lower),
                                          Vector(n, box.upper), x, kKkt),
            kKkt);
}

TEST(Solve, BindingBoundsMeetTheKktConditionsAndASecondSolveReplaces) {
  constexpr int n = 20;
  const auto data = kelvra::testing::factor_model(n, 33);
  const double lambda = 2.0;
  const Problem problem = make_problem(data, lambda);

  for (const Box& box : {Box{0.0, 0.15}, Box{0.0, 0.08}}) {
    SCOPED_TRACE("upper bound " + std::to_string(box.upper));
    problem->setBoundedConstraint(Eigen::VectorXd::Constant(n, box.lower),
                                  Eigen::VectorXd::Constant(n, box.upper));
    ASSERT_TRUE(solved(problem));
    // The second box excludes the first optimum, whose largest weight is
    // 0.15: a result left over from the first solve fails these checks.
    expect_kkt_point(data, lambda, box, problem->weights());
    EXPECT_NEAR(problem->objectiveValue(),
                kelvra::testing::objective(data.mu, data.sigma, lambda,
                                           problem->weights()),
                kRounding);
  }
}

// A solve that must fail leaves the solver's error status and the unsolved
// result behind, without crashing.
TEST(Solve, MissingBoundsOrMultiplierWarmStartFail) {
  const auto data = kelvra::testing::factor_model(4, 3);
  const Problem unbounded = make_problem(data, 2.0);
  EXPECT_FALSE(solved(unbounded));
  EXPECT_EQ(unbounded->weights(), Vector(4, 0.0));

  // The object supplies no multipliers, so a warm start of them is refused
  // instead of starting from values nobody wrote.
  const Problem bounded = make_problem(data, 2.0);
  bounded->setBoundedConstraint(Eigen::VectorXd::Zero(4),
                                Eigen::VectorXd::Ones(4));
  const auto app = kelvra::make_portfolio_solver();
  app->Options()->SetStringValue("warm_start_init_point", "yes");
  EXPECT_FALSE(solved(bounded, app));
  EXPECT_EQ(bounded->weights(), Vector(4, 0.0));
}

// Ipopt reads a NaN bound as no bound at all: the object refuses the bounds
// instead, and the solve ends with an error status and no weights.
TEST(Solve, NanBoundStopsTheSolve) {
  constexpr int n = 4;
  const auto data = kelvra::testing::factor_model(n, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    bool inLower;
  };
  for (const Case& c : {Case{"lower", true}, Case{"upper", false}}) {
    SCOPED_TRACE(c.name);
    Eigen::VectorXd lower = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd upper = Eigen::VectorXd::Ones(n);
    (c.inLower ? lower : upper)[2] = nan;
    const Problem problem = make_problem(data, 2.0);
    problem->setBoundedConstraint(lower, upper);
    Number xl[n], xu[n], gl[1], gu[1];
    EXPECT_FALSE(problem->get_bounds_info(n, xl, xu, 1, gl, gu));
    EXPECT_FALSE(solved(problem));
    EXPECT_EQ(problem->weights(), Vector(n, 0.0));
  }
}

// MUMPS, Ipopt's linear solver, is not thread-safe, so solves from several
// threads take turns behind one mutex; each must then give the answer of the
// same solve on a single thread.
TEST(Solve, SerialisedSolvesFromSeveralThreadsMatchOneThread) {
  constexpr int n = 30;
  constexpr std::size_t kThreads = 4;
  // The same problem through the same arithmetic; BLAS may sum in another
  // order on another thread.
  constexpr double kSameAnswer = 1e-12;
  const auto data = kelvra::testing::factor_model(n, 41);
  const Vector lambdas{0.5, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
  const auto bounded = [&](double lambda) {
    const Problem problem = make_problem(data, lambda);
    problem->setBoundedConstraint(Eigen::VectorXd::Zero(n),
                                  Eigen::VectorXd::Constant(n, 0.2));
    return problem;
  };
  std::vector<Vector> alone;
  for (double lambda : lambdas) {
    const Problem problem = bounded(lambda);
    ASSERT_TRUE(solved(problem)) << "lambda " << lambda;
    alone.push_back(problem->weights());
  }

  std::mutex ipopt;
  std::vector<Vector> threaded(lambdas.size());
  std::vector<int> succeeded(lambdas.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = t; k < lambdas.size(); k += kThreads) {
        const Problem problem = bounded(lambdas[k]);
        const std::lock_guard<std::mutex> lock(ipopt);
        succeeded[k] = solved(problem);
        threaded[k] = problem->weights();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t k = 0; k < lambdas.size(); ++k) {
    SCOPED_TRACE("lambda " + std::to_string(lambdas[k]));
    EXPECT_TRUE(succeeded[k]);
    expect_near(threaded[k], alone[k], kSameAnswer);
  }
}

}  // namespace
