#include "qp/factor_interior.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "linalg/tall_products.hpp"
#include "qp/factor_newton.hpp"
#include "text/number_text.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// As in the dense engine's iterations (interior.cpp).
constexpr double kStepToBoundary = 0.999;
// Far from the optimum (a relative gap of 0.1 or more), this fraction.
constexpr double kFarStepToBoundary = 0.9;
// The iterations stop when the scaled residuals meet the tolerances; the
// answer is measured on the caller's program afterwards either way. Lower
// than that, the Woodbury solve loses the accuracy the step needs.
constexpr double kStoppingFraction = 1.0;
// An iterate this close to the tolerances, when the next Newton system
// cannot be solved to working precision, is handed on to be measured.
constexpr double kNearlyThere = 1e3;
constexpr double kCertificateTolerance = 1e-6;
// The start's multipliers put every complementarity product at μ₀ = this
// fraction of the gradient's size times the bounds' mean slack: a bound
// at the mean slack starts with a multiplier of 1% of the gradient. With
// unit multipliers the rows' products (slacks near 1) began 10⁴–10⁵ times
// the bounds' (slacks of 10⁻⁵–10⁻³ on weights of 10⁻⁵) and the turnover
// row took some 30 short steps to come back near the others at 10⁵ assets
// (62 iterations; 27 balanced). 3% or 0.3% measured 60 and 37 there.
constexpr double kStartProduct = 0.01;

double max_norm(const VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff();
}

VectorXd finite_mask(const VectorXd& bounds) {
  return bounds.unaryExpr([](double b) { return std::isinf(b) ? 0.0 : 1.0; });
}

