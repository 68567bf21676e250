// The engine's active-set path against closed forms and against its
// interior point (solve_dense_qp) on a table of shapes (sample data sets,
// factor models, nearly equal assets, rows of each kind), its optimality
// conditions checked here from the program data, infeasible programs, warm
// starts from near, far and infeasible answers, and misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvra/utilities.hpp"
#include "tests/support/factor_model.hpp"

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using kelvra::qp::active_set_of;
using kelvra::qp::ActiveSet;
using kelvra::qp::ActiveSetSettings;
using kelvra::qp::ActiveSide;
using kelvra::qp::DenseQpResult;
using kelvra::qp::QuadraticProgram;
using kelvra::qp::solve_active_set;
using kelvra::qp::solve_dense_qp;
using kelvra::qp::Status;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Both paths promise the objective to this, relative to max(1, |value|).
constexpr double kObjectiveTolerance = 1e-9;
// Weights of two solvers agree to this on a strictly convex program.
constexpr double kWeightTolerance = 1e-6;
// A row holds to the rounding of a sum of n weights.
constexpr double kRowTolerance = 1e-12;
// Optimality measured here, relative to the gradient's size: the engine's
// dual tolerance with room for the test's own rounding.
constexpr double kKktTolerance = 1e-8;

// minimise (λ/2)·xᵀΣx − μᵀx  s.t.  Σᵢxᵢ = 1,  lower ≤ x ≤ upper, on a
// seeded factor model.
QuadraticProgram budget_and_box(int n, std::uint64_t seed, double lambda,
                                double lower, double upper) {
  const kelvra::testing::Portfolio m = kelvra::testing::factor_model(n, seed);
  QuadraticProgram p;
  p.Q = lambda * Eigen::Map<const MatrixXd>(m.sigma.data(), n, n);
  p.c = -Eigen::Map<const VectorXd>(m.mu.data(), n);
  p.A = MatrixXd::Ones(1, n);
  p.rowLower = p.rowUpper = VectorXd::Ones(1);
  p.lower = VectorXd::Constant(n, lower);
  p.upper = VectorXd::Constant(n, upper);
  return p;
}

void add_row(QuadraticProgram& p, const VectorXd& a, double lo, double hi) {
  const Index m = p.A.rows();
  p.A.conservativeResize(m + 1, p.c.size());
  p.A.row(m) = a.transpose();
  p.rowLower.conservativeResize(m + 1);
  p.rowUpper.conservativeResize(m + 1);
  p.rowLower[m] = lo;
  p.rowUpper[m] = hi;
}

// lo ≤ Σ_{i in [first, last)} xᵢ ≤ hi.
void add_group(QuadraticProgram& p, Index first, Index last, double lo,
               double hi) {
  VectorXd a = VectorXd::Zero(p.c.size());
  a.segment(first, last - first).setOnes();
  add_row(p, a, lo, hi);
}

// The worst violation of the optimality conditions of the answer, from the
// program alone: Qx + c − Aᵀy − z = 0, each multiplier of the sign its
// binding side allows and zero where nothing binds, relative to the
// gradient's size.
double kkt_violation(const QuadraticProgram& p, const DenseQpResult& r) {
  constexpr double near = 1e-9;  // a point this close to a side is on it
  const VectorXd g = p.Q * r.x + p.c;
  const VectorXd ax = p.A * r.x;
  double worst = (g - p.A.transpose() * r.rowMultipliers - r.boundMultipliers)
                     .lpNorm<Eigen::Infinity>();
  const auto sign = [&](double value, double lo, double hi, double w) {
    if (value - lo > near * (1.0 + std::abs(lo))) worst = std::max(worst, w);
    if (hi - value > near * (1.0 + std::abs(hi))) worst = std::max(worst, -w);
  };
  for (Index i = 0; i < r.x.size(); ++i) {
    sign(r.x[i], p.lower[i], p.upper[i], r.boundMultipliers[i]);
  }
  for (Index i = 0; i < ax.size(); ++i) {
    sign(ax[i], p.rowLower[i], p.rowUpper[i], r.rowMultipliers[i]);
  }
  return worst / (g.lpNorm<Eigen::Infinity>() + 1e-300);
}

double objective(const QuadraticProgram& p, const VectorXd& x) {
  return 0.5 * x.dot(p.Q * x) + p.c.dot(x);
}

