// The dense QP engine against two independent solvers (Ipopt through
// MeanVariance, ALGLIB's active-set BLEIC) on the sample data and seeded
// factor models, its optimality conditions checked here from the problem
// data, the hard cases, infeasible and unbounded problems, misuse, and
// parallel solves.
#include <gtest/gtest.h>
#include <optimization.h>

#include <algorithm>
#include <cmath>
#include <kelvra/ipopt_settings.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/status.hpp>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvra/meanvariance.hpp"
#include "kelvra/utilities.hpp"
#include "tests/support/factor_model.hpp"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::qp::DenseQpResult;
using kelvra::qp::DenseQpSettings;
using kelvra::qp::QuadraticProgram;
using kelvra::qp::solve_dense_qp;
using kelvra::qp::Status;

constexpr double kInf = std::numeric_limits<double>::infinity();
// The engine's promise on the objective, relative as |a − b| / max(1, |b|).
constexpr double kObjectiveTolerance = 1e-9;
// The budget row holds to rounding of a sum of n weights.
constexpr double kBudgetTolerance = 1e-12;
// Optimality measured here: stationarity, multiplier signs and
// complementarity, relative to the gradient's size; the engine's dual
// tolerance with room for the test's own rounding.
constexpr double kKktTolerance = 1e-8;

struct Market {
  MatrixXd sigma;
  VectorXd mu;
};

Market sample_market(const std::string& name) {
  const std::string dir = std::string(KELVRA_DATA_DIR) + "/" + name + "/";
  const std::vector<double> mu = kelvra::io::read_csv(dir + "mu.csv");
  const std::vector<double> cov = kelvra::io::read_csv(dir + "cov.csv");
  const auto n = static_cast<Eigen::Index>(mu.size());
  return {Eigen::Map<const MatrixXd>(cov.data(), n, n),
          Eigen::Map<const VectorXd>(mu.data(), n)};
}

Market factor_market(int n, std::uint64_t seed) {
  const kelvra::testing::Portfolio p = kelvra::testing::factor_model(n, seed);
  return {Eigen::Map<const MatrixXd>(p.sigma.data(), n, n),
          Eigen::Map<const VectorXd>(p.mu.data(), n)};
}

// minimise (λ/2)·xᵀΣx − μᵀx  s.t.  Σᵢxᵢ = 1,  lower ≤ x ≤ upper.
QuadraticProgram portfolio(const Market& m, double lambda, double lower,
                           double upper) {
  const Eigen::Index n = m.mu.size();
  QuadraticProgram p;
  p.Q = lambda * m.sigma;
  p.c = -m.mu;
  p.A = MatrixXd::Ones(1, n);
  p.rowLower = p.rowUpper = VectorXd::Ones(1);
  p.lower = VectorXd::Constant(n, lower);
  p.upper = VectorXd::Constant(n, upper);
  return p;
}

void add_row(QuadraticProgram& p, const VectorXd& a, double lo, double hi) {
  const Eigen::Index m = p.A.rows();
  p.A.conservativeResize(m + 1, Eigen::NoChange);
  p.A.row(m) = a.transpose();
  p.rowLower.conservativeResize(m + 1);
  p.rowUpper.conservativeResize(m + 1);
  p.rowLower[m] = lo;
  p.rowUpper[m] = hi;
}

// lo ≤ Σ_{i in [first, last)} xᵢ ≤ hi.
void add_group(QuadraticProgram& p, Eigen::Index first, Eigen::Index last,
               double lo, double hi) {
  VectorXd a = VectorXd::Zero(p.c.size());
  a.segment(first, last - first).setOnes();
  add_row(p, a, lo, hi);
}

double objective(const QuadraticProgram& p, const VectorXd& x) {
  return 0.5 * x.dot(p.Q * x) + p.c.dot(x);
}

