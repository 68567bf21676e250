#include "qp/active_set.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "qp/active_set_factor.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::VectorXd;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A constraint whose projected normal keeps less than this share of its
// length outside the active normals' span is taken as dependent on them.
constexpr double kDependence = 1e-10;
// A dependent constraint violated by no more than this (relative to its
// side) is taken as met to rounding rather than as a contradiction.
constexpr double kRounding = 1e-9;

// One side of a bound or a row as nᵀx ≥ b (= b for an equality), with
// n = sign·eᵢ or sign·Aᵢᵀ and b = sign·side.
struct Constraint {
  bool row = false;
  Index index = 0;
  double sign = 1.0;
  double side = 0.0;
  bool equality = false;
};

class DualMethod {
 public:
  DualMethod(const QuadraticProgram& p, double feasibility)
      : p_(p), feasibility_(feasibility) {}

  DualAnswer solve(const ActiveSet& warm, int maxIterations);

 private:
  bool read_constraints(std::string& why);
  std::vector<Index> factor_order(const ActiveSet& warm) const;
  double value(const Constraint& k, const VectorXd& x) const;
  double target(const Constraint& k) const { return k.sign * k.side; }
  VectorXd project(const Constraint& k) const;
  bool dependent(const VectorXd& d) const;
  bool append(std::size_t id);
  void drop(Index position);
  void solve_active();
  bool seed(const ActiveSet& warm, std::string& why);
  std::size_t most_violated() const;
  DualAnswer answer(Status status, std::string message) const;

  const QuadraticProgram& p_;
  double feasibility_;
  std::vector<Constraint> constraints_;
  std::vector<std::size_t> equalities_;
  ActiveSetFactor factor_;
  std::vector<std::size_t> active_;  // constraint ids in factor order
  std::vector<char> isActive_;
  std::vector<char> skipped_;  // dependent and met to rounding, until a change
  VectorXd u_;                 // the active constraints' multipliers
  VectorXd x_;
  int iterations_ = 0;
};

bool DualMethod::read_constraints(std::string& why) {
  const auto read = [&](bool row, Index i, double lo, double hi) {
    const std::string name =
        (row ? "row " : "bound ") + std::to_string(i) + " ";
    if (lo > hi || lo == kInfinity || hi == -kInfinity) {
      why = name + "has no point between its sides";
      return false;
    }
    if (lo == hi) {
      equalities_.push_back(constraints_.size());
      constraints_.push_back({row, i, 1.0, lo, true});
      return true;
    }
    if (lo > -kInfinity) constraints_.push_back({row, i, 1.0, lo, false});
    if (hi < kInfinity) constraints_.push_back({row, i, -1.0, hi, false});
    return true;
  };
  for (Index i = 0; i < p_.variableCount(); ++i) {
    if (!read(false, i, p_.lower[i], p_.upper[i])) return false;
  }
  for (Index i = 0; i < p_.rowCount(); ++i) {
    if (!read(true, i, p_.rowLower[i], p_.rowUpper[i])) return false;
  }
  return true;
}

double DualMethod::value(const Constraint& k, const VectorXd& x) const {
  return k.sign * (k.row ? p_.A.row(k.index).dot(x) : x[k.index]);
}

VectorXd DualMethod::project(const Constraint& k) const {
  if (!k.row) return factor_.project_bound(k.index, k.sign);
  return factor_.project(k.sign * p_.A.row(k.index).transpose());
}

bool DualMethod::dependent(const VectorXd& d) const {
  return factor_.free_norm(d) <= kDependence * d.norm();
}

bool DualMethod::append(std::size_t id) {
  VectorXd d = project(constraints_[id]);
  if (dependent(d)) return false;
  factor_.append(std::move(d));
  active_.push_back(id);
  isActive_[id] = 1;
  u_.conservativeResize(u_.size() + 1);
  u_[u_.size() - 1] = 0.0;
  return true;
}

void DualMethod::drop(Index position) {
  const auto at = static_cast<std::size_t>(position);
  isActive_[active_[at]] = 0;
  active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(at));
  const Index q = u_.size();
  u_.segment(position, q - position - 1) = u_.tail(q - position - 1).eval();
  u_.conservativeResize(q - 1);
  factor_.remove(position);
}

