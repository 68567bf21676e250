#include "qp/interior.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "linalg/cholesky.hpp"
#include "qp/newton.hpp"
#include "qp/pair_newton.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

// Fraction of the way to the nearest bound that a step may go.
constexpr double kStepToBoundary = 0.999;
// The iterations stop when the scaled residuals are this fraction of the
// tolerances, which leaves room for the clean-up's re-measure.
constexpr double kStoppingFraction = 0.1;
// A ray (y, z) with ‖Bᵀy + zLower − zUpper‖∞ ≤ this × its value bᵀy + loᵀz −
// hiᵀz > 0 rules out every point v with ‖v‖₁ below the inverse; a direction
// d with ‖Hd‖, ‖Bd‖ and its bound violations ≤ this × (−gᵀd) is a ray of
// unbounded descent.
constexpr double kCertificateTolerance = 1e-6;
// The relative gap below which iterates are offered to `accept`. Early: a
// clean-up that fails costs one factorisation of the free variables' part of
// Q, mostly small, and one that succeeds saves every iteration after it
// (this against 1e-4 took a fifth fewer iterations on budget-and-box problems).
constexpr double kFirstOfferGap = 1e-1;

// The bounds of v = (x, r), with 0/1 masks of the finite ones.
struct Layout {
  Index n = 0, equalities = 0, inequalities = 0;
  VectorXd lo, hi, hasLo, hasHi;
  VectorXd finiteLo, finiteHi;  // lo and hi with 0 for the infinite ones
  double pairs = 0.0;           // number of finite bounds
  double sideSize = 0.0;        // largest finite row side
};

struct Iterate {
  VectorXd v, y, zl, zu;
};

struct Direction {
  VectorXd dv, dy, dzl, dzu;
};

Layout layout_of(const ReducedProgram& p) {
  Layout l;
  l.n = p.c.size();
  l.equalities = p.equalityCount;
  l.inequalities = p.A.rows() - p.equalityCount;
  const Index size = l.n + l.inequalities;
  l.lo.resize(size);
  l.hi.resize(size);
  l.lo << p.lower, p.rowLower.tail(l.inequalities);
  l.hi << p.upper, p.rowUpper.tail(l.inequalities);
  l.hasLo = l.lo.unaryExpr([](double b) { return std::isinf(b) ? 0.0 : 1.0; });
  l.hasHi = l.hi.unaryExpr([](double b) { return std::isinf(b) ? 0.0 : 1.0; });
  l.finiteLo = l.lo.unaryExpr([](double b) { return std::isinf(b) ? 0.0 : b; });
  l.finiteHi = l.hi.unaryExpr([](double b) { return std::isinf(b) ? 0.0 : b; });
  l.pairs = l.hasLo.sum() + l.hasHi.sum();
  for (Index i = 0; i < p.A.rows(); ++i) {
    for (double side : {p.rowLower[i], p.rowUpper[i]}) {
      if (std::isfinite(side))
        l.sideSize = std::max(l.sideSize, std::abs(side));
    }
  }
  return l;
}

// A start strictly inside [lo, hi], at `value` when that is well inside.
double inside(double value, double lo, double hi) {
  const bool finiteLo = std::isfinite(lo), finiteHi = std::isfinite(hi);
  if (finiteLo && finiteHi) {
    const double margin = 0.25 * (hi - lo);
    return std::clamp(value, lo + margin, hi - margin);
  }
  if (finiteLo) return std::max(value, lo + 1.0);
  if (finiteHi) return std::min(value, hi - 1.0);
  return value;
}

Iterate starting_point(const ReducedProgram& p, const Layout& l) {
  Iterate it;
  it.v.resize(l.lo.size());
  for (Index i = 0; i < l.n; ++i) it.v[i] = inside(0.0, l.lo[i], l.hi[i]);
  const VectorXd rows = p.A.bottomRows(l.inequalities) * it.v.head(l.n);
  for (Index k = 0; k < l.inequalities; ++k) {
    it.v[l.n + k] = inside(rows[k], l.lo[l.n + k], l.hi[l.n + k]);
  }
  it.y = VectorXd::Zero(p.A.rows());
  it.zl = l.hasLo;
  it.zu = l.hasHi;
  return it;
}