// Every promise of an optimal answer, checked from the program alone.
void expect_optimal(const QuadraticProgram& p, const DenseQpResult& r) {
  ASSERT_EQ(r.status, Status::optimal) << r.message;
  ASSERT_EQ(r.x.size(), p.c.size());
  ASSERT_EQ(r.rowMultipliers.size(), p.A.rows());
  EXPECT_TRUE((r.x.array() >= p.lower.array()).all()) << "a bound is broken";
  EXPECT_TRUE((r.x.array() <= p.upper.array()).all()) << "a bound is broken";
  const VectorXd ax = p.A * r.x;
  for (Index i = 0; i < ax.size(); ++i) {
    EXPECT_GE(ax[i], p.rowLower[i] - kRowTolerance) << "row " << i;
    EXPECT_LE(ax[i], p.rowUpper[i] + kRowTolerance) << "row " << i;
  }
  EXPECT_LE(kkt_violation(p, r), kKktTolerance);
  EXPECT_NEAR(r.objective, objective(p, r.x),
              1e-14 * (1.0 + std::abs(r.objective)));
}

void expect_same_answer(const DenseQpResult& r, const DenseQpResult& ref) {
  ASSERT_EQ(ref.status, Status::optimal) << ref.message;
  EXPECT_NEAR(r.objective, ref.objective,
              kObjectiveTolerance * std::max(1.0, std::abs(ref.objective)));
  EXPECT_LE((r.x - ref.x).lpNorm<Eigen::Infinity>(), kWeightTolerance);
}

// ---------------------------------------------------------------- closed forms

// With a diagonal Q, the budget and a box, each weight is its own minimiser
// at a common price ν of the budget: xᵢ(ν) = clamp((ν − cᵢ)/qᵢ, lᵢ, uᵢ), and
// Σxᵢ(ν) = 1 fixes ν; found here by bisection on the monotone sum.
VectorXd water_filling(const VectorXd& q, const VectorXd& c,
                       const VectorXd& lower, const VectorXd& upper) {
  const auto weights = [&](double nu) {
    return VectorXd(
        ((nu - c.array()) / q.array()).max(lower.array()).min(upper.array()));
  };
  double lo = -1e6, hi = 1e6;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (weights(mid).sum() < 1.0 ? lo : hi) = mid;
  }
  return weights(0.5 * (lo + hi));
}

QuadraticProgram diagonal_budget(const VectorXd& q, const VectorXd& c,
                                 double lower, double upper) {
  const Index n = q.size();
  QuadraticProgram p;
  p.Q = q.asDiagonal();
  p.c = c;
  p.A = MatrixXd::Ones(1, n);
  p.rowLower = p.rowUpper = VectorXd::Ones(1);
  p.lower = VectorXd::Constant(n, lower);
  p.upper = VectorXd::Constant(n, upper);
  return p;
}

struct ClosedForm {
  const char* name;
  QuadraticProgram program;
  VectorXd x;
};

