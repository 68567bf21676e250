// Each objective of the portfolio layer against an answer found without it:
// closed forms where the bounds do not bind, the optimality conditions of the
// constrained problem solved here, and the solvers against one another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <kelvra/lpoptimizer.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/factor_model.hpp"
#include "tests/support/portfolio_data.hpp"

namespace {

using kelvra::portfolio::Group;
using kelvra::portfolio::Objective;
using kelvra::portfolio::PortfolioProblem;
using kelvra::portfolio::Result;
using kelvra::portfolio::solve;
using kelvra::portfolio::SolveOptions;
using kelvra::portfolio::Solver;
using kelvra::portfolio::Status;

// The objective's accuracy against an exact answer, relative.
constexpr double kRelative = 1e-8;
// The weights': near an optimum f moves with the square of the step, so an
// objective right to 1e-14 leaves weights about 1e-7 apart (ALGLIB's BLEIC
// ends there; Ipopt's weights meet 1e-8).
constexpr double kWeights = 1e-6;
// Bounds far from every closed-form weight of the random problems.
constexpr double kLoose = 100;

const Solver kSolvers[] = {Solver::ipopt, Solver::alglib_bleic,
                           Solver::alglib_ipm, Solver::dense_qp};

// |a − b|∞ / max(1, |b|∞).
double relative_gap(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  return (a - b).lpNorm<Eigen::Infinity>() /
         std::max(1.0, b.lpNorm<Eigen::Infinity>());
}

// The frontier portfolio of return r under the budget alone:
// x = Σ⁻¹(α1 + βμ) with α, β from 1ᵀx = 1, μᵀx = r.
Eigen::VectorXd frontier_weights(const Eigen::MatrixXd& sigma,
                                 const Eigen::VectorXd& mu, double r) {
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(sigma);
  const Eigen::VectorXd s1 = ldlt.solve(Eigen::VectorXd::Ones(mu.size()));
  const Eigen::VectorXd smu = ldlt.solve(mu);
  Eigen::Matrix2d M;
  M << s1.sum(), smu.sum(), mu.dot(s1), mu.dot(smu);
  const Eigen::Vector2d ab = M.lu().solve(Eigen::Vector2d(1, r));
  return ab[0] * s1 + ab[1] * smu;
}

struct ClosedForm {
  const char* name;
  Objective objective;
  double gamma;  // the L2 penalty γ‖x‖²
};

// f of the objective (as Objective states it) at x.
double stated_objective(const PortfolioProblem& p, const Objective& o,
                        double gamma, const Eigen::VectorXd& x) {
  const double variance = x.dot(p.sigma() * x), penalty = gamma * x.dot(x);
  switch (o.kind) {
    case Objective::Kind::utility:
      return o.value / 2 * variance - p.mu().dot(x) + penalty;
    case Objective::Kind::min_variance:
    case Objective::Kind::target_return:
    case Objective::Kind::risk_parity:
    case Objective::Kind::hrp:
      return variance + penalty;
    case Objective::Kind::target_volatility:
      return p.mu().dot(x) - penalty;
    case Objective::Kind::max_sharpe:
      return (p.mu().array() - o.value).matrix().dot(x) /
             std::sqrt(variance + penalty);
    case Objective::Kind::min_tracking_error:  // its own tests' (no benchmark)
    case Objective::Kind::max_diversification:
      return p.sigma().diagonal().cwiseSqrt().dot(x) /
             std::sqrt(variance + penalty);
    case Objective::Kind::min_cvar:  // on scenarios: cvar_test.cpp
      break;
  }
  return NAN;
}

// The closed-form answer of each objective under the budget alone.
Eigen::VectorXd closed_form(const PortfolioProblem& p, const ClosedForm& c) {
  // γ‖x‖² is γ·xᵀIx: Σ + γI, or Σ + (2γ/λ)I beside (λ/2)·xᵀΣx.
  Eigen::MatrixXd sigma = p.sigma();
  sigma.diagonal().array() += c.objective.kind == Objective::Kind::utility
                                  ? 2 * c.gamma / c.objective.value
                                  : c.gamma;
  const Eigen::VectorXd& mu = p.mu();
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(sigma);
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(mu.size());
  const Eigen::VectorXd s1 = ldlt.solve(ones);
  switch (c.objective.kind) {
    case Objective::Kind::min_variance:
      return s1 / s1.sum();  // Σ⁻¹1 / 1ᵀΣ⁻¹1
    case Objective::Kind::utility: {
      // x = Σ⁻¹(μ + ν1)/λ with ν from the budget.
      const double lambda = c.objective.value;
      const Eigen::VectorXd smu = ldlt.solve(mu);
      const double nu = (lambda - smu.sum()) / s1.sum();
      return (smu + nu * s1) / lambda;
    }
    case Objective::Kind::target_return:
      return frontier_weights(sigma, mu, c.objective.value);
    case Objective::Kind::target_volatility: {
      // The upper frontier's return of variance σ²: A r² − 2B r + C = D σ².
      const Eigen::VectorXd smu = ldlt.solve(mu);
      const double A = s1.sum(), B = smu.sum(), C = mu.dot(smu);
      const double D = A * C - B * B, v = c.objective.value;
      const double r = (B + std::sqrt(B * B - A * (C - D * v * v))) / A;
      return frontier_weights(sigma, mu, r);
    }
    case Objective::Kind::max_sharpe: {
      // Tangency: Σ⁻¹(μ − r_f) / 1ᵀΣ⁻¹(μ − r_f).
      const Eigen::VectorXd t =
          ldlt.solve((mu.array() - c.objective.value).matrix());
      return t / t.sum();
    }
    case Objective::Kind::min_tracking_error:  // its own tests' (no benchmark)
    case Objective::Kind::risk_parity:  // risk_parity_test.cpp
    case Objective::Kind::hrp:          // hrp_test.cpp
    case Objective::Kind::max_diversification: {
      // (Σ + γI)⁻¹σ scaled to the budget, σᵢ = √Σᵢᵢ.
      const Eigen::VectorXd t = ldlt.solve(p.sigma().diagonal().cwiseSqrt());
      return t / t.sum();
    }
    case Objective::Kind::min_cvar:
      break;
  }
  return {};
}

TEST(PortfolioSolve, EachObjectiveMeetsItsClosedFormWhereBoundsAreLoose) {
  const ClosedForm cases[] = {
      {"min variance", Objective::min_variance(), 0.0},
      {"min variance, L2 penalty", Objective::min_variance(), 0.02},
      {"utility", Objective::utility(3.0), 0.0},
      {"utility, L2 penalty", Objective::utility(3.0), 0.05},
      {"target return", Objective::target_return(0.09), 0.0},
      {"target volatility", Objective::target_volatility(0.12), 0.0},
      {"max Sharpe", Objective::max_sharpe(0.01), 0.0},
      {"max diversification", Objective::max_diversification(), 0.0},
      {"max diversification, L2 penalty", Objective::max_diversification(),
       0.03},
  };
  for (const ClosedForm& c : cases) {
    PortfolioProblem problem = kelvra::testing::random_problem(6, 11);
    problem.setBounds(-kLoose, kLoose).setL2Penalty(c.gamma);
    const Eigen::VectorXd expected = closed_form(problem, c);
    const double f = stated_objective(problem, c.objective, c.gamma, expected);
    for (Solver solver : kSolvers) {
      SCOPED_TRACE(std::string(c.name) + ", " +
                   kelvra::portfolio::solver_name(solver));
      const Result r = solve(problem, c.objective, {solver});
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      EXPECT_LT(std::abs(r.objective - f), kRelative * std::abs(f));
      EXPECT_LT(relative_gap(r.weights, expected), kWeights);
    }
  }
}

// The two-asset frontier is the line x₁ = (r − μ₂)/(μ₁ − μ₂): every point's
// volatility is √(xᵀΣx) of those weights. The targets lie above the
// minimum-variance return (0.0444), where the floor binds.
TEST(PortfolioSolve, FrontierOfTwoAssetsFollowsTheirLine) {
  Eigen::Matrix2d sigma;
  sigma << 0.04, 0.006, 0.006, 0.09;
  PortfolioProblem problem({"bond", "stock"}, Eigen::Vector2d(0.03, 0.08),
                           sigma);
  for (Solver solver : kSolvers) {
    SCOPED_TRACE(kelvra::portfolio::solver_name(solver));
    for (double r : {0.05, 0.06, 0.07}) {
      const Result result =
          solve(problem, Objective::target_return(r), {solver});
      ASSERT_EQ(result.status, Status::optimal) << result.message;
      const double x1 = (r - 0.08) / (0.03 - 0.08);
      const Eigen::Vector2d x(x1, 1 - x1);
      EXPECT_LT(relative_gap(result.weights, x), kWeights);
      EXPECT_NEAR(result.volatility, std::sqrt(x.dot(sigma * x)),
                  kRelative * result.volatility);
      EXPECT_NEAR(result.expectedReturn, r, kRelative * r);
    }
  }
}

// The sample data with caps and sector limits that bind at every objective.
PortfolioProblem constrained_dow_jones() {
  PortfolioProblem problem = kelvra::testing::dow_jones();
  problem.setBounds(0.0, 0.08);
  problem.addGroup({"technology", {"HWP", "INTC", "IBM", "MSFT"}, 0.0, 0.12});
  problem.addGroup({"finance", {"AXP", "C", "JPM"}, 0.15, 0.2});
  problem.addGroup({"consumer", {"KO", "MCD", "PG", "WMT", "DIS"}, 0.2, 0.3});
  return problem;
}

// The optimality conditions of  min ½xᵀQx + cᵀx  over the problem's linear
// constraints (and μᵀx = r when given), checked from scratch: with the
// constraints active at x held as equalities, the KKT system gives the
// optimum x* of that face and its multipliers; x is optimal when it equals
// x* and every inequality's multiplier has the right sign.
struct Certificate {
  double gap;        // |x − x*|∞
  double wrongSign;  // the largest multiplier of the wrong sign
  int active;        // active inequalities (bounds and group limits)
};

Certificate certify(const PortfolioProblem& p, const Eigen::MatrixXd& Q,
                    const Eigen::VectorXd& c, const Eigen::VectorXd* target,
                    double r, const Eigen::VectorXd& x) {
  constexpr double kOnBound = 1e-7;  // an answer this close sits on it
  const Eigen::Index n = p.size();
  std::vector<Eigen::VectorXd> rows;  // equalities aᵀx = b
  std::vector<double> rhs;
  std::vector<int> side;  // 0 equality, +1 at a lower limit, −1 at an upper
  rows.push_back(Eigen::VectorXd::Ones(n));
  rhs.push_back(p.budget());
  side.push_back(0);
  if (target) {
    rows.push_back(*target);
    rhs.push_back(r);
    side.push_back(0);
  }
  for (std::size_t g = 0; g < p.groups().size(); ++g) {
    Eigen::VectorXd a = Eigen::VectorXd::Zero(n);
    for (Eigen::Index i : p.groupMembers()[g]) a[i] = 1;
    const double total = a.dot(x);
    if (std::abs(total - p.groups()[g].lower) < kOnBound) {
      rows.push_back(a), rhs.push_back(p.groups()[g].lower), side.push_back(1);
    } else if (std::abs(total - p.groups()[g].upper) < kOnBound) {
      rows.push_back(a), rhs.push_back(p.groups()[g].upper), side.push_back(-1);
    }
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    Eigen::VectorXd a = Eigen::VectorXd::Zero(n);
    a[i] = 1;
    if (std::abs(x[i] - p.lower()[i]) < kOnBound) {
      rows.push_back(a), rhs.push_back(p.lower()[i]), side.push_back(1);
    } else if (std::abs(x[i] - p.upper()[i]) < kOnBound) {
      rows.push_back(a), rhs.push_back(p.upper()[i]), side.push_back(-1);
    }
  }
  const auto m = static_cast<Eigen::Index>(rows.size());
  // [Q −Aᵀ; A 0] [x; y] = [−c; b]: Qx + c = Aᵀy.
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
  Eigen::VectorXd b(n + m);
  K.topLeftCorner(n, n) = Q;
  b.head(n) = -c;
  for (Eigen::Index k = 0; k < m; ++k) {
    const auto j = static_cast<std::size_t>(k);
    K.block(0, n + k, n, 1) = -rows[j];
    K.block(n + k, 0, 1, n) = rows[j].transpose();
    b[n + k] = rhs[j];
  }
  const Eigen::VectorXd solution = K.colPivHouseholderQr().solve(b);
  Certificate cert{(solution.head(n) - x).lpNorm<Eigen::Infinity>(), 0.0, 0};
  const double scale = (Q * x + c).lpNorm<Eigen::Infinity>();
  for (Eigen::Index k = 0; k < m; ++k) {
    const int s = side[static_cast<std::size_t>(k)];
    if (s == 0) continue;
    ++cert.active;
    cert.wrongSign = std::max(cert.wrongSign, -s * solution[n + k] / scale);
  }
  return cert;
}

TEST(PortfolioSolve, ConstrainedAnswersMeetTheirOptimalityConditions) {
  // Multipliers from a linear solve, relative to the gradient: rounding.
  constexpr double kSignSlack = 1e-9;
  const PortfolioProblem problem = constrained_dow_jones();
  const Eigen::MatrixXd& sigma = problem.sigma();
  const Eigen::Index n = problem.size();
  const double target = 0.001;  // between the least and most it allows
  struct Case {
    const char* name;
    Objective objective;
    Eigen::MatrixXd Q;
    Eigen::VectorXd c;
    bool withTarget;
  };
  const Case cases[] = {
      {"min variance", Objective::min_variance(), 2 * sigma,
       Eigen::VectorXd::Zero(n), false},
      {"utility", Objective::utility(2.0), 2.0 * sigma, -problem.mu(), false},
      {"target return", Objective::target_return(target), 2 * sigma,
       Eigen::VectorXd::Zero(n), true},
  };
  for (const Case& c : cases)
    for (Solver solver : kSolvers) {
      SCOPED_TRACE(std::string(c.name) + ", " +
                   kelvra::portfolio::solver_name(solver));
      const Result r = solve(problem, c.objective, {solver});
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      const Certificate cert =
          certify(problem, c.Q, c.c, c.withTarget ? &problem.mu() : nullptr,
                  target, r.weights);
      EXPECT_GT(cert.active, 3);  // the bounds and groups do bind
      EXPECT_LT(cert.gap, kWeights);
      EXPECT_LT(cert.wrongSign, kSignSlack);
    }
}

// Ipopt (one problem object, a volatility cap of its own) and ALGLIB (linear
// rows, a search for the cap) agree on every objective where bounds and
// groups bind.
TEST(PortfolioSolve, SolversAgreeOnTheSampleWithBindingConstraints) {
  const PortfolioProblem problem = constrained_dow_jones();
  const Objective objectives[] = {
      Objective::utility(2.0), Objective::min_variance(),
      Objective::target_return(0.001), Objective::target_volatility(0.0125),
      Objective::max_sharpe(0.0002)};
  for (const Objective& objective : objectives) {
    const Result reference = solve(problem, objective, {Solver::ipopt});
    ASSERT_EQ(reference.status, Status::optimal) << reference.message;
    for (Solver solver :
         {Solver::alglib_bleic, Solver::alglib_ipm, Solver::dense_qp}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(objective.kind)) + ", " +
                   kelvra::portfolio::solver_name(solver));
      const Result r = solve(problem, objective, {solver});
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      EXPECT_NEAR(r.objective, reference.objective,
                  kRelative * std::abs(reference.objective));
      EXPECT_LT(relative_gap(r.weights, reference.weights), kWeights);
    }
  }
}