// The worst violation of the optimality conditions of x with the engine's
// multipliers, computed from the program: Qx + c − Aᵀy − z = 0, z and y of
// the sign their binding side allows, and zero where nothing binds.
double kkt_violation(const QuadraticProgram& p, const DenseQpResult& r) {
  constexpr double active = 1e-9;  // a point this close to a side is on it
  const VectorXd& x = r.x;
  const VectorXd g = p.Q * x + p.c;
  const VectorXd ax = p.A * x;
  double worst = (g - p.A.transpose() * r.rowMultipliers - r.boundMultipliers)
                     .lpNorm<Eigen::Infinity>();
  auto sign = [&](double value, double lo, double hi, double w) {
    const bool atLo = value - lo <= active * (1.0 + std::abs(lo));
    const bool atHi = hi - value <= active * (1.0 + std::abs(hi));
    if (!atLo) worst = std::max(worst, w);   // w > 0 needs the lower side
    if (!atHi) worst = std::max(worst, -w);  // w < 0 needs the upper side
  };
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    sign(x[i], p.lower[i], p.upper[i], r.boundMultipliers[i]);
  }
  for (Eigen::Index i = 0; i < ax.size(); ++i) {
    sign(ax[i], p.rowLower[i], p.rowUpper[i], r.rowMultipliers[i]);
  }
  return worst / std::max(1e-300, g.lpNorm<Eigen::Infinity>() + 1e-12);
}

double bound_violation(const QuadraticProgram& p, const VectorXd& x) {
  return std::max((p.lower - x).maxCoeff(), (x - p.upper).maxCoeff());
}

// Every promise of an optimal answer, checked from the program alone.
void expect_optimal(const QuadraticProgram& p, const DenseQpResult& r) {
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  ASSERT_EQ(r.x.size(), p.c.size());
  EXPECT_LE(bound_violation(p, r.x), 0.0);
  const VectorXd ax = p.A * r.x;
  for (Eigen::Index i = 0; i < ax.size(); ++i) {
    EXPECT_GE(ax[i], p.rowLower[i] - kBudgetTolerance) << "row " << i;
    EXPECT_LE(ax[i], p.rowUpper[i] + kBudgetTolerance) << "row " << i;
  }
  EXPECT_LE(kkt_violation(p, r), kKktTolerance);
  EXPECT_NEAR(r.objective, objective(p, r.x),
              1e-14 * (1 + std::abs(r.objective)));
}

// Ipopt with the accurate portfolio options, on the budget-and-box problem.
double ipopt_objective(const Market& m, double lambda, double lower,
                       double upper) {
  const Eigen::Index n = m.mu.size();
  std::vector<double> mu(m.mu.data(), m.mu.data() + n);
  std::vector<double> cov(m.sigma.data(), m.sigma.data() + n * n);
  Ipopt::SmartPtr<kelvra::MeanVariance> problem =
      new kelvra::MeanVariance(mu, cov, lambda);
  problem->setBoundedConstraint(VectorXd::Constant(n, lower),
                                VectorXd::Constant(n, upper));
  const auto app = kelvra::make_portfolio_solver();
  const auto status = app->OptimizeTNLP(Ipopt::GetRawPtr(problem));
  EXPECT_EQ(status, Ipopt::Solve_Succeeded);
  return problem->objectiveValue();
}

alglib::real_1d_array alglib_vector(const VectorXd& v) {
  alglib::real_1d_array out;
  out.setcontent(static_cast<alglib::ae_int_t>(v.size()), v.data());
  return out;
}

// ALGLIB's BLEIC on the whole program, rows as general linear constraints;
// the same step tolerance as tests/support/alglib_qp.hpp, which never stops it
// before its own "no further progress" test.
VectorXd alglib_solution(const QuadraticProgram& p) {
  const auto n = static_cast<alglib::ae_int_t>(p.c.size());
  std::vector<std::vector<double>> rows;
  std::vector<alglib::ae_int_t> kinds;
  for (Eigen::Index i = 0; i < p.A.rows(); ++i) {
    auto row = [&](double side, alglib::ae_int_t kind) {
      std::vector<double> r;
      for (Eigen::Index j = 0; j < p.A.cols(); ++j) r.push_back(p.A(i, j));
      r.push_back(side);
      rows.push_back(r);
      kinds.push_back(kind);
    };
    if (p.rowLower[i] == p.rowUpper[i]) {
      row(p.rowLower[i], 0);
    } else {
      if (std::isfinite(p.rowLower[i])) row(p.rowLower[i], 1);
      if (std::isfinite(p.rowUpper[i])) row(p.rowUpper[i], -1);
    }
  }
  alglib::real_2d_array q, c;
  q.setlength(n, n);
  for (alglib::ae_int_t i = 0; i < n; ++i)
    for (alglib::ae_int_t j = 0; j < n; ++j) q[i][j] = p.Q(i, j);
  c.setlength(static_cast<alglib::ae_int_t>(rows.size()), n + 1);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (alglib::ae_int_t j = 0; j <= n; ++j)
      c[static_cast<alglib::ae_int_t>(r)][j] =
          rows[r][static_cast<std::size_t>(j)];
  alglib::integer_1d_array ct;
  ct.setcontent(static_cast<alglib::ae_int_t>(kinds.size()), kinds.data());
  alglib::minqpstate state;
  alglib::minqpcreate(n, state);
  alglib::minqpsetquadraticterm(state, q);
  alglib::minqpsetlinearterm(state, alglib_vector(p.c));
  if (!rows.empty()) alglib::minqpsetlc(state, c, ct);
  alglib::minqpsetbc(state, alglib_vector(p.lower), alglib_vector(p.upper));
  alglib::minqpsetscale(state, alglib_vector(VectorXd::Ones(p.c.size())));
  alglib::minqpsetalgobleic(state, 0.0, 0.0, 1e-9, 0);
  alglib::minqpoptimize(state);
  alglib::real_1d_array x;
  alglib::minqpreport report;
  alglib::minqpresults(state, x, report);
  EXPECT_GT(report.terminationtype, 0);
  return Eigen::Map<const VectorXd>(x.getcontent(), p.c.size());
}