std::vector<ClosedForm> closed_forms() {
  std::vector<ClosedForm> out;
  {  // The budget alone: x = Q⁻¹(ν1 − c), ν from 1ᵀx = 1.
    QuadraticProgram p = budget_and_box(12, 3, 2.0, -kInf, kInf);
    const Eigen::LDLT<MatrixXd> q(p.Q);
    const VectorXd qc = q.solve(p.c), q1 = q.solve(VectorXd::Ones(12));
    const double nu = (1.0 + qc.sum()) / q1.sum();
    out.push_back({"budget only", p, nu * q1 - qc});
  }
  {  // Bounds that bind on both sides, no row: x = clamp(−c/q).
    VectorXd q(6), c(6);
    q << 1, 2, 3, 4, 5, 6;
    c << -3, 1, -0.5, 8, -30, 0;
    QuadraticProgram p;
    p.Q = q.asDiagonal();
    p.c = c;
    p.A.resize(0, 6);  // no rows
    p.lower = VectorXd::Constant(6, -1.0);
    p.upper = VectorXd::Constant(6, 2.0);
    const VectorXd x = (-c.array() / q.array()).max(-1.0).min(2.0);
    out.push_back({"box only", p, x});
  }
  {  // The budget with a box where some weights bind at each side.
    VectorXd q(8), c(8);
    q << 1, 1.5, 2, 0.5, 3, 1, 2.5, 0.8;
    c << -0.9, 0.2, -0.4, 0.1, -1.2, 0.6, 0.0, -0.3;
    QuadraticProgram p = diagonal_budget(q, c, 0.0, 0.3);
    out.push_back({"budget, box binding at both sides", p,
                   water_filling(q, c, p.lower, p.upper)});
  }
  {  // A degenerate vertex: with qᵢ = 1, xᵢ = clamp(ν − cᵢ, 0, 1) and the
     // budget's price is ν = 0, where weights 2 and 3 sit at their zero
     // bound with a zero multiplier.
    VectorXd c(6);
    c << -0.6, -0.4, 0.0, 0.0, 0.5, 1.0;
    QuadraticProgram p = diagonal_budget(VectorXd::Ones(6), c, 0.0, 1.0);
    VectorXd x = VectorXd::Zero(6);
    x.head(2) << 0.6, 0.4;
    out.push_back({"degenerate vertex", p, x});
  }
  {  // Equal assets: identical columns of Q made definite by a diagonal, so
     // that by symmetry the answer is 1/n, at the cap 1/n itself: the n caps
     // and the budget all bind at once, n + 1 dependent constraints.
    const int n = 10;
    QuadraticProgram p =
        diagonal_budget(VectorXd::Constant(n, 1e-6),
                        VectorXd::Constant(n, -1e-3), 0.0, 1.0 / n);
    p.Q += MatrixXd::Constant(n, n, 1e-4);
    out.push_back(
        {"equal assets at a cap of 1/n", p, VectorXd::Constant(n, 1.0 / n)});
    QuadraticProgram loose = p;
    loose.upper.setConstant(1.0);
    out.push_back(
        {"equal assets, loose box", loose, VectorXd::Constant(n, 1.0 / n)});
  }
  {  // A variable fixed by equal bounds and free variables beside it.
    VectorXd q(4), c(4);
    q << 2, 1, 4, 1;
    c << 1, -1, 2, -3;
    QuadraticProgram p;
    p.Q = q.asDiagonal();
    p.c = c;
    p.A.resize(0, 4);  // no rows
    p.lower = VectorXd::Constant(4, -kInf);
    p.upper = VectorXd::Constant(4, kInf);
    p.lower[1] = p.upper[1] = 0.25;
    p.upper[3] = 1.0;
    VectorXd x(4);
    x << -0.5, 0.25, -0.5, 1.0;
    out.push_back({"fixed and free variables", p, x});
  }
  return out;
}

TEST(ActiveSet, MatchesClosedForms) {
  for (const ClosedForm& f : closed_forms()) {
    SCOPED_TRACE(f.name);
    const DenseQpResult r = solve_active_set(f.program);
    expect_optimal(f.program, r);
    EXPECT_LE((r.x - f.x).lpNorm<Eigen::Infinity>(), 1e-10);
    EXPECT_NEAR(r.objective, objective(f.program, f.x),
                kObjectiveTolerance * std::max(1.0, std::abs(r.objective)));
  }
}

// A warm set that is almost the optimum's, from the closed form: one bound
// too many gives a feasible point with a multiplier of the wrong sign, one
// too few a point beyond that bound; neither may be taken as the answer,
// nor may every bound swapped at once.
TEST(ActiveSet, WarmSetsAFewConstraintsOffReachTheClosedForm) {
  VectorXd q(8), c(8);
  q << 1, 1.5, 2, 0.5, 3, 1, 2.5, 0.8;
  c << -0.9, 0.2, -0.4, 0.1, -1.2, 0.6, 0.0, -0.3;
  const QuadraticProgram p = diagonal_budget(q, c, 0.0, 0.3);
  const VectorXd x = water_filling(q, c, p.lower, p.upper);
  ActiveSet exact{std::vector<ActiveSide>(8, ActiveSide::none), {}};
  Index freeVariable = -1, heldVariable = -1;
  for (Index i = 0; i < 8; ++i) {
    auto& side = exact.bounds[static_cast<std::size_t>(i)];
    if (x[i] == 0.0) side = ActiveSide::lower;
    if (x[i] == 0.3) side = ActiveSide::upper;
    (side == ActiveSide::none ? freeVariable : heldVariable) = i;
  }
  ASSERT_GE(freeVariable, 0);
  ASSERT_GE(heldVariable, 0);
  ActiveSet tooMany = exact, tooFew = exact, swapped = exact;
  tooMany.bounds[static_cast<std::size_t>(freeVariable)] = ActiveSide::lower;
  tooFew.bounds[static_cast<std::size_t>(heldVariable)] = ActiveSide::none;
  for (ActiveSide& side : swapped.bounds)
    side = side == ActiveSide::none ? ActiveSide::upper : ActiveSide::none;
  for (const auto& [name, warm] :
       {std::pair{"exact", exact}, std::pair{"one bound too many", tooMany},
        std::pair{"one bound too few", tooFew},
        std::pair{"every bound swapped", swapped}}) {
    SCOPED_TRACE(name);
    const DenseQpResult r = solve_active_set(p, {}, warm);
    expect_optimal(p, r);
    EXPECT_LE((r.x - x).lpNorm<Eigen::Infinity>(), 1e-10);
  }
}

