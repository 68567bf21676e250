#include "portfolio/integer_search/node_program.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "portfolio/integer_search/separable_diagonal.hpp"
#include "portfolio/problem/formulation.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

AssetOptions options_of(double lower, double upper, double minPosition) {
  const bool canBeZero = lower <= 0 && 0 <= upper;
  if (minPosition == 0) return {canBeZero, lower < 0 || upper > 0, false};
  return {canBeZero, upper > 0 && std::max(lower, minPosition) <= upper,
          lower < 0 && lower <= std::min(upper, -minPosition)};
}

// Appends `count` rows of zeros, free on both sides; returns the first.
Eigen::Index append_free_rows(qp::QuadraticProgram& program,
                              Eigen::Index count) {
  const Eigen::Index first = program.rowCount();
  program.A.conservativeResize(first + count, program.variableCount());
  program.A.bottomRows(count).setZero();
  program.rowLower.conservativeResize(first + count);
  program.rowUpper.conservativeResize(first + count);
  program.rowLower.tail(count).setConstant(-kInfinity);
  program.rowUpper.tail(count).setConstant(kInfinity);
  return first;
}

// The diagonals the strengthening mixes for the weights block Q (zeros
// when `strengthens` is false): δ a little inside Q's least eigenvalue, so
// that Q − δI stays positive definite for the active-set path, and D̂.
// Returns the least eigenvalue (−infinity when it failed).
double diagonals_of(const Eigen::MatrixXd& Q, bool strengthens,
                    Eigen::VectorXd& uniform, Eigen::VectorXd& widest) {
  const Eigen::Index n = Q.rows();
  uniform = widest = Eigen::VectorXd::Zero(n);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(
      Q, Eigen::EigenvaluesOnly);
  const double least = eigen.info() == Eigen::Success && n > 0
                           ? eigen.eigenvalues()[0]
                           : -kInfinity;
  if (!strengthens) return least;
  if (std::isfinite(least)) uniform.setConstant(std::max(0.0, 0.999 * least));
  widest = separable_diagonal(Q);
  return least;
}

}  // namespace

NodeProgram::NodeProgram(const PortfolioProblem& problem,
                         qp::QuadraticProgram base, bool homogenised,
                         std::optional<QuadraticConstraint> cap)
    : n_(problem.size()),
      homogenised_(homogenised),
      maxAssets_(problem.hasMaxAssets()
                     ? problem.maxAssets()
                     : static_cast<int>(std::min<Eigen::Index>(
                           problem.size(), std::numeric_limits<int>::max()))),
      minPosition_(problem.minPosition()),
      base_(std::move(base)),
      cap_(std::move(cap)) {
  const Limits limits = effective_limits(problem);
  weightLower_ = limits.lower;
  weightUpper_ = limits.upper;
  countWeights_ = Eigen::VectorXd::Zero(n_);
  for (Eigen::Index i = 0; i < n_; ++i) {
    const double l = weightLower_[i], u = weightUpper_[i];
    options_.push_back(options_of(l, u, minPosition_));
    // zᵢ ≥ xᵢ/uᵢ holds for a long-only weight; a short-capable one would
    // need |xᵢ| split in two, and is left out of the row (a weaker bound).
    if (l >= 0 && std::isfinite(u) && u > 0) countWeights_[i] = 1 / u;
  }
  if (problem.hasMaxAssets()) countRow_ = append_free_rows(base_, 1);
  if (homogenised_ && minPosition_ > 0) {
    positionRows_ = append_free_rows(base_, n_);
    for (Eigen::Index i = 0; i < n_; ++i) base_.A(positionRows_ + i, i) = 1;
  }
  // Without K the bound PΣxᵢ needs a long-only weight, and in the
  // homogenised program it would be PκΣyᵢ, not linear: no strengthening
  // there.
  const bool strengthens =
      problem.hasMaxAssets() || (minPosition_ > 0 && !homogenised_);
  uniform_ = widest_ = Eigen::VectorXd::Zero(n_);
  if (strengthens || cap_)
    ownDefinite_ = diagonals_of(base_.Q.topLeftCorner(n_, n_), strengthens,
                                uniform_, widest_) > 0;
  if (cap_) {
    ownQ_ = base_.Q;
    ownC_ = base_.c;
    capCentreProduct_ = cap_->center.size() > 0
                            ? Eigen::VectorXd(cap_->P * cap_->center)
                            : Eigen::VectorXd::Zero(cap_->P.rows());
    if (cap_->center.size() > 0)
      capCentreMeasure_ = cap_->center.dot(capCentreProduct_);
    diagonals_of(cap_->P.topLeftCorner(n_, n_), strengthens, capUniform_,
                 capWidest_);
    const double own = ownQ_.topLeftCorner(n_, n_).trace();
    const double capTrace = cap_->P.topLeftCorner(n_, n_).trace();
    const double linear = ownC_.head(n_).cwiseAbs().maxCoeff();
    if (own > 0 && capTrace > 0)
      capScale_ = own / capTrace;
    else if (linear > 0 && cap_->limit > 0)
      capScale_ = linear / cap_->limit;
  }
  strengthenBy(0);
  program_ = base_;
}

