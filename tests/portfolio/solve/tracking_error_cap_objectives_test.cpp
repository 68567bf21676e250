// A tracking-error cap under the objectives that hold it inside a search of
// their own (target volatility, maximum Sharpe, maximum diversification),
// on a dense Σ and on the same Σ as a factor model. Each answer is checked
// against a fine grid over the three-asset simplex (no feasible grid point
// may beat it, and it lies within the grid's resolution of the best one)
// and against the capped problem's KKT conditions fitted in the test; the
// dense form also with Ipopt solving the searches' programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/portfolio_data.hpp"

namespace {

namespace pf = kelvra::portfolio;
using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;
using pf::Objective;
using pf::Status;

// Σ = BBᵀ + D with one factor: volatilities 0.29, 0.21 and 0.10; the
// benchmark leans to the riskiest asset, so that a tight cap keeps the
// answers away from the low-volatility ones.
const Vector3d kLoadings(0.25, 0.15, 0.05);
const Vector3d kSpecific(0.0225, 0.0196, 0.0081);
const Vector3d kMu(0.10, 0.08, 0.03);
const Vector3d kBenchmark(0.6, 0.3, 0.1);

MatrixXd sigma() {
  MatrixXd s = kLoadings * kLoadings.transpose();
  s.diagonal() += kSpecific;
  return s;
}

pf::PortfolioProblem problem(bool factor, double cap) {
  const std::vector<std::string> names{"A", "B", "C"};
  pf::PortfolioProblem p =
      factor ? pf::PortfolioProblem(
                   names, kMu,
                   pf::FactorModel(MatrixXd(kLoadings), MatrixXd::Ones(1, 1),
                                   kSpecific))
             : pf::PortfolioProblem(names, kMu, sigma());
  p.setBounds(0, 1).setBenchmark(kBenchmark);
  if (cap > 0) p.setMaxTrackingError(cap);
  return p;
}

double volatility(const VectorXd& x) { return std::sqrt(x.dot(sigma() * x)); }
double tracking_error(const VectorXd& x) { return volatility(x - kBenchmark); }

// What is maximised, its gradient at x, and the size of the gradient's
// terms (a ratio's gradient vanishes at an interior best point).
struct Goal {
  std::function<double(const VectorXd&)> value;
  std::function<VectorXd(const VectorXd&)> gradient;
  std::function<double(const VectorXd&)> scale;
};

// aᵀx / √(xᵀΣx): the Sharpe ratio (a = μ, r_f = 0) and the
// diversification ratio (a = √diag Σ).
Goal ratio(const VectorXd& a) {
  return {[a](const VectorXd& x) { return a.dot(x) / volatility(x); },
          [a](const VectorXd& x) {
            const double v = x.dot(sigma() * x);
            return VectorXd(a / std::sqrt(v) -
                            a.dot(x) * (sigma() * x) / std::pow(v, 1.5));
          },
          [a](const VectorXd& x) {
            return a.lpNorm<Eigen::Infinity>() / volatility(x);
          }};
}
Goal expected_return() {
  return {[](const VectorXd& x) { return kMu.dot(x); },
          [](const VectorXd&) { return VectorXd(kMu); },
          [](const VectorXd&) { return kMu.lpNorm<Eigen::Infinity>(); }};
}

// The best value over the grid's points within the volatility cap σ and the
// tracking-error cap T, step 1/400 on the simplex.
double grid_best(const Goal& goal, double sigmaCap, double cap) {
  constexpr int kSteps = 400;
  double best = -std::numeric_limits<double>::infinity();
  for (int i = 0; i <= kSteps; ++i)
    for (int j = 0; i + j <= kSteps; ++j) {
      const Vector3d x(i, j, kSteps - i - j);
      const VectorXd w = x / kSteps;
      if (volatility(w) <= sigmaCap && tracking_error(w) <= cap)
        best = std::max(best, goal.value(w));
    }
  return best;
}

// The KKT conditions of maximising the goal subject to Σx = 1, x ≥ 0,
// xᵀΣx ≤ σ² and (x − b)ᵀΣ(x − b) ≤ T², fitted by least squares over the
// constraints active at x: −∇f + 2α·Σx + 2η·Σ(x − b) + ν·1 − z = 0 with α,
// η, z ≥ 0 (a cap not active has no multiplier: complementarity).
struct Fit {
  double residual;  // relative to the gradient's scale
  double volatilityMultiplier;
  double capMultiplier;
};

Fit kkt_fit(const VectorXd& x, const VectorXd& gradient, double scale,
            double sigmaCap, double cap) {
  std::vector<VectorXd> columns;
  const bool volatilityActive = volatility(x) >= sigmaCap * (1 - 1e-7);
  const bool capActive = tracking_error(x) >= cap * (1 - 1e-7);
  if (volatilityActive) columns.push_back(2 * sigma() * x);
  if (capActive) columns.push_back(2 * sigma() * (x - kBenchmark));
  columns.push_back(VectorXd::Ones(3));
  std::vector<Eigen::Index> atZero;
  for (Eigen::Index i = 0; i < 3; ++i)
    if (x[i] < 1e-7) {
      atZero.push_back(i);
      columns.push_back(-VectorXd::Unit(3, i));
    }
  MatrixXd M(3, static_cast<Eigen::Index>(columns.size()));
  for (std::size_t k = 0; k < columns.size(); ++k)
    M.col(static_cast<Eigen::Index>(k)) = columns[k];
  const VectorXd y = M.colPivHouseholderQr().solve(gradient);
  const Eigen::Index caps = (volatilityActive ? 1 : 0) + (capActive ? 1 : 0);
  for (std::size_t k = 0; k < atZero.size(); ++k)
    EXPECT_GE(y[caps + 1 + static_cast<Eigen::Index>(k)], -1e-7)
        << "bound of asset " << atZero[k];
  Fit fit{(M * y - gradient).lpNorm<Eigen::Infinity>() / scale,
          volatilityActive ? y[0] : 0.0,
          capActive ? y[volatilityActive ? 1 : 0] : 0.0};
  return fit;
}

struct CapCase {
  const char* name;
  Objective objective;
  double sigmaCap;  // the target volatility; infinite for the ratios
  double cap;
  bool capBinds;
  bool withIpopt = false;  // the dense form with Ipopt too
};

constexpr double kInf = std::numeric_limits<double>::infinity();

Goal goal_of(const Objective& o) {
  if (o.kind == Objective::Kind::target_volatility) return expected_return();
  if (o.kind == Objective::Kind::max_sharpe) return ratio(kMu);
  return ratio(sigma().diagonal().cwiseSqrt());
}

// The engine on Σ and on its factor model, and Ipopt solving each of the
// searches' penalised programs in its place (on a few cases: each of its
// programs costs an interior-point solve).
struct Form {
  const char* name;
  bool factor;
  pf::Solver solver;
};
const Form kForms[] = {{"dense", false, pf::Solver::automatic},
                       {"factor model", true, pf::Solver::automatic},
                       {"dense, Ipopt", false, pf::Solver::ipopt}};

TEST(TrackingErrorCapObjectives, MatchTheGridAndTheCappedKktConditions) {
  const std::vector<CapCase> cases{
      {"target volatility, both caps bind", Objective::target_volatility(0.2),
       0.2, 0.036, true, true},
      {"target volatility, the cap slack", Objective::target_volatility(0.2),
       0.2, 0.15, false},
      {"target volatility out of reach, the cap binds",
       Objective::target_volatility(0.5), 0.5, 0.045, true},
      {"max sharpe, the cap binds", Objective::max_sharpe(0), kInf, 0.06, true,
       true},
      {"max sharpe, the cap slack", Objective::max_sharpe(0), kInf, 0.25,
       false},
      {"max diversification, the cap binds", Objective::max_diversification(),
       kInf, 0.065, true, true},
      {"max diversification, the cap slack", Objective::max_diversification(),
       kInf, 0.26, false},
  };
  for (const CapCase& c : cases)
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(c.name) + ", " + form.name);
      if (form.solver == pf::Solver::ipopt && !c.withIpopt) continue;
      pf::SolveOptions options;
      options.solver = form.solver;
      const pf::Result r =
          pf::solve(problem(form.factor, c.cap), c.objective, options);
      ASSERT_EQ(r.status, Status::optimal) << r.message;
      const VectorXd& x = r.weights;
      EXPECT_NEAR(x.sum(), 1, 1e-8);
      EXPECT_GE(x.minCoeff(), -1e-8);
      EXPECT_LE(tracking_error(x), c.cap * (1 + 1e-8));
      if (std::isfinite(c.sigmaCap)) {
        EXPECT_LE(volatility(x), c.sigmaCap * (1 + 1e-8));
      }
      const Goal goal = goal_of(c.objective);
      const double value = goal.value(x);
      const double best = grid_best(goal, c.sigmaCap, c.cap);
      // No grid point within both caps beats the answer, and the grid's
      // best lies within its resolution (steps of 1/400) of it.
      EXPECT_GE(value, best - 1e-9);
      EXPECT_LE(value, best * (1 + 2e-3));
      const Fit fit =
          kkt_fit(x, goal.gradient(x), goal.scale(x), c.sigmaCap, c.cap);
      EXPECT_LT(fit.residual, 1e-6);
      EXPECT_GE(fit.volatilityMultiplier, -1e-9);
      EXPECT_GE(fit.capMultiplier, -1e-9);
      if (c.capBinds) {
        EXPECT_GT(fit.capMultiplier, 1e-6);
        EXPECT_NEAR(tracking_error(x), c.cap, 1e-9);
      } else {
        EXPECT_LT(tracking_error(x), c.cap * (1 - 1e-3));
      }
    }
}