// The warm sets a branch and bound hands its nodes: the parent's optimum
// with one bound changed (its largest weight fixed at 0, a zero weight
// raised to a floor) and, further off, the optimum of other costs or the
// parent's set with every bound swapped, each many sides away from the
// child's own set. Every one must end at the child's closed form,
// whichever way the engine corrects the set (all changes a round, one a
// round once that cycles, or the dual method).
TEST(ActiveSet, WarmSetsOfAParentReachTheChildsClosedForm) {
  constexpr Index n = 60;
  const VectorXd q =
      (1.0 + 0.5 * VectorXd::LinSpaced(n, 0, 1).array().sin() * 3).matrix();
  VectorXd c(n), other(n);
  for (Index i = 0; i < n; ++i) {
    c[i] = -0.05 * std::cos(0.7 * static_cast<double>(i));
    other[i] = 0.05 * std::sin(1.3 * static_cast<double>(i));
  }
  const QuadraticProgram parent = diagonal_budget(q, c, 0.0, 0.2);
  const VectorXd parentX = water_filling(q, c, parent.lower, parent.upper);
  const auto set_of = [&](const VectorXd& x, const QuadraticProgram& p) {
    ActiveSet s{std::vector<ActiveSide>(n, ActiveSide::none),
                {ActiveSide::lower}};
    for (Index i = 0; i < n; ++i) {
      if (x[i] == p.lower[i])
        s.bounds[static_cast<std::size_t>(i)] = ActiveSide::lower;
      if (x[i] == p.upper[i])
        s.bounds[static_cast<std::size_t>(i)] = ActiveSide::upper;
    }
    return s;
  };
  Index largest = 0, zero = -1;
  parentX.maxCoeff(&largest);
  for (Index i = 0; i < n && zero < 0; ++i)
    if (parentX[i] == 0.0) zero = i;
  ASSERT_GE(zero, 0);
  QuadraticProgram out = parent, in = parent, costs = parent;
  out.upper[largest] = 0.0;
  in.lower[zero] = 0.05;
  costs.c = other;
  const ActiveSet parentSet = set_of(parentX, parent);
  ActiveSet swapped = parentSet;
  for (ActiveSide& side : swapped.bounds)
    side = side == ActiveSide::none ? ActiveSide::lower : ActiveSide::none;
  for (const auto& [name, child, warm] :
       {std::tuple{"the largest weight out", out, parentSet},
        std::tuple{"a zero weight raised to a floor", in, parentSet},
        std::tuple{"other costs", costs, parentSet},
        std::tuple{"every bound swapped", parent, swapped}}) {
    SCOPED_TRACE(name);
    const VectorXd x = water_filling(q, child.c, child.lower, child.upper);
    const DenseQpResult r = solve_active_set(child, {}, warm);
    expect_optimal(child, r);
    EXPECT_LE((r.x - x).lpNorm<Eigen::Infinity>(), 1e-10);
  }
}

// -------------------------------------------------- against the interior point

struct Shape {
  const char* name;
  QuadraticProgram program;
};