// |a − b| / max(1, |b|), the relative objective error.
double relative_error(double a, double b) {
  return std::abs(a - b) / std::max(1.0, std::abs(b));
}

struct Case {
  const char* name;
  Market market;
  double lambda, lower, upper;
};

std::vector<Case> reference_cases() {
  std::vector<Case> cases;
  for (double lambda : {2.0, 10.0}) {
    cases.push_back({"DowJones30", sample_market("DowJones30"), lambda, 0, 1});
    cases.push_back(
        {"Synthetic120", sample_market("Synthetic120"), lambda, 0, 1});
    cases.push_back({"Synthetic120 capped", sample_market("Synthetic120"),
                     lambda, 0, 0.01});
    for (int n : {1, 2, 5, 17, 60, 150, 300}) {
      cases.push_back({"factor",
                       factor_market(n, 100 + static_cast<std::uint64_t>(n)),
                       lambda, 0, 1});
    }
    cases.push_back({"factor capped", factor_market(300, 9), lambda, 0, 0.01});
  }
  return cases;
}

TEST(DenseQp, MatchesIpoptAndAlglibOnBudgetAndBox) {
  for (const Case& c : reference_cases()) {
    SCOPED_TRACE(std::string(c.name) +
                 " n=" + std::to_string(c.market.mu.size()) +
                 " lambda=" + std::to_string(c.lambda) +
                 " upper=" + std::to_string(c.upper));
    const QuadraticProgram p = portfolio(c.market, c.lambda, c.lower, c.upper);
    const DenseQpResult r = solve_dense_qp(p);
    expect_optimal(p, r);
    EXPECT_NEAR(r.x.sum(), 1.0, kBudgetTolerance);
    const double ipopt = ipopt_objective(c.market, c.lambda, c.lower, c.upper);
    const double alglib = objective(p, alglib_solution(p));
    EXPECT_LE(relative_error(r.objective, std::min(ipopt, alglib)),
              kObjectiveTolerance)
        << "engine " << r.objective << ", Ipopt " << ipopt << ", ALGLIB "
        << alglib;
  }
}

// Groups and a return floor that bind, against ALGLIB (Ipopt's MeanVariance
// states the budget alone).
TEST(DenseQp, MatchesAlglibWithBindingGroupsAndReturnFloor) {
  for (int n : {30, 120, 250}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    const Market m = n == 30
                         ? sample_market("DowJones30")
                         : factor_market(n, 7 + static_cast<std::uint64_t>(n));
    QuadraticProgram p = portfolio(m, 4.0, 0.0, 0.2);
    add_group(p, 0, n / 3, 0.4, 0.5);         // a sector floor
    add_group(p, n / 3, n / 2, -kInf, 0.05);  // a sector cap
    const double floor = 0.5 * (m.mu.maxCoeff() + m.mu.mean());
    add_row(p, m.mu, floor, kInf);  // a return target
    const DenseQpResult r = solve_dense_qp(p);
    expect_optimal(p, r);
    EXPECT_NE(r.rowMultipliers[1], 0.0) << "the sector floor should bind";
    const double alglib = objective(p, alglib_solution(p));
    EXPECT_LE(relative_error(r.objective, alglib), kObjectiveTolerance)
        << "engine " << r.objective << ", ALGLIB " << alglib;
    EXPECT_LE(r.objective, alglib + kObjectiveTolerance);
  }
}