// Hundreds of weights on their bounds, as large long-only books have: the
// layer's own optimality measure must still find the multipliers.
TEST(PortfolioSolve, ManyWeightsOnTheirBoundsStillMeasureOptimal) {
  const int n = 50;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const auto model = kelvra::testing::factor_model(n, 20240611);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  PortfolioProblem problem(
      names, Eigen::Map<const Eigen::VectorXd>(model.mu.data(), n),
      Eigen::Map<const Eigen::MatrixXd>(model.sigma.data(), n, n));
  problem.setBounds(0.0, 0.1);
  problem.addGroup({"first", {names.begin(), names.begin() + 5}, -kInf, 0.2});
  problem.addGroup({"last", {names.end() - 5, names.end()}, 0.3, kInf});
  for (Solver solver : {Solver::ipopt, Solver::alglib_bleic}) {
    SCOPED_TRACE(kelvra::portfolio::solver_name(solver));
    const Result r = solve(problem, Objective::utility(2.0), {solver});
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    const Certificate cert = certify(problem, 2.0 * problem.sigma(),
                                     -problem.mu(), nullptr, 0.0, r.weights);
    EXPECT_GT(cert.active, n / 2);  // most weights sit on a bound
    EXPECT_LT(cert.gap, kWeights);
  }
}