// Slacks to the finite bounds; 1 where a bound is infinite, where the
// multiplier stays 0 and the pair drops out of every product.
VectorXd lower_slack(const Layout& l, const VectorXd& v) {
  return l.hasLo.cwiseProduct(v - l.finiteLo) +
         (VectorXd::Ones(v.size()) - l.hasLo);
}
VectorXd upper_slack(const Layout& l, const VectorXd& v) {
  return l.hasHi.cwiseProduct(l.finiteHi - v) +
         (VectorXd::Ones(v.size()) - l.hasHi);
}

// B·v = (A_E·x, A_I·x − r).
VectorXd rows_times(const ReducedProgram& p, const Layout& l,
                    const VectorXd& v) {
  VectorXd out = p.A * v.head(l.n);
  out.tail(l.inequalities) -= v.tail(l.inequalities);
  return out;
}

// Bᵀ·y = (Aᵀy, −y_I).
VectorXd rows_transpose_times(const ReducedProgram& p, const Layout& l,
                              const VectorXd& y) {
  VectorXd out(l.lo.size());
  out.head(l.n) = p.A.transpose() * y;
  out.tail(l.inequalities) = -y.tail(l.inequalities);
  return out;
}

VectorXd row_targets(const ReducedProgram& p, const Layout& l) {
  VectorXd b = VectorXd::Zero(p.A.rows());
  b.head(l.equalities) = p.rowLower.head(l.equalities);
  return b;
}

double max_norm(const VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff();
}

// The largest α ≤ 1 with s + α·ds ≥ 0 wherever mask is set.
double step_to_boundary(const VectorXd& s, const VectorXd& ds,
                        const VectorXd& mask) {
  double alpha = 1.0;
  for (Index i = 0; i < s.size(); ++i) {
    if (mask[i] != 0.0 && ds[i] < 0.0) alpha = std::min(alpha, -s[i] / ds[i]);
  }
  return alpha;
}

class PredictorCorrector {
 public:
  PredictorCorrector(const ReducedProgram& p, const DenseQpSettings& s,
                     const std::function<bool(const InteriorPoint&)>& accept)
      : p_(p),
        s_(s),
        accept_(accept),
        l_(layout_of(p)),
        b_(row_targets(p, l_)),
        pairs_(p) {}

  InteriorPoint run();

 private:
  void measure();
  double relative_gap() const;
  bool converged() const;
  bool infeasibility_certificate() const;
  bool unbounded_ray(const Direction& d) const;
  bool factor();
  Direction direction(const VectorXd& ql, const VectorXd& qu) const;
  double max_step(const Direction& d) const;
  InteriorPoint finish(Status status, std::string message, int iterations);

  const ReducedProgram& p_;
  const DenseQpSettings& s_;
  const std::function<bool(const InteriorPoint&)>& accept_;
  const Layout l_;
  const VectorXd b_;
  Iterate it_;
  // Quantities of the current iterate.
  VectorXd sl_, su_, rd_, rp_, qx_;
  double mu_ = 0.0;
  NewtonSystem newton_;
  PairNewtonSystem pairs_;   // used when it found paired variables
  bool pairedStep_ = false;  // the last factor() was pairs_'s
  VectorXd scaling_;         // D = zl/sl + zu/su
};

void PredictorCorrector::measure() {
  sl_ = lower_slack(l_, it_.v);
  su_ = upper_slack(l_, it_.v);
  qx_ = linalg::symmetric_times(p_.Q, it_.v.head(l_.n));
  rd_ = -rows_transpose_times(p_, l_, it_.y) - it_.zl + it_.zu;
  rd_.head(l_.n) += qx_ + p_.c;
  rp_ = rows_times(p_, l_, it_.v) - b_;
  const double complementarity = sl_.dot(it_.zl) + su_.dot(it_.zu);
  mu_ = l_.pairs > 0 ? complementarity / l_.pairs : 0.0;
}

double PredictorCorrector::relative_gap() const {
  const VectorXd x = it_.v.head(l_.n);
  const double objective = 0.5 * x.dot(qx_) + p_.c.dot(x);
  return mu_ * l_.pairs / (1.0 + std::abs(objective));
}