// Minimum variance at return `target` within turnover `limit` of a quarter
// in each of four assets, turnover lifted into t ≥ |x − x⁰|: x and t are the
// variables, t has no curvature, and at the optimum the limit binds with
// untouched assets on both rows x − t ≤ x⁰, x + t ≥ x⁰ and on t ≥ 0.
QuadraticProgram lifted_turnover(const Market& m, double target, double limit) {
  const Eigen::Index n = m.mu.size();
  VectorXd current = VectorXd::Zero(n);
  for (Eigen::Index held : {6, 16, 22, 28}) current[held] = 0.25;
  QuadraticProgram p;
  p.Q = MatrixXd::Zero(2 * n, 2 * n);
  p.Q.topLeftCorner(n, n) = 2.0 * m.sigma;
  p.c = VectorXd::Zero(2 * n);
  p.A = MatrixXd::Zero(0, 2 * n);
  p.rowLower = p.rowUpper = VectorXd();
  add_row(p,
          (VectorXd(2 * n) << VectorXd::Ones(n), VectorXd::Zero(n)).finished(),
          1.0, 1.0);
  for (Eigen::Index i = 0; i < n; ++i) {
    VectorXd a = VectorXd::Zero(2 * n);
    a[i] = 1.0;
    a[n + i] = -1.0;
    add_row(p, a, -kInf, current[i]);
    a[n + i] = 1.0;
    add_row(p, a, current[i], kInf);
  }
  add_row(p,
          (VectorXd(2 * n) << VectorXd::Zero(n), VectorXd::Ones(n)).finished(),
          -kInf, limit);
  add_row(p, (VectorXd(2 * n) << m.mu, VectorXd::Zero(n)).finished(), target,
          target);
  p.lower = VectorXd::Zero(2 * n);
  p.upper = (VectorXd(2 * n) << VectorXd::Ones(n), VectorXd::Constant(n, kInf))
                .finished();
  return p;
}

// The hard cases, each against ALGLIB's answer on the same program.
TEST(DenseQp, HardCases) {
  const Market dow = sample_market("DowJones30");
  struct Hard {
    const char* name;
    QuadraticProgram program;
  };
  std::vector<Hard> cases;
  {  // rank 5 covariance: every asset a combination of five factors
    Market m = factor_market(40, 3);
    Eigen::MatrixXd b = m.sigma.leftCols(5);
    m.sigma = b * b.transpose();
    cases.push_back({"singular covariance", portfolio(m, 2.0, 0, 1)});
  }
  {  // asset 7 appears three times
    Market m = dow;
    const Eigen::Index n = m.mu.size() + 2;
    m.sigma.conservativeResize(n, n);
    m.mu.conservativeResize(n);
    for (Eigen::Index k : {n - 2, n - 1}) {
      m.sigma.row(k) = m.sigma.row(7);
      m.sigma.col(k) = m.sigma.col(7);
      m.mu[k] = m.mu[7];
    }
    cases.push_back({"duplicate assets", portfolio(m, 2.0, 0, 1)});
  }
  cases.push_back(
      {"every bound active", portfolio(factor_market(100, 5), 2.0, 0, 0.01)});
  {
    QuadraticProgram p = portfolio(dow, 2.0, 0, 1);
    p.lower.head(3).setConstant(0.1);
    p.upper.head(3).setConstant(0.1);
    p.lower[4] = p.upper[4] = 0.0;
    cases.push_back({"equal lower and upper bounds", p});
  }
  cases.push_back({"lambda 1e-3", portfolio(dow, 1e-3, 0, 1)});
  cases.push_back({"lambda 1e5", portfolio(dow, 1e5, 0, 1)});
  cases.push_back(
      {"lambda 1e5 capped", portfolio(factor_market(150, 2), 1e5, 0, 0.01)});
  cases.push_back({"one asset", portfolio(factor_market(1, 4), 2.0, 0, 1)});
  {
    QuadraticProgram p = portfolio(dow, 2.0, -kInf, kInf);
    cases.push_back({"no bounds (closed form)", p});
  }
  {
    QuadraticProgram p = portfolio(dow, 2.0, 0, 1);
    add_row(p, VectorXd::Constant(dow.mu.size(), 3.0), 3.0, 3.0);
    cases.push_back({"the budget twice, scaled", p});
  }
  {  // annual figures, as the portfolio layer passes them
    const Market year{252 * dow.sigma, 252 * dow.mu};
    cases.push_back(
        {"binding turnover, target return", lifted_turnover(year, 0.15, 0.8)});
  }
  {  // a row per asset, as the capped maximum Sharpe ratio has: the rows
     // outnumber the budget and go through the primal block, not the Schur
     // complement
    const Market m = factor_market(120, 6);
    QuadraticProgram p = portfolio(m, 2.0, 0, 1);
    for (Eigen::Index i = 0; i + 1 < m.mu.size(); ++i) {
      VectorXd a = VectorXd::Zero(m.mu.size());
      a[i] = 1.0;
      a[i + 1] = 2.0;
      add_row(p, a, -kInf, 0.04);
    }
    cases.push_back({"a binding two-entry row per asset", p});
  }
  for (const Hard& h : cases) {
    SCOPED_TRACE(h.name);
    const DenseQpResult r = solve_dense_qp(h.program);
    expect_optimal(h.program, r);
    // Row 0 is the budget in every case.
    EXPECT_NEAR(h.program.A.row(0).dot(r.x), 1.0, kBudgetTolerance);
    const double alglib = objective(h.program, alglib_solution(h.program));
    EXPECT_LE(relative_error(r.objective, alglib), kObjectiveTolerance)
        << "engine " << r.objective << ", ALGLIB " << alglib;
  }
}