// A turnover limit that binds: the answer trades exactly τ away from the
// current holdings, and the solvers agree on it (max Sharpe scales the
// turnover variables along). Holdings left unchanged sit on both of their
// turnover rows, where the measured multipliers meet with opposite signs.
TEST(PortfolioSolve, BindingTurnoverLimitIsMetAndSolversAgree) {
  constexpr double kLimit = 0.3;
  PortfolioProblem problem = constrained_dow_jones();
  const Eigen::VectorXd current =
      Eigen::VectorXd::Constant(problem.size(), 1.0 / problem.size());
  problem.setTurnover(current, kLimit);
  for (const Objective& objective :
       {Objective::utility(2.0), Objective::min_variance(),
        Objective::target_volatility(0.0105), Objective::max_sharpe(0.0002)}) {
    const Result reference = solve(problem, objective, {Solver::ipopt});
    ASSERT_EQ(reference.status, Status::optimal) << reference.message;
    EXPECT_NEAR((reference.weights - current).lpNorm<1>(), kLimit, 1e-8);
    const Result r = solve(problem, objective, {Solver::alglib_bleic});
    ASSERT_EQ(r.status, Status::optimal) << r.message;
    EXPECT_NEAR(r.objective, reference.objective,
                kRelative * std::abs(reference.objective));
    EXPECT_LT(relative_gap(r.weights, reference.weights), kWeights);
  }
}

