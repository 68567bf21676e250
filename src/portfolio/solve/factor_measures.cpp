#include "portfolio/solve/factor_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "portfolio/solve/sign_constrained_fit.hpp"

namespace kelvra::portfolio::detail {
namespace {

// As measures.cpp counts a constraint active: within this much of its
// bound, relative to the size of its terms; what a constraint counted
// active too early takes enters the gap.
constexpr double kActiveTolerance = 1e-6;
// Least-squares passes, each refitting over the assets whose bound took a
// multiplier of the wrong sign; two or three settle.
constexpr int kPasses = 12;
// When the passes leave a residual above this (relative to the gradient),
// the exact sign-constrained fit takes over, as in measures.cpp.
constexpr double kSettled = 1e-9;

enum class Side { none, lower, upper, both };

Side side_at(double value, double lo, double hi, double scale) {
  const double tolerance = kActiveTolerance * (1 + scale);
  const bool atLower = std::isfinite(lo) && value - lo <= tolerance;
  const bool atUpper = std::isfinite(hi) && hi - value <= tolerance;
  if (atLower && atUpper) return Side::both;
  if (atLower) return Side::lower;
  if (atUpper) return Side::upper;
  return Side::none;
}

// A multiplier of a lower side is ≥ 0, of an upper side ≤ 0.
double clip(double value, Side side) {
  if (side == Side::lower) return std::max(value, 0.0);
  if (side == Side::upper) return std::min(value, 0.0);
  return value;
}

double distance(double value, double lo, double hi, Side side) {
  if (side == Side::lower) return std::abs(value - lo);
  if (side == Side::upper) return std::abs(hi - value);
  return 0.0;
}

}  // namespace

KktMeasure factor_kkt_residual(const qp::FactorQuadraticProgram& program,
                               const Eigen::VectorXd& x,
                               const Eigen::VectorXd& start) {
  const Eigen::Index n = x.size();
  const Eigen::VectorXd Qx = qp::factor_times(program, x);
  const Eigen::VectorXd gradient = Qx + program.c;
  const double scale = std::max({gradient.lpNorm<Eigen::Infinity>(),
                                 Qx.lpNorm<Eigen::Infinity>(),
                                 program.c.lpNorm<Eigen::Infinity>()});
  const double size = std::abs(x.dot(Qx)) + std::abs(program.c.dot(x));

  // The active rows' gradients as columns, the turnover limit's last.
  std::vector<Eigen::Index> rows;
  std::vector<Side> rowSide;
  std::vector<double> rowDistance;
  const Eigen::VectorXd values = program.A * x;
  for (Eigen::Index r = 0; r < program.rowCount(); ++r) {
    const double terms = program.A.row(r).cwiseAbs().dot(x.cwiseAbs());
    const Side side =
        side_at(values[r], program.rowLower[r], program.rowUpper[r], terms);
    if (side == Side::none) continue;
    rows.push_back(r);
    rowSide.push_back(side);
    rowDistance.push_back(
        distance(values[r], program.rowLower[r], program.rowUpper[r], side));
  }
  std::vector<bool> kink(static_cast<std::size_t>(n), false);
  Eigen::VectorXd move;
  bool turnover = false;
  if (program.hasL1Limit()) {
    move = x - program.l1Centre;
    const double total = move.lpNorm<1>();
    turnover = side_at(total, -std::numeric_limits<double>::infinity(),
                       program.l1Limit, program.l1Limit) == Side::upper;
    if (turnover) {
      rowSide.push_back(Side::upper);
      rowDistance.push_back(std::abs(program.l1Limit - total));
      for (Eigen::Index i = 0; i < n; ++i)
        kink[static_cast<std::size_t>(i)] =
            std::abs(move[i]) <=
            kActiveTolerance * (1 + std::abs(program.l1Centre[i]));
    }
  }
  const auto m = static_cast<Eigen::Index>(rowSide.size());
  Eigen::MatrixXd G(n, m);
  for (std::size_t j = 0; j < rows.size(); ++j)
    G.col(static_cast<Eigen::Index>(j)) = program.A.row(rows[j]).transpose();
  if (turnover) {
    for (Eigen::Index i = 0; i < n; ++i)
      G(i, m - 1) =
          kink[static_cast<std::size_t>(i)] ? 0.0 : (move[i] > 0 ? 1.0 : -1.0);
  }
  std::vector<Side> bound(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i)
    bound[static_cast<std::size_t>(i)] =
        side_at(x[i], program.lower[i], program.upper[i], std::abs(x[i]));

  // What is left of component i once y's rows and i's bound (of its sign)
  // and the kink's subgradient (|s| ≤ ν) have taken their shares; the
  // bound's share and the kink's gap come out beside it.
  const auto leftover = [&](const Eigen::VectorXd& y, Eigen::VectorXd* z,
                            double* kinkGap) {
    Eigen::VectorXd s = gradient - G * y;
    const double nu = turnover ? -y[m - 1] : 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      const Side b = bound[static_cast<std::size_t>(i)];
      double zi = 0;
      if (b != Side::none) {
        zi = b == Side::both ? s[i] : clip(s[i], b);
        s[i] -= zi;
      }
      if (kink[static_cast<std::size_t>(i)]) {
        const double g = nu > 0 ? std::clamp(-s[i] / nu, -1.0, 1.0) : 0.0;
        s[i] += nu * g;
        if (kinkGap) *kinkGap += nu * (std::abs(move[i]) - g * move[i]);
      }
      if (z) (*z)[i] = zi;
    }
    return s;
  };