void NodeProgram::strengthen(const std::vector<Choice>& choices, int held,
                             bool full) {
  program_.c.head(n_) = base_.c.head(n_);
  std::vector<Eigen::Index> open;
  for (Eigen::Index i = 0; i < n_; ++i)
    if (choices[static_cast<std::size_t>(i)] == Choice::open && !full)
      open.push_back(i);
  exact_ = !strengthened_ || open.empty();
  const bool byCount = countRow_ >= 0;
  lastMode_ = exact_    ? Strengthening::none
              : byCount ? Strengthening::by_count
                        : Strengthening::by_position;
  lastOpen_ = open;
  if (exact_ || !byCount)
    program_.Q.topLeftCorner(n_, n_) = base_.Q.topLeftCorner(n_, n_);
  if (exact_) return;
  if (byCount) {
    const double free =
        std::min<double>(static_cast<double>(open.size()), maxAssets_ - held);
    lastFree_ = free;
    // √D on the open assets, 0 elsewhere: the rank-one term written with
    // the copy of Q in one pass over it.
    Eigen::VectorXd r = Eigen::VectorXd::Zero(n_);
    for (Eigen::Index i : open) r[i] = roots_[i];
    const Eigen::VectorXd column = r / free;
    for (Eigen::Index j = 0; j < n_; ++j)
      program_.Q.col(j).head(n_) = base_.Q.col(j).head(n_) + column[j] * r;
    for (Eigen::Index j : open) program_.Q(j, j) -= separable_[j];
    return;
  }
  // ½dᵢxᵢ² ≥ ½dᵢPxᵢ for a long-only weight that is 0 or at least P.
  bool any = false;
  for (Eigen::Index i : open) {
    if (weightLower_[i] < 0 || separable_[i] == 0) continue;
    program_.Q(i, i) -= separable_[i];
    program_.c[i] += 0.5 * separable_[i] * minPosition_;
    any = true;
  }
  exact_ = !any;
}

void NodeProgram::strengthenBy(double share) {
  share_ = share;
  mixDiagonal();
}

void NodeProgram::mixDiagonal() {
  separable_ = (1 - share_) * uniform_ + share_ * widest_;
  if (cap_ && eta_ > 0)
    separable_ += eta_ * ((1 - share_) * capUniform_ + share_ * capWidest_);
  roots_ = separable_.cwiseSqrt();
  strengthened_ = (separable_.array() > 0).any();
}

void NodeProgram::penalise(double eta) {
  if (!cap_ || eta == eta_) return;
  eta_ = eta;
  base_.Q = ownQ_;
  base_.c = ownC_;
  if (eta > 0) {
    base_.Q += eta * cap_->P;
    base_.c -= eta * capCentreProduct_;
  }
  // The rows strengthen() leaves alone still hold the last relaxation's Q.
  program_.Q = base_.Q;
  program_.c = base_.c;
  mixDiagonal();
}

// (x − c)ᵀP(x − c) and twice the strengthening's derivative in η, whose
// diagonal is D + ηD_P: −½Σ d_Pᵢxᵢ² + (Σ√dᵢxᵢ)(Σ d_Pᵢxᵢ/(2√dᵢ))/k by the
// count, −½Σ d_Pᵢxᵢ² + ½PΣ d_Pᵢxᵢ by the position.
double NodeProgram::capMeasure(const Eigen::VectorXd& solution) const {
  const Eigen::VectorXd d = cap_->offset(solution);
  double measure = d.dot(cap_->P * d);
  if (lastMode_ == Strengthening::none) return measure;
  const Eigen::VectorXd capSeparable =
      (1 - share_) * capUniform_ + share_ * capWidest_;
  double squares = 0, roots = 0, slopes = 0, linear = 0;
  for (Eigen::Index i : lastOpen_) {
    const double x = solution[i], dP = capSeparable[i];
    if (lastMode_ == Strengthening::by_position &&
        (weightLower_[i] < 0 || separable_[i] == 0))
      continue;
    squares += dP * x * x;
    linear += dP * x;
    roots += roots_[i] * x;
    if (roots_[i] > 0) slopes += dP * x / (2 * roots_[i]);
  }
  measure -= squares;
  measure += lastMode_ == Strengthening::by_count
                 ? 2 * roots * slopes / lastFree_
                 : minPosition_ * linear;
  return measure;
}