VectorXd finite_part(const VectorXd& bounds) {
  return bounds.unaryExpr([](double b) { return std::isinf(b) ? 0.0 : b; });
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

double step_to_boundary(const VectorXd& s, const VectorXd& ds,
                        const VectorXd& mask) {
  double alpha = 1.0;
  for (Index i = 0; i < s.size(); ++i)
    if (mask[i] != 0.0 && ds[i] < 0.0) alpha = std::min(alpha, -s[i] / ds[i]);
  return alpha;
}

double step_to_boundary(const VectorXd& s, const VectorXd& ds) {
  double alpha = 1.0;
  for (Index i = 0; i < s.size(); ++i)
    if (ds[i] < 0.0) alpha = std::min(alpha, -s[i] / ds[i]);
  return alpha;
}

struct Iterate {
  VectorXd v, y, s, lambda, zl, zu;
};

struct Direction {
  VectorXd dv, dy, ds, dlambda, dzl, dzu;
};

class FactorPredictorCorrector {
 public:
  FactorPredictorCorrector(const LiftedProgram& p, const FactorQpSettings& s)
      : p_(p),
        s_(s),
        N_(p.c.size()),
        inequalities_(p.G.rows() + 2 * p.pairs),
        hasLo_(finite_mask(p.lower)),
        hasHi_(finite_mask(p.upper)),
        finiteLo_(finite_part(p.lower)),
        finiteHi_(finite_part(p.upper)) {
    pairs_ = hasLo_.sum() + hasHi_.sum() + static_cast<double>(inequalities_);
    sideSize_ = std::max(max_norm(p.e), max_norm(p.g));
    if (p.pairs > 0) sideSize_ = std::max(sideSize_, max_norm(p.centre));
    // V = (Ū, Gᵀ): the low-rank Hessian, then the dense inequality sides,
    // kept as its rows over x and the row every t shares (G's t-part is the
    // same for each t: −1 in Σt ≤ τ, 0 elsewhere).
    const Index k = p.U.cols();
    V_.resize(p.n, k + p.G.rows());
    V_.leftCols(k) = p.U;
    V_.rightCols(p.G.rows()) = p.G.leftCols(p.n).transpose();
    liftedRow_ = VectorXd::Zero(V_.cols());
    if (p.pairs > 0) liftedRow_.tail(p.G.rows()) = p.G.col(p.n);
    targets_.resize(inequalities_);
    targets_ << p.g, -p.centre, p.centre;
  }

  FactorInteriorPoint run();

 private:
  VectorXd hessian_times(const VectorXd& v) const;
  VectorXd g_times(const VectorXd& v) const;
  VectorXd g_transpose_times(const VectorXd& lambda) const;
  void measure();
  void balance_start();
  double relative_gap() const;
  bool converged() const;
  bool infeasibility_certificate() const;
  bool unbounded_ray(const Direction& d) const;
  bool factor();
  bool nearly_there() const;
  std::string stall_text(int iteration) const;
  Direction direction(const VectorXd& ql, const VectorXd& qu,
                      const VectorXd& qs) const;
  double max_step(const Direction& d) const;
  FactorInteriorPoint finish(Status status, std::string message,
                             int iterations) const;

  const LiftedProgram& p_;
  const FactorQpSettings& s_;
  const Index N_;
  const Index inequalities_;
  const VectorXd hasLo_, hasHi_, finiteLo_, finiteHi_;
  double pairs_ = 0.0;
  double sideSize_ = 0.0;
  MatrixXd V_;          // V's rows over x
  VectorXd liftedRow_;  // V's row over each t
  VectorXd targets_;    // g, −x⁰, x⁰
  Iterate it_;
  // The last iterate that was nearly there: when a later Newton system or
  // step fails (μ near 10⁻¹⁶, the step's rounding larger than what is left
  // to gain), it is handed on to be cleaned up and measured rather than a
  // failure reported.
  std::optional<Iterate> nearly_;
  VectorXd sl_, su_, hv_, rd_, rE_, rG_;
  double mu_ = 0.0;
  BlockDiagonal M_;
  VectorXd weights_;
  FactorNewtonSystem newton_;
  bool newton_ok_ = false;
};

VectorXd FactorPredictorCorrector::hessian_times(const VectorXd& v) const {
  VectorXd out = VectorXd::Zero(N_);
  const auto x = v.head(p_.n);
  out.head(p_.n) = p_.d.cwiseProduct(x);
  if (p_.U.cols() > 0)
    out.head(p_.n) +=
        linalg::tall_times(p_.U, linalg::tall_transpose_times(p_.U, x));
  return out;
}

// (G·v, t − x, t + x).
VectorXd FactorPredictorCorrector::g_times(const VectorXd& v) const {
  VectorXd out(inequalities_);
  const Index m = p_.G.rows(), k = p_.pairs;
  out.head(m) = p_.G * v;
  out.segment(m, k) = v.tail(k) - v.head(k);
  out.tail(k) = v.tail(k) + v.head(k);
  return out;
}

VectorXd FactorPredictorCorrector::g_transpose_times(
    const VectorXd& lambda) const {
  const Index m = p_.G.rows(), k = p_.pairs;
  VectorXd out = p_.G.transpose() * lambda.head(m);
  const auto first = lambda.segment(m, k);
  const auto second = lambda.tail(k);
  out.head(k) += second - first;
  out.tail(k) += first + second;
  return out;
}

void FactorPredictorCorrector::measure() {
  sl_ = hasLo_.cwiseProduct(it_.v - finiteLo_) + (VectorXd::Ones(N_) - hasLo_);
  su_ = hasHi_.cwiseProduct(finiteHi_ - it_.v) + (VectorXd::Ones(N_) - hasHi_);
  hv_ = hessian_times(it_.v);
  rd_ = hv_ + p_.c - p_.E.transpose() * it_.y - g_transpose_times(it_.lambda) -
        it_.zl + it_.zu;
  rE_ = p_.E * it_.v - p_.e;
  rG_ = g_times(it_.v) - it_.s - targets_;
  const double complementarity =
      sl_.dot(it_.zl) + su_.dot(it_.zu) + it_.s.dot(it_.lambda);
  mu_ = pairs_ > 0 ? complementarity / pairs_ : 0.0;
}

void FactorPredictorCorrector::balance_start() {
  measure();
  double slack = 0.0, bounds = 0.0;
  for (Index i = 0; i < N_; ++i) {
    slack += hasLo_[i] * sl_[i] + hasHi_[i] * su_[i];
    bounds += hasLo_[i] + hasHi_[i];
  }
  if (bounds == 0.0) return;
  const double gradientSize = std::max(max_norm(hv_), max_norm(p_.c));
  const double mu = kStartProduct * gradientSize * slack / bounds;
  if (!(mu > 0.0) || !std::isfinite(mu)) return;
  it_.zl = hasLo_.cwiseProduct(sl_.cwiseInverse()) * mu;
  it_.zu = hasHi_.cwiseProduct(su_.cwiseInverse()) * mu;
  it_.lambda = it_.s.cwiseInverse() * mu;
}

double FactorPredictorCorrector::relative_gap() const {
  const double objective = 0.5 * it_.v.dot(hv_) + p_.c.dot(it_.v);
  return mu_ * pairs_ / (1.0 + std::abs(objective));
}

bool FactorPredictorCorrector::converged() const {
  const double gradientSize = std::max(max_norm(hv_), max_norm(p_.c));
  const double primal = std::max(max_norm(rE_), max_norm(rG_));
  return primal <= s_.primalTolerance * (1.0 + sideSize_) &&
         max_norm(rd_) <=
             kStoppingFraction * s_.dualTolerance * (1.0 + gradientSize) &&
         relative_gap() <= kStoppingFraction * s_.gapTolerance;
}

// Farkas: for every v with E·v = e, G·v ≥ g (λ ≥ 0) and the bounds,
// (Eᵀy + Gᵀλ + zl − zu)ᵀv ≥ eᵀy + gᵀλ + loᵀzl − hiᵀzu; a positive right
// side with a vanishing left one proves that no such v exists.
bool FactorPredictorCorrector::infeasibility_certificate() const {
  const double value = p_.e.dot(it_.y) + targets_.dot(it_.lambda) +
                       finiteLo_.dot(it_.zl) - finiteHi_.dot(it_.zu);
  if (!(value > 0.0)) return false;
  const VectorXd ray = p_.E.transpose() * it_.y +
                       g_transpose_times(it_.lambda) + it_.zl - it_.zu;
  return max_norm(ray) <= kCertificateTolerance * value;
}

bool FactorPredictorCorrector::unbounded_ray(const Direction& d) const {
  const double descent = -p_.c.dot(d.dv);
  if (!(descent > 0.0)) return false;
  const double limit = kCertificateTolerance * descent;
  for (Index i = 0; i < N_; ++i) {
    if (hasLo_[i] != 0.0 && -d.dv[i] > limit) return false;
    if (hasHi_[i] != 0.0 && d.dv[i] > limit) return false;
  }
  const VectorXd rows = g_times(d.dv);
  if (rows.size() > 0 && -rows.minCoeff() > limit) return false;
  return max_norm(p_.E * d.dv) <= limit &&
         max_norm(hessian_times(d.dv)) <= limit;
}

bool FactorPredictorCorrector::factor() {
  const VectorXd scaling = hasLo_.cwiseProduct(it_.zl).cwiseQuotient(sl_) +
                           hasHi_.cwiseProduct(it_.zu).cwiseQuotient(su_);
  const VectorXd w = it_.lambda.cwiseQuotient(it_.s);
  const Index m = p_.G.rows(), k = p_.pairs;
  M_.diagonal = scaling;
  M_.diagonal.head(p_.n) += p_.d;
  M_.offDiagonal.resize(k);
  if (k > 0) {
    const auto first = w.segment(m, k);
    const auto second = w.tail(k);
    // det = (a + W)(b + W) − (w₂ − w₁)² = ab + W(a + b) + 4w₁w₂ for the
    // blocks [a + W, w₂ − w₁; w₂ − w₁, b + W], W = w₁ + w₂: no cancellation.
    const VectorXd a = M_.diagonal.head(k), b = M_.diagonal.tail(k);
    const VectorXd total = first + second;
    M_.determinant = a.cwiseProduct(b) + total.cwiseProduct(a + b) +
                     4.0 * first.cwiseProduct(second);
    M_.diagonal.head(k) += total;
    M_.diagonal.tail(k) += total;
    M_.offDiagonal = second - first;
  }
  weights_.resize(V_.cols());
  weights_.head(p_.U.cols()).setOnes();
  weights_.tail(m) = w.head(m);
  newton_ok_ = newton_.factor(M_, V_, liftedRow_, weights_, p_.E);
  return newton_ok_;
}

bool FactorPredictorCorrector::nearly_there() const {
  const double gradientSize = std::max(max_norm(hv_), max_norm(p_.c));
  return std::max(max_norm(rE_), max_norm(rG_)) <=
             kNearlyThere * s_.primalTolerance * (1.0 + sideSize_) &&
         max_norm(rd_) <=
             kNearlyThere * s_.dualTolerance * (1.0 + gradientSize) &&
         relative_gap() <= kNearlyThere * s_.gapTolerance;
}

// Where the iterations stood when the Newton system failed. F's negative
// eigenvalues are refused before the solve and its rounding-level ones
// dropped (lift), so the cause is the scaling: slacks and multipliers
// spread over many orders of magnitude, most often with μ near rounding
// where what is left to gain is below the step's own error.
std::string FactorPredictorCorrector::stall_text(int iteration) const {
  const double gradientSize = std::max(max_norm(hv_), max_norm(p_.c));
  const double primal = std::max(max_norm(rE_), max_norm(rG_)) /
                        (s_.primalTolerance * (1.0 + sideSize_));
  const double dual = max_norm(rd_) / (s_.dualTolerance * (1.0 + gradientSize));
  const double gap = relative_gap() / s_.gapTolerance;
  const double objective = 0.5 * it_.v.dot(hv_) + p_.c.dot(it_.v);
  const bool atRounding =
      mu_ * pairs_ <= 1e3 * std::numeric_limits<double>::epsilon() *
                          (1.0 + std::abs(objective));
  return std::string(atRounding ? "rounding near the optimum"
                                : "the barrier's scaling too uneven") +
         " after " + std::to_string(iteration) + " iterations (mu " +
         text::number_text(mu_, 2) + "; the residuals at " +
         text::number_text(primal, 2) + ", " + text::number_text(dual, 2) +
         " and " + text::number_text(gap, 2) +
         " times the primal, dual and gap tolerances)";
}

// The Newton step for complementarity targets given as ql = target − sl∘zl
// (qu, qs likewise for the upper bounds and the slacks), with the bound
// multipliers, the slacks and their multipliers eliminated:
//   (H + D + GᵀWG)·dv − Eᵀdy = −rd + ql/sl − qu/su + Gᵀ((qs − λ∘rG)/s).
Direction FactorPredictorCorrector::direction(const VectorXd& ql,
                                              const VectorXd& qu,
                                              const VectorXd& qs) const {
  const VectorXd rhs =
      -rd_ + ql.cwiseQuotient(sl_) - qu.cwiseQuotient(su_) +
      g_transpose_times(
          (qs - it_.lambda.cwiseProduct(rG_)).cwiseQuotient(it_.s));
  Direction d;
  newton_.solve(rhs, -rE_, d.dv, d.dy);
  d.ds = g_times(d.dv) + rG_;
  d.dlambda = (qs - it_.lambda.cwiseProduct(d.ds)).cwiseQuotient(it_.s);
  d.dzl =
      hasLo_.cwiseProduct(ql - it_.zl.cwiseProduct(d.dv)).cwiseQuotient(sl_);
  d.dzu =
      hasHi_.cwiseProduct(qu + it_.zu.cwiseProduct(d.dv)).cwiseQuotient(su_);
  return d;
}

double FactorPredictorCorrector::max_step(const Direction& d) const {
  return std::min({step_to_boundary(sl_, d.dv, hasLo_),
                   step_to_boundary(su_, -d.dv, hasHi_),
                   step_to_boundary(it_.zl, d.dzl, hasLo_),
                   step_to_boundary(it_.zu, d.dzu, hasHi_),
                   step_to_boundary(it_.s, d.ds),
                   step_to_boundary(it_.lambda, d.dlambda)});
}

FactorInteriorPoint FactorPredictorCorrector::finish(Status status,
                                                     std::string message,
                                                     int iterations) const {
  FactorInteriorPoint out;
  out.status = status;
  out.v = it_.v;
  out.y = it_.y;
  out.lambda = it_.lambda;
  out.zLower = it_.zl;
  out.zUpper = it_.zu;
  out.iterations = iterations;
  out.message = std::move(message);
  return out;
}

FactorInteriorPoint FactorPredictorCorrector::run() {
  it_.v.resize(N_);
  for (Index i = 0; i < N_; ++i)
    it_.v[i] = inside(0.0, p_.lower[i], p_.upper[i]);
  // t starts above |x − x⁰| by the size of x, and the slacks of its rows
  // at least that far inside: a margin of 1 on weights of 10⁻⁵ took four
  // times the iterations at 10⁵ assets.
  const double size = std::max(max_norm(it_.v.head(p_.n)), 1e-8);
  for (Index i = 0; i < p_.pairs; ++i)
    it_.v[p_.n + i] = std::abs(it_.v[i] - p_.centre[i]) + size;
  it_.s = (g_times(it_.v) - targets_).cwiseMax(1.0);
  it_.s.tail(2 * p_.pairs) =
      (g_times(it_.v) - targets_).tail(2 * p_.pairs).cwiseMax(size);
  it_.lambda = VectorXd::Ones(inequalities_);
  it_.y = VectorXd::Zero(p_.E.rows());
  it_.zl = hasLo_;
  it_.zu = hasHi_;
  balance_start();
  for (int iteration = 0;; ++iteration) {
    measure();
    if (converged()) return finish(Status::optimal, "", iteration);
    if (infeasibility_certificate())
      return finish(Status::infeasible,
                    "the rows and bounds contradict each other (a Farkas "
                    "certificate of infeasibility)",
                    iteration);
    if (iteration == s_.maxIterations)
      return finish(
          Status::iteration_limit,
          "stopped after " + std::to_string(iteration) + " iterations",
          iteration);
    if (nearly_there()) nearly_ = it_;
    if (!factor() && nearly_) {
      it_ = *nearly_;
      return finish(Status::optimal, "", iteration);
    }
    if (!newton_ok_)
      return finish(Status::numerical_failure,
                    "the Newton system could not be factored to working "
                    "precision: " +
                        stall_text(iteration),
                    iteration);
    const VectorXd ql = -hasLo_.cwiseProduct(sl_.cwiseProduct(it_.zl));
    const VectorXd qu = -hasHi_.cwiseProduct(su_.cwiseProduct(it_.zu));
    const VectorXd qs = -it_.s.cwiseProduct(it_.lambda);
    const Direction affine = direction(ql, qu, qs);
    const double alpha = max_step(affine);
    double sigma = 0.0;
    if (mu_ > 0.0) {
      const double muAffine =
          ((sl_ + alpha * affine.dv).dot(it_.zl + alpha * affine.dzl) +
           (su_ - alpha * affine.dv).dot(it_.zu + alpha * affine.dzu) +
           (it_.s + alpha * affine.ds)
               .dot(it_.lambda + alpha * affine.dlambda)) /
          pairs_;
      sigma = std::pow(std::clamp(muAffine / mu_, 0.0, 1.0), 3.0);
    }
    const double target = sigma * mu_;
    const Direction step =
        direction(ql + hasLo_.cwiseProduct(VectorXd::Constant(N_, target) -
                                           affine.dv.cwiseProduct(affine.dzl)),
                  qu + hasHi_.cwiseProduct(VectorXd::Constant(N_, target) +
                                           affine.dv.cwiseProduct(affine.dzu)),
                  qs + VectorXd::Constant(inequalities_, target) -
                      affine.ds.cwiseProduct(affine.dlambda));
    if (unbounded_ray(step))
      return finish(Status::unbounded,
                    "the objective decreases without bound along a "
                    "direction the rows and bounds allow",
                    iteration);
    // The primal and the dual steps go as far as each may on its own: one
    // length for both took several times the iterations at 10⁵ assets,
    // the primal side held back by slacks near their bounds.
    // Far from the optimum a step stops well short of the boundary, so that
    // the next is not blocked by the few slacks it brought to it.
    const double fraction =
        std::clamp(1.0 - relative_gap(), kFarStepToBoundary, kStepToBoundary);
    const double primal = std::min(
        1.0, fraction * std::min({step_to_boundary(sl_, step.dv, hasLo_),
                                  step_to_boundary(su_, -step.dv, hasHi_),
                                  step_to_boundary(it_.s, step.ds)}));
    const double dual = std::min(
        1.0, fraction * std::min({step_to_boundary(it_.zl, step.dzl, hasLo_),
                                  step_to_boundary(it_.zu, step.dzu, hasHi_),
                                  step_to_boundary(it_.lambda, step.dlambda)}));
    if (!step.dv.allFinite() || !step.dlambda.allFinite() ||
        !std::isfinite(primal) || !std::isfinite(dual)) {
      if (nearly_) {
        it_ = *nearly_;
        return finish(Status::optimal, "", iteration);
      }
      return finish(Status::numerical_failure,
                    "the Newton step is not finite: " + stall_text(iteration),
                    iteration);
    }
    it_.v += primal * step.dv;
    it_.s += primal * step.ds;
    it_.y += dual * step.dy;
    it_.lambda += dual * step.dlambda;
    it_.zl += dual * step.dzl;
    it_.zu += dual * step.dzu;
  }
}

}  // namespace