// The budget and a box on a sample data set of the repository.
QuadraticProgram sample(const std::string& name, double lambda, double upper) {
  const std::string dir = std::string(KELVRA_DATA_DIR) + "/" + name + "/";
  const std::vector<double> mu = kelvra::io::read_csv(dir + "mu.csv");
  const std::vector<double> cov = kelvra::io::read_csv(dir + "cov.csv");
  const auto n = static_cast<Index>(mu.size());
  QuadraticProgram p;
  p.Q = lambda * Eigen::Map<const MatrixXd>(cov.data(), n, n);
  p.c = -Eigen::Map<const VectorXd>(mu.data(), n);
  p.A = MatrixXd::Ones(1, n);
  p.rowLower = p.rowUpper = VectorXd::Ones(1);
  p.lower = VectorXd::Zero(n);
  p.upper = VectorXd::Constant(n, upper);
  return p;
}

// Equal assets nearly singular: a rank-one Q with a diagonal 10⁻⁶ of it.
QuadraticProgram near_equal_assets(int n, double upper) {
  QuadraticProgram p = budget_and_box(n, 77, 1.0, 0.0, upper);
  p.Q = MatrixXd::Constant(n, n, 1e-4);
  p.Q.diagonal().array() +=
      1e-10 * (1.0 + VectorXd::LinSpaced(n, 0, 1).array());
  return p;
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"DowJones30, cap 0.1", sample("DowJones30", 2.0, 0.1)});
  out.push_back({"Synthetic120, cap 0.02", sample("Synthetic120", 2.0, 0.02)});
  out.push_back({"nearly equal assets, cap 0.05", near_equal_assets(40, 0.05)});
  out.push_back({"n=10 long-only", budget_and_box(10, 1, 2.0, 0.0, 1.0)});
  out.push_back({"n=30 box 2/n", budget_and_box(30, 2, 2.0, 0.0, 2.0 / 30)});
  out.push_back({"n=50 minimum variance", [] {
                   QuadraticProgram p = budget_and_box(50, 4, 1.0, 0.0, 1.0);
                   p.c.setZero();
                   return p;
                 }()});
  out.push_back({"n=100 box 0.01 (every cap binds)",
                 budget_and_box(100, 5, 2.0, 0.0, 0.01)});
  out.push_back({"n=120 long-short", budget_and_box(120, 6, 10.0, -0.05, 0.1)});
  {
    QuadraticProgram p = budget_and_box(40, 7, 2.0, 0.0, 0.2);
    add_group(p, 0, 10, 0.3, 0.4);   // two-sided: its lower side binds
    add_group(p, 10, 25, 0.0, 0.2);  // two-sided: its upper side binds
    out.push_back({"two-sided group rows", p});
  }
  {
    QuadraticProgram p = budget_and_box(40, 8, 2.0, 0.0, 1.0);
    const kelvra::testing::Portfolio m = kelvra::testing::factor_model(40, 8);
    VectorXd mu = Eigen::Map<const VectorXd>(m.mu.data(), 40);
    add_row(p, mu, mu.maxCoeff() * 0.6 + mu.mean() * 0.4,
            kInf);  // return floor
    VectorXd half = VectorXd::Zero(40);
    half.head(20).setOnes();
    add_row(p, half, 0.5, 0.5);  // an equality row beside the budget
    out.push_back({"equality row and a return floor", p});
  }
  {
    QuadraticProgram p = budget_and_box(20, 9, 2.0, 0.0, 1.0);
    p.lower[3] = p.upper[3] = 0.1;  // a weight held
    p.upper[5] = kInf;
    out.push_back({"a held weight, an open cap", p});
  }
  return out;
}

TEST(ActiveSet, MatchesInteriorPointOnShapes) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    const DenseQpResult r = solve_active_set(s.program);
    expect_optimal(s.program, r);
    expect_same_answer(r, solve_dense_qp(s.program));
  }
}