// First-order optimality under a turnover limit, from the problem alone: x
// minimises a convex f over the problem's rows (and μᵀx = r when given) and
// ‖x − x⁰‖₁ ≤ τ exactly when (x, |x − x⁰|) minimises ∇f(x)ᵀy over the same
// set written with turnover variables t ≥ ±(y − x⁰), Σt ≤ τ. The LP's
// optimum, solved by the core's Clp model, gives ∇f(x)ᵀx − min ≥ 0, which is
// 0 only at an optimum and bounds f(x) − f*; returned relative to |f(x)|.
double turnover_optimality_gap(const PortfolioProblem& p,
                               const Eigen::VectorXd& gradient, double f,
                               const Eigen::VectorXd* target, double r,
                               const Eigen::VectorXd& x) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Eigen::Index n = p.size();
  std::vector<double> rows;
  const auto add = [&rows, n](const Eigen::VectorXd& ax,
                              const Eigen::VectorXd& at, double lo, double hi) {
    for (Eigen::Index j = 0; j < n; ++j) rows.push_back(ax[j]);
    for (Eigen::Index j = 0; j < n; ++j) rows.push_back(at[j]);
    rows.push_back(lo);
    rows.push_back(hi);
  };
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(n);
  add(Eigen::VectorXd::Ones(n), zero, p.budget(), p.budget());
  if (target) add(*target, zero, r, r);
  for (std::size_t g = 0; g < p.groups().size(); ++g) {
    Eigen::VectorXd a = zero;
    for (Eigen::Index i : p.groupMembers()[g]) a[i] = 1;
    add(a, zero, p.groups()[g].lower, p.groups()[g].upper);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    Eigen::VectorXd e = zero;
    e[i] = 1;
    add(e, -e, -kInf, p.currentWeights()[i]);  // yᵢ − tᵢ ≤ x⁰ᵢ
    add(e, e, p.currentWeights()[i], kInf);    // yᵢ + tᵢ ≥ x⁰ᵢ
  }
  add(zero, Eigen::VectorXd::Ones(n), -kInf, p.turnoverLimit());
  std::vector<double> lower(p.lower().data(), p.lower().data() + n);
  std::vector<double> upper(p.upper().data(), p.upper().data() + n);
  std::vector<double> cost(gradient.data(), gradient.data() + n);
  lower.resize(2 * static_cast<std::size_t>(n), 0.0);
  upper.resize(2 * static_cast<std::size_t>(n), kInf);
  cost.resize(2 * static_cast<std::size_t>(n), 0.0);
  const kelvra::LpOptimizer lp(rows, lower, upper, cost);
  EXPECT_TRUE(lp.isProvenOptimal());
  return (gradient.dot(x) - lp.feval()) / std::abs(f);
}