  Eigen::VectorXd y = Eigen::VectorXd::Zero(m);
  Eigen::VectorXd r = leftover(y, nullptr, nullptr);
  std::vector<bool> fitted(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i)
    fitted[static_cast<std::size_t>(i)] =
        bound[static_cast<std::size_t>(i)] == Side::none &&
        !kink[static_cast<std::size_t>(i)];
  for (int pass = 0; pass < kPasses && m > 0; ++pass) {
    std::vector<Eigen::Index> use;
    for (Eigen::Index i = 0; i < n; ++i)
      if (fitted[static_cast<std::size_t>(i)]) use.push_back(i);
    Eigen::MatrixXd M(static_cast<Eigen::Index>(use.size()), m);
    Eigen::VectorXd g(M.rows());
    for (Eigen::Index k = 0; k < M.rows(); ++k) {
      M.row(k) = G.row(use[static_cast<std::size_t>(k)]);
      g[k] = gradient[use[static_cast<std::size_t>(k)]];
    }
    Eigen::VectorXd candidate = Eigen::VectorXd::Zero(m);
    if (M.rows() > 0) candidate = M.colPivHouseholderQr().solve(g);
    for (Eigen::Index j = 0; j < m; ++j)
      candidate[j] =
          rowSide[static_cast<std::size_t>(j)] == Side::both
              ? candidate[j]
              : clip(candidate[j], rowSide[static_cast<std::size_t>(j)]);
    const Eigen::VectorXd next = leftover(candidate, nullptr, nullptr);
    if (next.lpNorm<Eigen::Infinity>() <= r.lpNorm<Eigen::Infinity>()) {
      y = candidate;
      r = next;
    }
    // Refit over the bounded assets whose residual the bound could not take.
    bool changed = false;
    for (Eigen::Index i = 0; i < n; ++i) {
      auto&& f = fitted[static_cast<std::size_t>(i)];
      if (!f && next[i] != 0 && !kink[static_cast<std::size_t>(i)]) {
        f = true;
        changed = true;
      }
    }
    if (!changed) break;
  }
  if (start.size() == program.rowCount() && start.allFinite()) {
    // The solver's row multipliers of the right signs; the turnover limit's
    // stays the passes'.
    Eigen::VectorXd given = y;
    for (std::size_t j = 0; j < rows.size(); ++j)
      given[static_cast<Eigen::Index>(j)] =
          rowSide[j] == Side::both ? start[rows[j]]
                                   : clip(start[rows[j]], rowSide[j]);
    const Eigen::VectorXd next = leftover(given, nullptr, nullptr);
    if (next.lpNorm<Eigen::Infinity>() < r.lpNorm<Eigen::Infinity>()) {
      y = given;
      r = next;
    }
  }
  if (m > 0 && r.lpNorm<Eigen::Infinity>() > kSettled * scale) {
    // A kink's component is its own to absorb here (any sign); what the
    // subgradient cannot take is counted after.
    std::vector<Sign> rowSigns;
    for (const Side side : rowSide)
      rowSigns.push_back(side == Side::lower   ? Sign::nonnegative
                         : side == Side::upper ? Sign::nonpositive
                                               : Sign::free);
    std::vector<bool> hasBound(static_cast<std::size_t>(n));
    std::vector<Sign> boundSigns(static_cast<std::size_t>(n), Sign::free);
    for (std::size_t i = 0; i < hasBound.size(); ++i) {
      hasBound[i] = bound[i] != Side::none || kink[i];
      if (!kink[i] && bound[i] == Side::lower)
        boundSigns[i] = Sign::nonnegative;
      if (!kink[i] && bound[i] == Side::upper)
        boundSigns[i] = Sign::nonpositive;
    }
    const Eigen::VectorXd refined =
        fit_with_signs(gradient, G, rowSigns, hasBound, boundSigns, y);
    const Eigen::VectorXd left = leftover(refined, nullptr, nullptr);
    if (left.lpNorm<Eigen::Infinity>() < r.lpNorm<Eigen::Infinity>()) {
      y = refined;
      r = left;
    }
  }
  Eigen::VectorXd z(n);
  double gap = 0;
  r = leftover(y, &z, &gap);
  for (Eigen::Index i = 0; i < n; ++i)
    gap += std::abs(z[i]) * distance(x[i], program.lower[i], program.upper[i],
                                     bound[static_cast<std::size_t>(i)]);
  for (Eigen::Index j = 0; j < m; ++j)
    gap += std::abs(y[j]) * rowDistance[static_cast<std::size_t>(j)];
  const double stationarity = r.lpNorm<Eigen::Infinity>();
  return {scale > 0 ? stationarity / scale : stationarity,
          size > 0 ? gap / size : gap};
}

}  // namespace kelvra::portfolio::detail