// Seeded programs of every kind of side at once: long-short boxes with some
// free and some held variables, the budget, and two-sided group rows drawn
// around the equal-weight point so that each binds on either side or not.
TEST(ActiveSet, MatchesInteriorPointOnSeededMixedPrograms) {
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int n = 8 + static_cast<int>(seed) * 5;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    QuadraticProgram p =
        budget_and_box(n, 100 + seed, 1.0 + 4.0 * unit(rng), -0.1, 3.0 / n);
    for (Index i = 0; i < n; ++i) {
      const double draw = unit(rng);
      if (draw < 0.1) p.lower[i] = -kInf;
      if (draw > 0.9) p.upper[i] = kInf;
      if (draw > 0.45 && draw < 0.5) p.lower[i] = p.upper[i] = 0.5 / n;
    }
    for (int g = 0; g < 3; ++g) {
      const Index first = static_cast<Index>(unit(rng) * (n - 4));
      const Index size = 2 + static_cast<Index>(unit(rng) * 3);
      const double centre = static_cast<double>(size) / n;
      add_group(p, first, first + size, centre * (0.5 + 0.45 * unit(rng)),
                centre * (0.95 + 0.5 * unit(rng)));
    }
    const DenseQpResult reference = solve_dense_qp(p);
    const DenseQpResult r = solve_active_set(p);
    if (reference.status == Status::infeasible) {
      EXPECT_EQ(r.status, Status::infeasible) << r.message;
      continue;
    }
    expect_optimal(p, r);
    expect_same_answer(r, reference);
  }
}

// ------------------------------------------------------------------ infeasible

TEST(ActiveSet, FindsInfeasiblePrograms) {
  struct Case {
    const char* name;
    QuadraticProgram program;
  };
  std::vector<Case> cases;
  cases.push_back({"caps that sum below the budget",
                   budget_and_box(20, 1, 2.0, 0.0, 0.04)});
  {
    QuadraticProgram p = budget_and_box(6, 2, 2.0, -kInf, kInf);
    add_group(p, 0, 6, 2.0, 2.0);  // the budget again, at 2
    cases.push_back({"contradicting equality rows", p});
  }
  {
    QuadraticProgram p = budget_and_box(8, 3, 2.0, 0.0, 1.0);
    add_group(p, 0, 4, 0.7, 0.8);
    add_group(p, 4, 8, 0.5, 0.6);  // together at least 1.2 > 1
    cases.push_back({"two-sided rows beyond the budget", p});
  }
  {
    QuadraticProgram p = budget_and_box(5, 4, 2.0, 0.0, 1.0);
    p.lower[2] = 0.6;
    p.upper[2] = 0.5;
    cases.push_back({"a bound with lower above upper", p});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DenseQpResult r = solve_active_set(c.program);
    EXPECT_EQ(r.status, Status::infeasible) << r.message;
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(r.x.size(), c.program.c.size());
    EXPECT_EQ(solve_dense_qp(c.program).status, Status::infeasible);
    // A warm start cannot make a contradiction disappear.
    const ActiveSet lower{
        std::vector<ActiveSide>(static_cast<std::size_t>(c.program.c.size()),
                                ActiveSide::lower),
        {}};
    EXPECT_EQ(solve_active_set(c.program, {}, lower).status,
              Status::infeasible);
  }
}

// ----------------------------------------------------------------- warm starts

// The next date of a backtest: Σ and μ re-estimated, a little apart.
QuadraticProgram next_date(const QuadraticProgram& p, std::uint64_t seed) {
  const int n = static_cast<int>(p.c.size());
  const kelvra::testing::Portfolio m = kelvra::testing::factor_model(n, seed);
  QuadraticProgram next = p;
  next.Q += 0.02 * 2.0 * Eigen::Map<const MatrixXd>(m.sigma.data(), n, n);
  next.c -= 0.05 * Eigen::Map<const VectorXd>(m.mu.data(), n);
  return next;
}