// A turnover limit that binds with holdings concentrated in four assets:
// most weights stay at 0 where they were, each on both of its turnover rows
// and its bound, a degenerate answer whose multipliers a clipped fit misses.
// Every solver's answer must be reported optimal and be optimal by the LP
// above; the target return and the budget hold too.
TEST(PortfolioSolve, DegenerateBindingTurnoverIsReportedOptimal) {
  // The LP gap is first order in the weights' error (an active-set solver
  // stops about 1e-7 short), so it is held to the layer's KKT tolerance.
  constexpr double kGap = kelvra::portfolio::kKktTolerance;
  // The target is above the minimum-variance return under the limit (0.197),
  // so its floor binds.
  constexpr double kLimit = 0.8, kTarget = 0.22, kYear = 252;
  const PortfolioProblem daily = kelvra::testing::dow_jones();
  PortfolioProblem problem(daily.names(), kYear * daily.mu(),
                           kYear * daily.sigma());
  Eigen::VectorXd current = Eigen::VectorXd::Zero(problem.size());
  for (const char* held : {"KO", "MSFT", "IBM", "WMT"}) {
    for (std::size_t i = 0; i < problem.names().size(); ++i) {
      if (problem.names()[i] == held)
        current[static_cast<Eigen::Index>(i)] = 0.25;
    }
  }
  problem.setTurnover(current, kLimit);
  const Eigen::MatrixXd& sigma = problem.sigma();
  const Eigen::VectorXd& mu = problem.mu();
  struct Case {
    const char* name;
    Objective objective;
    bool withTarget;
  };
  const Case cases[] = {
      {"target return", Objective::target_return(kTarget), true},
      {"min variance", Objective::min_variance(), false},
      {"utility", Objective::utility(1.0), false}};
  for (const Case& c : cases) {
    for (Solver solver : kSolvers) {
      SCOPED_TRACE(std::string(c.name) + ", " +
                   kelvra::portfolio::solver_name(solver));
      const Result r = solve(problem, c.objective, {solver});
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      const Eigen::VectorXd& x = r.weights;
      // The limit binds, else the case tests less than it says.
      EXPECT_NEAR((x - current).lpNorm<1>(), kLimit, 1e-8);
      EXPECT_NEAR(x.sum(), 1.0, 1e-8);
      const bool utility = c.objective.kind == Objective::Kind::utility;
      const double lambda = c.objective.value;
      const Eigen::VectorXd gradient =
          utility ? Eigen::VectorXd(lambda * sigma * x - mu)
                  : Eigen::VectorXd(2 * sigma * x);
      const double f = utility ? lambda / 2 * x.dot(sigma * x) - mu.dot(x)
                               : x.dot(sigma * x);
      if (c.withTarget) {
        EXPECT_NEAR(mu.dot(x), kTarget, 1e-8);
      }
      EXPECT_LT(
          turnover_optimality_gap(problem, gradient, f,
                                  c.withTarget ? &mu : nullptr, kTarget, x),
          kGap);
    }
  }
}