bool PredictorCorrector::converged() const {
  const double gradientSize = std::max(max_norm(qx_), max_norm(p_.c));
  return max_norm(rp_) <= s_.primalTolerance * (1.0 + l_.sideSize) &&
         max_norm(rd_) <=
             kStoppingFraction * s_.dualTolerance * (1.0 + gradientSize) &&
         relative_gap() <= kStoppingFraction * s_.gapTolerance;
}

// Farkas: for any v meeting B·v = b and the bounds, (Bᵀy + zl − zu)ᵀv ≥
// bᵀy + loᵀzl − hiᵀzu, so a positive right side with a vanishing left one
// proves that no such v exists.
bool PredictorCorrector::infeasibility_certificate() const {
  const double value =
      b_.dot(it_.y) + l_.finiteLo.dot(it_.zl) - l_.finiteHi.dot(it_.zu);
  if (!(value > 0.0)) return false;
  const VectorXd ray = rows_transpose_times(p_, l_, it_.y) + it_.zl - it_.zu;
  return max_norm(ray) <= kCertificateTolerance * value;
}

// A direction of descent that keeps B·v and the objective's curvature and
// leaves no finite bound behind proves the objective unbounded below.
bool PredictorCorrector::unbounded_ray(const Direction& d) const {
  const double descent = -p_.c.dot(d.dv.head(l_.n));
  if (!(descent > 0.0)) return false;
  const double limit = kCertificateTolerance * descent;
  // The cheap tests first: on a bounded box they fail at once.
  for (Index i = 0; i < d.dv.size(); ++i) {
    if (l_.hasLo[i] != 0.0 && -d.dv[i] > limit) return false;
    if (l_.hasHi[i] != 0.0 && d.dv[i] > limit) return false;
  }
  return max_norm(rows_times(p_, l_, d.dv)) <= limit &&
         max_norm(linalg::symmetric_times(p_.Q, d.dv.head(l_.n))) <= limit;
}

bool PredictorCorrector::factor() {
  scaling_ = l_.hasLo.cwiseProduct(it_.zl).cwiseQuotient(sl_) +
             l_.hasHi.cwiseProduct(it_.zu).cwiseQuotient(su_);
  VectorXd e = VectorXd::Zero(p_.A.rows());
  e.tail(l_.inequalities) = scaling_.tail(l_.inequalities).cwiseInverse();
  // A row whose barrier term overflowed (e = 0) goes to the general
  // system's Schur complement; so does a system the pairs' elimination
  // cannot factor (far from feasible, its terms span too many orders).
  pairedStep_ = pairs_.found() &&
                (e.tail(l_.inequalities).array() > 0.0).all() &&
                pairs_.factor(p_.Q, scaling_.head(l_.n), e);
  return pairedStep_ || newton_.factor(p_.Q, scaling_.head(l_.n), p_.A, e);
}

// The Newton step for complementarity targets sl∘zl + (zl∘dv + sl∘dzl) = …,
// given as ql = target − sl∘zl (and qu likewise), with dv's bound
// multipliers eliminated:  (H + D)·dv − Bᵀdy = −rd + ql/sl − qu/su.
Direction PredictorCorrector::direction(const VectorXd& ql,
                                        const VectorXd& qu) const {
  const Index n = l_.n, mi = l_.inequalities;
  const VectorXd rho = -rd_ + ql.cwiseQuotient(sl_) - qu.cwiseQuotient(su_);
  const VectorXd dr = scaling_.tail(mi);
  VectorXd ry = -rp_;
  ry.tail(mi) += rho.tail(mi).cwiseQuotient(dr);
  Direction d;
  VectorXd dx;
  if (pairedStep_) {
    pairs_.solve(rho.head(n), ry, dx, d.dy);
  } else {
    newton_.solve(rho.head(n), ry, dx, d.dy);
  }
  d.dv.resize(n + mi);
  d.dv << dx, (rho.tail(mi) - d.dy.tail(mi)).cwiseQuotient(dr);
  d.dzl =
      l_.hasLo.cwiseProduct(ql - it_.zl.cwiseProduct(d.dv)).cwiseQuotient(sl_);
  d.dzu =
      l_.hasHi.cwiseProduct(qu + it_.zu.cwiseProduct(d.dv)).cwiseQuotient(su_);
  return d;
}