// x and u from the active set alone: the optimum with every active
// constraint held as an equality, then one step of refinement on its
// residuals, which the cancellation between the unconstrained minimum and
// the constrained one leaves.
void DualMethod::solve_active() {
  const Index q = factor_.active();
  VectorXd b(q);
  for (Index j = 0; j < q; ++j) {
    b[j] = target(constraints_[active_[static_cast<std::size_t>(j)]]);
  }
  factor_.solve_kkt(-p_.c, b, x_, u_);
  VectorXd stationarity = p_.Q * x_ + p_.c;
  VectorXd primal(q);
  for (Index j = 0; j < q; ++j) {
    const Constraint& k = constraints_[active_[static_cast<std::size_t>(j)]];
    primal[j] = b[j] - value(k, x_);
    if (k.row) {
      stationarity -= u_[j] * k.sign * p_.A.row(k.index).transpose();
    } else {
      stationarity[k.index] -= u_[j] * k.sign;
    }
  }
  VectorXd dx, du;
  factor_.solve_kkt(-stationarity, primal, dx, du);
  x_ += dx;
  u_ += du;
}

// The order of the factorisation: the warm set's bounds last, so that they
// enter without a reflection (ActiveSetFactor::reset).
std::vector<Index> DualMethod::factor_order(const ActiveSet& warm) const {
  const Index n = p_.variableCount();
  std::vector<char> late(static_cast<std::size_t>(n), 0);
  std::vector<Index> tail;
  for (const Constraint& k : constraints_) {
    if (k.row) continue;
    const auto i = static_cast<std::size_t>(k.index);
    const bool held = !warm.bounds.empty() &&
                      warm.bounds[i] == (k.sign > 0.0 ? ActiveSide::lower
                                                      : ActiveSide::upper);
    if ((k.equality || held) && !late[i]) {
      late[i] = 1;
      tail.push_back(k.index);
    }
  }
  std::vector<Index> order;
  for (Index i = 0; i < n; ++i) {
    if (!late[static_cast<std::size_t>(i)]) order.push_back(i);
  }
  order.insert(order.end(), tail.rbegin(), tail.rend());
  return order;
}

// The starting active set: the equalities, then the warm set's independent
// constraints, at their optimum; warm constraints with a negative multiplier
// there are let go, the most negative first. False (with `why`) when the
// equalities contradict one another.
bool DualMethod::seed(const ActiveSet& warm, std::string& why) {
  const auto held = [&](const Constraint& k) {
    const auto& sides = k.row ? warm.rows : warm.bounds;
    if (k.equality || sides.empty()) return false;
    return sides[static_cast<std::size_t>(k.index)] ==
           (k.sign > 0.0 ? ActiveSide::lower : ActiveSide::upper);
  };
  bool warmed = !warm.bounds.empty() || !warm.rows.empty();
  const auto enter = [&](bool rows) {
    for (std::size_t id = 0; id < constraints_.size(); ++id) {
      const Constraint& k = constraints_[id];
      if (k.row != rows || !(k.equality || (warmed && held(k)))) continue;
      // An equality that the warm set makes dependent: the warm set
      // over-determines the point, and the start goes back to equalities.
      if (!append(id) && k.equality && warmed) return false;
    }
    return true;
  };
  if (!enter(false) || !enter(true)) {
    warmed = false;
    factor_.clear();
    active_.clear();
    u_.resize(0);
    std::fill(isActive_.begin(), isActive_.end(), 0);
    enter(false);
    enter(true);
  }
  solve_active();
  for (std::size_t id : equalities_) {
    const Constraint& k = constraints_[id];
    if (isActive_[id]) continue;
    if (std::abs(value(k, x_) - k.side) >
        feasibility_ * (1.0 + std::abs(k.side))) {
      why = std::string(k.row ? "row " : "bound ") + std::to_string(k.index) +
            " contradicts the other equalities";
      return false;
    }
  }
  for (;;) {
    Index worst = -1;
    for (Index j = 0; j < u_.size(); ++j) {
      if (constraints_[active_[static_cast<std::size_t>(j)]].equality) continue;
      if (u_[j] < 0.0 && (worst < 0 || u_[j] < u_[worst])) worst = j;
    }
    if (worst < 0) return true;
    drop(worst);
    ++iterations_;
    solve_active();
  }
}

// The inactive constraint the point violates most, relative to its side, or
// constraints_.size() when it meets them all.
std::size_t DualMethod::most_violated() const {
  std::size_t best = constraints_.size();
  double worst = feasibility_;
  for (std::size_t id = 0; id < constraints_.size(); ++id) {
    const Constraint& k = constraints_[id];
    if (isActive_[id] || skipped_[id] || k.equality) continue;
    const double violation =
        (target(k) - value(k, x_)) / (1.0 + std::abs(k.side));
    if (violation > worst) {
      worst = violation;
      best = id;
    }
  }
  return best;
}