// Minimum variance of a large book has gradients near 1e-7, far below those
// of daily returns: Ipopt's absolute tolerance must not leave its weights
// short there. No bound binds, so Σ⁻¹1 / 1ᵀΣ⁻¹1 is the answer.
TEST(PortfolioSolve, MinimumVarianceOfManyAssetsMeetsItsClosedForm) {
  // The weights are about 1/n = 2e-3: 1e-10 leaves room for the rounding of
  // Ipopt's linear solves and catches weights stopped short by about
  // tol / (weight · gradient) of the gradient.
  constexpr double kWeightsOfLargeBook = 1e-10;
  const int n = 450;  // the unscaled tolerance is rejected from about here
  const auto model = kelvra::testing::factor_model(n, 20261223);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("A" + std::to_string(i));
  PortfolioProblem problem(
      names, Eigen::Map<const Eigen::VectorXd>(model.mu.data(), n),
      Eigen::Map<const Eigen::MatrixXd>(model.sigma.data(), n, n));
  problem.setBounds(0.0, 0.05);
  const Eigen::VectorXd exact =
      closed_form(problem, {"min variance", Objective::min_variance(), 0.0});
  ASSERT_GT(exact.minCoeff(), 0.0);  // the bounds do not bind
  ASSERT_LT(exact.maxCoeff(), 0.05);
  const Result r = solve(problem, Objective::min_variance(), {Solver::ipopt});
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  const double f = exact.dot(problem.sigma() * exact);
  EXPECT_NEAR(r.objective, f, kRelative * f);
  EXPECT_LT((r.weights - exact).lpNorm<Eigen::Infinity>(), kWeightsOfLargeBook);
}