double PredictorCorrector::max_step(const Direction& d) const {
  return std::min({step_to_boundary(sl_, d.dv, l_.hasLo),
                   step_to_boundary(su_, -d.dv, l_.hasHi),
                   step_to_boundary(it_.zl, d.dzl, l_.hasLo),
                   step_to_boundary(it_.zu, d.dzu, l_.hasHi)});
}

InteriorPoint PredictorCorrector::finish(Status status, std::string message,
                                         int iterations) {
  InteriorPoint out;
  out.status = status;
  out.v = it_.v;
  out.y = it_.y;
  out.zLower = it_.zl;
  out.zUpper = it_.zu;
  out.iterations = iterations;
  out.message = std::move(message);
  return out;
}

InteriorPoint PredictorCorrector::run() {
  it_ = starting_point(p_, l_);
  double offerGap = kFirstOfferGap;
  for (int iteration = 0;; ++iteration) {
    measure();
    const bool done = converged();
    if (done || relative_gap() <= offerGap) {
      offerGap = relative_gap() / 10.0;
      // The clean-up factors a block of Q of its own: the last iteration's
      // factor, refilled by the next one anyway, makes room for it.
      newton_.release();
      pairs_.release();
      if (accept_(finish(Status::optimal, "", iteration))) {
        return finish(Status::optimal, "", iteration);
      }
    }
    if (done) return finish(Status::optimal, "", iteration);
    if (infeasibility_certificate()) {
      return finish(Status::infeasible,
                    "the rows and bounds contradict each other (a Farkas "
                    "certificate of infeasibility)",
                    iteration);
    }
    if (iteration == s_.maxIterations) {
      return finish(
          Status::iteration_limit,
          "stopped after " + std::to_string(iteration) + " iterations",
          iteration);
    }
    if (!factor()) {
      return finish(Status::numerical_failure,
                    "the Newton system is not positive definite (is Q "
                    "positive semi-definite?)",
                    iteration);
    }
    // Predictor: the affine-scaling step, aiming at complementarity 0.
    const VectorXd ql = -l_.hasLo.cwiseProduct(sl_.cwiseProduct(it_.zl));
    const VectorXd qu = -l_.hasHi.cwiseProduct(su_.cwiseProduct(it_.zu));
    const Direction affine = direction(ql, qu);
    const double alpha = max_step(affine);
    double sigma = 0.0;
    if (mu_ > 0.0) {
      const double muAffine =
          ((sl_ + alpha * affine.dv).dot(it_.zl + alpha * affine.dzl) +
           (su_ - alpha * affine.dv).dot(it_.zu + alpha * affine.dzu)) /
          l_.pairs;
      sigma = std::pow(std::clamp(muAffine / mu_, 0.0, 1.0), 3.0);
    }
    // Corrector: centring σμ and the predictor's second-order term.
    const VectorXd centre = VectorXd::Constant(sl_.size(), sigma * mu_);
    const Direction step = direction(
        ql + l_.hasLo.cwiseProduct(centre - affine.dv.cwiseProduct(affine.dzl)),
        qu +
            l_.hasHi.cwiseProduct(centre + affine.dv.cwiseProduct(affine.dzu)));
    if (unbounded_ray(step)) {
      return finish(Status::unbounded,
                    "the objective decreases without bound along a "
                    "direction the rows and bounds allow",
                    iteration);
    }
    const double length = std::min(1.0, kStepToBoundary * max_step(step));
    it_.v += length * step.dv;
    it_.y += length * step.dy;
    it_.zl += length * step.dzl;
    it_.zu += length * step.dzu;
  }
}

}  // namespace

InteriorPoint interior_point(
    const ReducedProgram& program, const DenseQpSettings& settings,
    const std::function<bool(const InteriorPoint&)>& accept) {
  return PredictorCorrector(program, settings, accept).run();
}

}  // namespace kelvra::qp::detail