// With the budget alone, x = Σ⁻¹(μ + ν·1)/λ with ν fixing the sum.
TEST(DenseQp, BudgetOnlyMatchesClosedForm) {
  const Market m = sample_market("DowJones30");
  const double lambda = 3.0;
  const DenseQpResult r = solve_dense_qp(portfolio(m, lambda, -kInf, kInf));
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  const Eigen::LDLT<MatrixXd> ldlt(m.sigma);
  const VectorXd a = ldlt.solve(m.mu),
                 b = ldlt.solve(VectorXd::Ones(m.mu.size()));
  const double nu = (lambda - a.sum()) / b.sum();
  const VectorXd expected = (a + nu * b) / lambda;
  // Rounding of Σ's solves with condition number ~25 times the weights' size.
  EXPECT_LE((r.x - expected).lpNorm<Eigen::Infinity>(), 1e-12);
}

// Invariants: scaling Q and c together, and permuting the assets.
TEST(DenseQp, ScalingAndPermutationInvariance) {
  const QuadraticProgram p = portfolio(factor_market(50, 11), 2.0, 0, 0.1);
  const DenseQpResult base = solve_dense_qp(p);
  ASSERT_EQ(base.status, Status::optimal);
  QuadraticProgram scaled = p;
  scaled.Q *= 1e4;
  scaled.c *= 1e4;
  EXPECT_LE((solve_dense_qp(scaled).x - base.x).lpNorm<Eigen::Infinity>(),
            1e-9);
  Eigen::PermutationMatrix<Eigen::Dynamic> perm(p.c.size());
  perm.setIdentity();
  std::reverse(perm.indices().data(), perm.indices().data() + p.c.size());
  QuadraticProgram permuted = p;
  permuted.Q = perm * p.Q * perm.transpose();
  permuted.c = perm * p.c;
  EXPECT_LE(
      (solve_dense_qp(permuted).x - perm * base.x).lpNorm<Eigen::Infinity>(),
      1e-9);
}

TEST(DenseQp, ReportsInfeasibleProblems) {
  const Market m = factor_market(50, 13);
  std::vector<std::pair<const char*, QuadraticProgram>> cases;
  // 50 assets capped at 0.01 hold at most 0.5.
  cases.push_back({"caps below the budget", portfolio(m, 2.0, 0, 0.01)});
  {
    QuadraticProgram p = portfolio(m, 2.0, 0, 1);
    add_group(p, 0, 25, 0.6, kInf);
    add_group(p, 25, 50, 0.6, kInf);
    cases.push_back({"two disjoint groups above 0.6", p});
  }
  {
    QuadraticProgram p = portfolio(m, 2.0, 0, 1);
    add_row(p, m.mu, m.mu.maxCoeff() * 1.01, kInf);
    cases.push_back({"a return above every asset's", p});
  }
  {
    QuadraticProgram p = portfolio(m, 2.0, 0, 1);
    p.lower[3] = 0.5;
    p.upper[3] = 0.4;
    cases.push_back({"a lower bound above its upper bound", p});
  }
  {
    QuadraticProgram p = portfolio(m, 2.0, 0, 1);
    p.lower.head(10).setConstant(0.2);
    p.upper.head(10).setConstant(0.2);
    cases.push_back({"fixed weights above the budget", p});
  }
  {
    QuadraticProgram p = portfolio(m, 2.0, -kInf, kInf);
    add_row(p, VectorXd::Constant(50, 2.0), 3.0, 3.0);  // says Σx = 1.5
    cases.push_back({"a second budget that contradicts the first", p});
  }
  for (const auto& [name, p] : cases) {
    SCOPED_TRACE(name);
    const DenseQpResult r = solve_dense_qp(p);
    EXPECT_EQ(r.status, Status::infeasible)
        << kelvra::qp::status_name(r.status) << ": " << r.message;
    EXPECT_FALSE(r.message.empty());
  }
}