// The engine through the layer: every objective, with a binding group and
// caps, against Ipopt's answer to the same problem.
TEST(PortfolioSolve, DenseQpMatchesIpoptOnEveryObjective) {
  PortfolioProblem problem = kelvra::testing::dow_jones();
  const std::vector<std::string>& names = problem.names();
  problem.setBounds(0.0, 0.15);
  problem.addGroup({"first five",
                    {names[0], names[1], names[2], names[3], names[4]},
                    0.3,
                    0.4});
  const double mid = 0.5 * (problem.mu().minCoeff() + problem.mu().maxCoeff());
  for (const Objective& objective :
       {Objective::utility(2.0), Objective::min_variance(),
        Objective::target_return(mid), Objective::target_volatility(0.012),
        Objective::max_sharpe(0.0)}) {
    SCOPED_TRACE(static_cast<int>(objective.kind));
    const Result mine = solve(problem, objective, {Solver::dense_qp});
    const Result ipopt = solve(problem, objective, {Solver::ipopt});
    ASSERT_EQ(mine.status, Status::optimal) << mine.message;
    ASSERT_EQ(ipopt.status, Status::optimal) << ipopt.message;
    EXPECT_EQ(mine.solver, Solver::dense_qp);
    // The layer's objective figures; Ipopt's answer is good to about 1e-8.
    EXPECT_LE(std::abs(mine.objective - ipopt.objective),
              1e-8 * std::max(1.0, std::abs(ipopt.objective)))
        << mine.objective << " against Ipopt's " << ipopt.objective;
  }
}

}  // namespace