TEST(ActiveSet, WarmStartsReachTheColdAnswer) {
  const QuadraticProgram today = budget_and_box(80, 11, 2.0, 0.0, 0.05);
  const QuadraticProgram tomorrow = next_date(today, 12);
  const DenseQpResult cold = solve_active_set(tomorrow);
  expect_optimal(tomorrow, cold);
  expect_same_answer(cold, solve_dense_qp(tomorrow));

  const Index n = today.c.size();
  ActiveSet allLower{std::vector<ActiveSide>(n, ActiveSide::lower),
                     {ActiveSide::none}};
  ActiveSet allUpper{std::vector<ActiveSide>(n, ActiveSide::upper), {}};
  ActiveSet alternating{std::vector<ActiveSide>(n, ActiveSide::none), {}};
  for (Index i = 0; i < n; i += 2) {
    alternating.bounds[static_cast<std::size_t>(i)] =
        i % 4 == 0 ? ActiveSide::lower : ActiveSide::upper;
  }
  DenseQpResult nan = cold;
  nan.boundMultipliers.setConstant(std::nan(""));
  nan.rowMultipliers.setConstant(std::nan(""));
  const DenseQpResult infeasible =
      solve_active_set(budget_and_box(80, 11, 2.0, 0.0, 0.01));
  ASSERT_EQ(infeasible.status, Status::infeasible);
  struct Warm {
    const char* name;
    ActiveSet set;
  };
  const std::vector<Warm> warms = {
      {"yesterday's answer", active_set_of(solve_active_set(today))},
      {"yesterday's interior-point answer",
       active_set_of(solve_dense_qp(today))},
      {"every weight at zero (over-determined)", allLower},
      {"every weight at its cap (infeasible)", allUpper},
      {"alternating sides (far)", alternating},
      {"an answer of NaN", active_set_of(nan)},
      {"the last point of an infeasible solve", active_set_of(infeasible)},
  };
  for (const Warm& w : warms) {
    SCOPED_TRACE(w.name);
    const DenseQpResult r = solve_active_set(tomorrow, {}, w.set);
    expect_optimal(tomorrow, r);
    expect_same_answer(r, cold);
  }
}

TEST(ActiveSet, WarmStartFromANearbyAnswerChangesFewConstraints) {
  // From yesterday's binding set only the constraints that moved change,
  // far fewer than the cold solve adds one by one.
  const QuadraticProgram today = budget_and_box(250, 21, 2.0, 0.0, 2.0 / 250);
  const QuadraticProgram tomorrow = next_date(today, 22);
  const DenseQpResult cold = solve_active_set(tomorrow);
  const DenseQpResult warm =
      solve_active_set(tomorrow, {}, active_set_of(solve_active_set(today)));
  expect_optimal(tomorrow, warm);
  expect_same_answer(warm, cold);
  EXPECT_LT(warm.iterations * 4, cold.iterations)
      << "warm " << warm.iterations << ", cold " << cold.iterations;
}

// ---------------------------------------------- semi-definite Q, limits,
// misuse

TEST(ActiveSet, LeavesASemiDefiniteQToTheInteriorPoint) {
  // Two identical assets without a diagonal: Q is singular.
  QuadraticProgram p =
      diagonal_budget(VectorXd::Zero(2), VectorXd::Zero(2), 0.0, 1.0);
  p.Q = MatrixXd::Constant(2, 2, 1e-4);
  const DenseQpResult r = solve_active_set(p);
  EXPECT_EQ(r.status, Status::numerical_failure);
  EXPECT_NE(r.message.find("positive definite"), std::string::npos)
      << r.message;
  EXPECT_EQ(solve_dense_qp(p).status, Status::optimal);
}

TEST(ActiveSet, StopsAtItsIterationLimit) {
  ActiveSetSettings settings;
  settings.maxIterations = 3;
  const DenseQpResult r =
      solve_active_set(budget_and_box(100, 5, 2.0, 0.0, 0.01), settings);
  EXPECT_EQ(r.status, Status::iteration_limit);
  EXPECT_EQ(r.iterations, 3);
}

TEST(ActiveSet, RefusesMisuse) {
  const QuadraticProgram p = budget_and_box(5, 1, 2.0, 0.0, 1.0);
  const auto refuses = [&](const QuadraticProgram& q,
                           const ActiveSetSettings& s, const ActiveSet& w) {
    EXPECT_THROW(solve_active_set(q, s, w), std::invalid_argument);
  };
  QuadraticProgram asymmetric = p;
  asymmetric.Q(0, 1) += 1e-3;
  refuses(asymmetric, {}, {});
  QuadraticProgram nanBound = p;
  nanBound.upper[2] = std::nan("");
  refuses(nanBound, {}, {});
  QuadraticProgram wrongShape = p;
  wrongShape.c.resize(4);
  refuses(wrongShape, {}, {});
  ActiveSetSettings negative;
  negative.maxIterations = -1;
  refuses(p, negative, {});
  ActiveSetSettings zeroTolerance;
  zeroTolerance.dualTolerance = 0.0;
  refuses(p, zeroTolerance, {});
  refuses(p, {}, ActiveSet{std::vector<ActiveSide>(4, ActiveSide::lower), {}});
  refuses(p, {}, ActiveSet{{}, std::vector<ActiveSide>(2, ActiveSide::lower)});
}

}  // namespace
