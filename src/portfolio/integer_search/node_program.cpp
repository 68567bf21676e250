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

}  // namespace

NodeProgram::NodeProgram(const PortfolioProblem& problem,
                         qp::QuadraticProgram base, bool homogenised)
    : n_(problem.size()),
      homogenised_(homogenised),
      maxAssets_(problem.hasMaxAssets()
                     ? problem.maxAssets()
                     : static_cast<int>(std::min<Eigen::Index>(
                           problem.size(), std::numeric_limits<int>::max()))),
      minPosition_(problem.minPosition()),
      base_(std::move(base)) {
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
  if (problem.hasMaxAssets() || (minPosition_ > 0 && !homogenised_)) {
    const Eigen::MatrixXd weightsBlock = base_.Q.topLeftCorner(n_, n_);
    // δ a little inside the least eigenvalue, so that Q − δI stays
    // positive definite for the active-set path.
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(
        weightsBlock, Eigen::EigenvaluesOnly);
    if (eigen.info() == Eigen::Success)
      uniform_ = Eigen::VectorXd::Constant(
          n_, std::max(0.0, 0.999 * eigen.eigenvalues()[0]));
    widest_ = separable_diagonal(weightsBlock);
  }
  if (uniform_.size() == 0) uniform_ = Eigen::VectorXd::Zero(n_);
  if (widest_.size() == 0) widest_ = Eigen::VectorXd::Zero(n_);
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
  if (exact_ || !byCount)
    program_.Q.topLeftCorner(n_, n_) = base_.Q.topLeftCorner(n_, n_);
  if (exact_) return;
  if (byCount) {
    const double free =
        std::min<double>(static_cast<double>(open.size()), maxAssets_ - held);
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
  separable_ = (1 - share) * uniform_ + share * widest_;
  roots_ = separable_.cwiseSqrt();
  strengthened_ = (separable_.array() > 0).any();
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