const qp::QuadraticProgram& NodeProgram::capRelaxation(
    const std::vector<Choice>& choices) {
  const double eta = eta_;
  base_.Q = cap_->P;
  base_.c = -capCentreProduct_;
  // strengthen() writes the weights' part only: the variables beyond them
  // (a lifted program's exposures) take the cap's Q and c here.
  program_.Q = base_.Q;
  program_.c = base_.c;
  separable_ = (1 - share_) * capUniform_ + share_ * capWidest_;
  roots_ = separable_.cwiseSqrt();
  strengthened_ = (separable_.array() > 0).any();
  proof_ = relaxation(choices);
  eta_ = -1;  // penalise(eta) rebuilds the penalised program
  penalise(eta);
  return proof_;
}

double NodeProgram::penaltyConstant() const {
  return cap_ ? 0.5 * eta_ * (capCentreMeasure_ - cap_->limit) : 0.0;
}

double NodeProgram::ownValue(const Eigen::VectorXd& solution) const {
  const Eigen::MatrixXd& Q = cap_ ? ownQ_ : base_.Q;
  const Eigen::VectorXd& c = cap_ ? ownC_ : base_.c;
  return 0.5 * solution.dot(Q * solution) + c.dot(solution);
}

double NodeProgram::ownScale(const Eigen::VectorXd& solution) const {
  const Eigen::MatrixXd& Q = cap_ ? ownQ_ : base_.Q;
  const Eigen::VectorXd& c = cap_ ? ownC_ : base_.c;
  return std::abs(0.5 * solution.dot(Q * solution)) + std::abs(c.dot(solution));
}

qp::QuadraticProgram NodeProgram::ownProgram() const {
  qp::QuadraticProgram program = program_;
  if (cap_) {
    program.Q = ownQ_;
    program.c = ownC_;
  } else {
    program.Q = base_.Q;
    program.c = base_.c;
  }
  return program;
}

std::vector<Choice> NodeProgram::rootChoices() const {
  std::vector<Choice> choices;
  for (const AssetOptions& o : options_) {
    const bool held = o.canBeLong || o.canBeShort;
    if (!o.canBeZero && !held) return {};
    if (!held)
      choices.push_back(Choice::out);
    else if (!o.canBeZero && !o.canBeShort)
      choices.push_back(Choice::in_long);
    else if (!o.canBeZero && !o.canBeLong)
      choices.push_back(Choice::in_short);
    else
      choices.push_back(Choice::open);
  }
  return choices;
}

void NodeProgram::hold(Eigen::Index i, Choice choice) {
  if (choice == Choice::out) {
    program_.lower[i] = 0;
    program_.upper[i] = 0;
    return;
  }
  if (choice == Choice::open || minPosition_ == 0) return;
  const double sign = choice == Choice::in_long ? 1.0 : -1.0;
  if (!homogenised_) {
    if (sign > 0)
      program_.lower[i] = std::max(program_.lower[i], minPosition_);
    else
      program_.upper[i] = std::min(program_.upper[i], -minPosition_);
    return;
  }
  // yᵢ ≥ Pκ or yᵢ ≤ −Pκ: the position scales with κ as the bounds do.
  const Eigen::Index r = positionRows_ + i;
  program_.A(r, program_.variableCount() - 1) = -sign * minPosition_;
  program_.rowLower[r] = sign > 0 ? 0 : -kInfinity;
  program_.rowUpper[r] = sign > 0 ? kInfinity : 0;
}

const qp::QuadraticProgram& NodeProgram::relaxation(
    const std::vector<Choice>& choices) {
  program_.lower = base_.lower;
  program_.upper = base_.upper;
  program_.rowLower = base_.rowLower;
  program_.rowUpper = base_.rowUpper;
  int held = 0;
  Eigen::Index open = 0;
  for (Choice c : choices) {
    held += c == Choice::in_long || c == Choice::in_short;
    open += c == Choice::open;
  }
  // With K names held, the open ones can only be out.
  const bool full = held >= maxAssets_;
  for (Eigen::Index i = 0; i < n_; ++i) {
    const Choice c = choices[static_cast<std::size_t>(i)];
    hold(i, full && c == Choice::open ? Choice::out : c);
  }
  strengthen(choices, held, full);
  if (countRow_ < 0) return program_;
  if (full || held + open <= maxAssets_) return program_;  // the row is free
  program_.A.row(countRow_).setZero();
  for (Eigen::Index i = 0; i < n_; ++i)
    if (choices[static_cast<std::size_t>(i)] == Choice::open)
      program_.A(countRow_, i) = countWeights_[i];
  const double room = maxAssets_ - held;
  if (homogenised_) {
    program_.A(countRow_, program_.variableCount() - 1) = -room;
    program_.rowUpper[countRow_] = 0;
  } else {
    program_.rowUpper[countRow_] = room;
  }
  return program_;
}

Eigen::VectorXd NodeProgram::weights(const Eigen::VectorXd& solution) const {
  const Eigen::VectorXd x = solution.head(n_);
  return homogenised_ ? Eigen::VectorXd(x / solution[solution.size() - 1]) : x;
}

}  // namespace kelvra::portfolio::detail