// Within a tracking-error cap of 0.047 the least volatility is about 0.18
// (the grid's), above the minimum-variance 0.102 without it: a target of
// 0.16 is infeasible only with the cap, and the message says so.
TEST(TrackingErrorCapObjectives, TargetBelowTheLeastVolatilityWithinTheCap) {
  for (const bool factor : {false, true}) {
    SCOPED_TRACE(factor ? "factor model" : "dense");
    const Objective target = Objective::target_volatility(0.16);
    EXPECT_EQ(pf::solve(problem(factor, 0), target).status, Status::optimal);
    const pf::Result r = pf::solve(problem(factor, 0.047), target);
    EXPECT_EQ(r.status, Status::infeasible) << r.message;
    EXPECT_NE(r.message.find("the target volatility 0.16 is below"),
              std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("and the tracking-error cap"), std::string::npos)
        << r.message;
    // The floor it names is the least volatility within the cap.
    const pf::Result least =
        pf::solve(problem(factor, 0.047), Objective::min_variance());
    ASSERT_EQ(least.status, Status::optimal) << least.message;
    EXPECT_NEAR(
        least.volatility,
        grid_best({[](const VectorXd& x) { return -volatility(x); }, {}, {}},
                  kInf, 0.047) *
            -1,
        2e-3);
  }
}

}  // namespace