LiftedProgram lift(const FactorQuadraticProgram& program) {
  LiftedProgram p;
  p.n = program.variableCount();
  p.pairs = program.hasL1Limit() ? p.n : 0;
  const Index N = p.n + p.pairs;
  p.d = program.d;
  if (program.F.size() > 0) {
    const Eigen::SelfAdjointEigenSolver<MatrixXd> eigen(program.F);
    const VectorXd& values = eigen.eigenvalues();
    const double largest = std::max(values.cwiseAbs().maxCoeff(), 0.0);
    std::vector<Index> kept;
    for (Index j = 0; j < values.size(); ++j)
      if (values[j] > std::numeric_limits<double>::epsilon() *
                          static_cast<double>(values.size()) * largest)
        kept.push_back(j);
    MatrixXd L(program.F.rows(), static_cast<Index>(kept.size()));
    for (std::size_t j = 0; j < kept.size(); ++j)
      L.col(static_cast<Index>(j)) =
          eigen.eigenvectors().col(kept[j]) * std::sqrt(values[kept[j]]);
    p.U = program.B * L;
  } else {
    p.U.resize(p.n, 0);
  }
  p.c = VectorXd::Zero(N);
  p.c.head(p.n) = program.c;
  p.lower = VectorXd::Zero(N);
  p.upper = VectorXd::Constant(N, std::numeric_limits<double>::infinity());
  p.lower.head(p.n) = program.lower;
  p.upper.head(p.n) = program.upper;

  std::vector<Index> equalities;
  for (Index r = 0; r < program.rowCount(); ++r) {
    const double lo = program.rowLower[r], hi = program.rowUpper[r];
    if (lo == hi) {
      equalities.push_back(r);
      continue;
    }
    if (std::isfinite(lo)) {
      p.sideRow.push_back(r);
      p.sideSign.push_back(1.0);
    }
    if (std::isfinite(hi)) {
      p.sideRow.push_back(r);
      p.sideSign.push_back(-1.0);
    }
  }
  if (p.pairs > 0 && std::isfinite(program.l1Limit)) {
    p.sideRow.push_back(-1);
    p.sideSign.push_back(-1.0);
  }
  p.E = MatrixXd::Zero(static_cast<Index>(equalities.size()), N);
  p.e.resize(p.E.rows());
  for (Index j = 0; j < p.E.rows(); ++j) {
    const Index r = equalities[static_cast<std::size_t>(j)];
    p.E.row(j).head(p.n) = program.A.row(r);
    p.e[j] = program.rowLower[r];
  }
  p.equalityRow = equalities;
  const auto sides = static_cast<Index>(p.sideRow.size());
  p.G = MatrixXd::Zero(sides, N);
  p.g.resize(sides);
  for (Index j = 0; j < sides; ++j) {
    const Index r = p.sideRow[static_cast<std::size_t>(j)];
    const double sign = p.sideSign[static_cast<std::size_t>(j)];
    if (r < 0) {
      p.G.row(j).tail(p.pairs).setConstant(-1.0);
      p.g[j] = -program.l1Limit;
      continue;
    }
    p.G.row(j).head(p.n) = sign * program.A.row(r);
    p.g[j] = sign > 0 ? program.rowLower[r] : -program.rowUpper[r];
  }
  p.centre = program.hasL1Limit() ? program.l1Centre : VectorXd();
  return p;
}

FactorInteriorPoint factor_interior_point(const LiftedProgram& program,
                                          const FactorQpSettings& settings) {
  return FactorPredictorCorrector(program, settings).run();
}

}  // namespace kelvra::qp::detail