TEST(DenseQp, ReportsUnboundedProblems) {
  std::vector<std::pair<const char*, QuadraticProgram>> cases;
  {  // no curvature, a return without limit
    QuadraticProgram p;
    p.Q = MatrixXd::Zero(2, 2);
    p.c = VectorXd::Constant(2, -1.0);
    p.A = MatrixXd::Zero(0, 2);
    p.rowLower = p.rowUpper = VectorXd(0);
    p.lower = VectorXd::Zero(2);
    p.upper = VectorXd::Constant(2, kInf);
    cases.push_back({"linear objective, open box", p});
  }
  {  // long one duplicate and short its copy: the variance stays, μ differs
    Market m = sample_market("DowJones30");
    m.sigma.col(1) = m.sigma.col(0);
    m.sigma.row(1) = m.sigma.row(0);
    cases.push_back({"a duplicate with a better return, no bounds",
                     portfolio(m, 2.0, -kInf, kInf)});
  }
  for (const auto& [name, p] : cases) {
    SCOPED_TRACE(name);
    const DenseQpResult r = solve_dense_qp(p);
    EXPECT_EQ(r.status, Status::unbounded)
        << kelvra::qp::status_name(r.status) << ": " << r.message;
  }
}

TEST(DenseQp, StopsAtTheIterationLimit) {
  DenseQpSettings settings;
  settings.maxIterations = 2;
  const DenseQpResult r =
      solve_dense_qp(portfolio(factor_market(60, 1), 2.0, 0, 1), settings);
  EXPECT_EQ(r.status, Status::iteration_limit);
  EXPECT_EQ(r.iterations, 2);
  EXPECT_EQ(r.x.size(), 60);
}

TEST(DenseQp, RefusesMisuse) {
  const QuadraticProgram good = portfolio(factor_market(3, 1), 2.0, 0, 1);
  std::vector<std::pair<const char*, QuadraticProgram>> bad;
  bad.push_back({"c", good});
  bad.back().second.c.resize(2);
  bad.push_back({"Q(1,2)", good});
  bad.back().second.Q(1, 2) = std::nan("");
  // Infinite on both sides of the diagonal: symmetric, and still refused.
  bad.push_back({"Q(2,0)", good});
  bad.back().second.Q(2, 0) = bad.back().second.Q(0, 2) = -kInf;
  bad.push_back({"A(0,1)", good});
  bad.back().second.A(0, 1) = kInf;
  bad.push_back({"lower[2]", good});
  bad.back().second.lower[2] = std::nan("");
  bad.push_back({"not symmetric", good});
  bad.back().second.Q(0, 1) += 1e-3;
  for (const auto& [what, p] : bad) {
    try {
      solve_dense_qp(p);
      ADD_FAILURE() << "accepted " << what;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(what), std::string::npos)
          << e.what();
    }
  }
  DenseQpSettings settings;
  settings.gapTolerance = 0.0;
  EXPECT_THROW(solve_dense_qp(good, settings), std::invalid_argument);
  settings = {};
  settings.maxIterations = 0;
  EXPECT_THROW(solve_dense_qp(good, settings), std::invalid_argument);
}

// Solves on many threads at once give the answers of one thread.
TEST(DenseQp, ParallelSolvesMatchSerialOnes) {
  std::vector<QuadraticProgram> programs;
  for (int k = 0; k < 16; ++k) {
    programs.push_back(
        portfolio(factor_market(40 + k, 200 + static_cast<std::uint64_t>(k)),
                  2.0, 0, 0.1));
  }
  std::vector<VectorXd> serial, parallel(programs.size());
  for (const QuadraticProgram& p : programs)
    serial.push_back(solve_dense_qp(p).x);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = t; k < programs.size(); k += 8) {
        parallel[k] = solve_dense_qp(programs[k]).x;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < programs.size(); ++k) {
    EXPECT_EQ(parallel[k], serial[k]) << "program " << k;
  }
}

}  // namespace