DualAnswer DualMethod::answer(Status status, std::string message) const {
  DualAnswer out;
  out.status = status;
  out.message = std::move(message);
  out.iterations = iterations_;
  out.x = x_;
  out.rowMultipliers = VectorXd::Zero(p_.rowCount());
  out.boundMultipliers = VectorXd::Zero(p_.variableCount());
  out.active.bounds.assign(static_cast<std::size_t>(p_.variableCount()),
                           ActiveSide::none);
  out.active.rows.assign(static_cast<std::size_t>(p_.rowCount()),
                         ActiveSide::none);
  for (std::size_t j = 0; j < active_.size(); ++j) {
    const Constraint& k = constraints_[active_[j]];
    const double multiplier = k.sign * u_[static_cast<Index>(j)];
    (k.row ? out.rowMultipliers : out.boundMultipliers)[k.index] = multiplier;
    (k.row ? out.active.rows
           : out.active.bounds)[static_cast<std::size_t>(k.index)] =
        k.sign > 0.0 ? ActiveSide::lower : ActiveSide::upper;
  }
  return out;
}

DualAnswer DualMethod::solve(const ActiveSet& warm, int maxIterations) {
  x_ = VectorXd::Constant(p_.variableCount(), std::nan(""));
  std::string why;
  if (!read_constraints(why)) return answer(Status::infeasible, why);
  if (!factor_.reset(p_.Q, factor_order(warm))) {
    return answer(Status::numerical_failure,
                  "Q is not positive definite (its Cholesky factorisation "
                  "fails): the active-set path needs a definite Q");
  }
  isActive_.assign(constraints_.size(), 0);
  skipped_.assign(constraints_.size(), 0);
  if (!seed(warm, why)) return answer(Status::infeasible, why);
  // x and u as the seed solved them, until a step moves them.
  bool stepped = false;
  for (;;) {
    const std::size_t id = most_violated();
    if (id == constraints_.size()) break;
    const Constraint& k = constraints_[id];
    double entering = 0.0;  // the multiplier of the constraint entering
    for (;;) {
      if (iterations_ >= maxIterations) {
        return answer(Status::iteration_limit,
                      "stopped after " + std::to_string(maxIterations) +
                          " changes of the active set");
      }
      ++iterations_;
      stepped = true;
      const VectorXd d = project(k);
      const VectorXd r = factor_.dual_direction(d);
      // The dual step: as far as the first active multiplier to reach zero.
      double partial = kInfinity;
      Index leaving = -1;
      for (Index j = 0; j < r.size(); ++j) {
        if (r[j] <= 0.0 ||
            constraints_[active_[static_cast<std::size_t>(j)]].equality) {
          continue;
        }
        const double ratio = std::max(0.0, u_[j]) / r[j];
        if (ratio < partial) {
          partial = ratio;
          leaving = j;
        }
      }
      // The primal step: as far as the entering constraint's side.
      const bool independent = !dependent(d);
      const double freeNorm = factor_.free_norm(d);
      const double full =
          independent ? (target(k) - value(k, x_)) / (freeNorm * freeNorm)
                      : kInfinity;
      const double step = std::min(partial, full);
      if (step == kInfinity) {
        const double violation =
            (target(k) - value(k, x_)) / (1.0 + std::abs(k.side));
        if (violation <= kRounding) {
          skipped_[id] = 1;
          break;
        }
        return answer(Status::infeasible,
                      std::string(k.row ? "row " : "bound ") +
                          std::to_string(k.index) +
                          " cannot be met together with the constraints "
                          "that bind");
      }
      u_ -= step * r;
      entering += step;
      const VectorXd z = independent ? factor_.primal_direction(d) : VectorXd();
      if (independent) x_ += step * z;
      if (full <= partial) {
        factor_.append(d, z);
        active_.push_back(id);
        isActive_[id] = 1;
        u_.conservativeResize(u_.size() + 1);
        u_[u_.size() - 1] = entering;
        std::fill(skipped_.begin(), skipped_.end(), 0);
        break;
      }
      u_[leaving] = 0.0;
      drop(leaving);
    }
  }
  if (stepped) solve_active();
  return answer(Status::optimal, "");
}

}  // namespace

DualAnswer dual_active_set(const QuadraticProgram& program,
                           const ActiveSet& warm, double feasibility,
                           int maxIterations) {
  return DualMethod(program, feasibility).solve(warm, maxIterations);
}

}  // namespace kelvra::qp::detail
