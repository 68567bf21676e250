#include "qp/factor_polish.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qp/factor_newton.hpp"

namespace kelvra::qp::detail {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

double max_norm(const VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff();
}

// A constraint binds when its distance, relative to the size of what it
// bounds, is smaller than its multiplier relative to the gradient's size:
// at an interior-point answer one of the two is about μ over the other.
bool binds(double distance, double size, double multiplier,
           double gradient) {
  return multiplier != 0 && distance * gradient < std::abs(multiplier) * size;
}

}  // namespace

std::optional<FactorAnswer> polish_factor_answer(
    const FactorQuadraticProgram& program, const LiftedProgram& lifted,
    const FactorAnswer& answer) {
  const Index n = program.variableCount();
  const VectorXd& x = answer.x;
  const VectorXd gradient = factor_times(program, x) + program.c;
  const double gScale = std::max(max_norm(gradient), 1e-300);
  const double xScale = std::max(max_norm(x), 1e-300);
  const double nu = answer.l1Multiplier;
  const bool limitBinds =
      program.hasL1Limit() && nu > 0 &&
      binds(program.l1Limit - (x - program.l1Centre).lpNorm<1>(),
            1.0 + program.l1Limit, nu, gScale);

  // Each variable fixed (at a bound, or at x⁰ where the limit binds) or free.
  VectorXd fixed = x;
  std::vector<Index> free;
  std::vector<bool> isFixed(static_cast<std::size_t>(n), false);
  for (Index i = 0; i < n; ++i) {
    const double z = answer.boundMultipliers[i];
    bool at = false;
    if (z > 0 && binds(x[i] - program.lower[i], xScale, z, gScale)) {
      fixed[i] = program.lower[i];
      at = true;
    } else if (z < 0 && binds(program.upper[i] - x[i], xScale, z, gScale)) {
      fixed[i] = program.upper[i];
      at = true;
    } else if (limitBinds &&
               binds(std::abs(x[i] - program.l1Centre[i]), xScale, nu,
                     gScale)) {
      fixed[i] = program.l1Centre[i];
      at = true;
    }
    isFixed[static_cast<std::size_t>(i)] = at;
    if (!at) free.push_back(i);
  }
  const auto f = static_cast<Index>(free.size());

  // The binding rows, as equalities over the free variables.
  std::vector<Index> rows;
  std::vector<double> sides;
  for (Index r = 0; r < program.rowCount(); ++r) {
    const double lo = program.rowLower[r], hi = program.rowUpper[r];
    const double y = answer.rowMultipliers[r];
    const double value = program.A.row(r).dot(x);
    const double size = program.A.row(r).cwiseAbs().dot(x.cwiseAbs()) + 1e-300;
    if (lo == hi) {
      rows.push_back(r);
      sides.push_back(lo);
    } else if (y > 0 && binds(value - lo, size, y, gScale)) {
      rows.push_back(r);
      sides.push_back(lo);
    } else if (y < 0 && binds(hi - value, size, y, gScale)) {
      rows.push_back(r);
      sides.push_back(hi);
    }
  }
  const auto m = static_cast<Index>(rows.size()) + (limitBinds ? 1 : 0);
  MatrixXd E(m, f);
  VectorXd e(m);
  for (Index j = 0; j < static_cast<Index>(rows.size()); ++j) {
    const Index r = rows[static_cast<std::size_t>(j)];
    double rest = 0;
    for (Index i = 0; i < n; ++i)
      if (isFixed[static_cast<std::size_t>(i)]) rest += program.A(r, i) * fixed[i];
    for (Index k = 0; k < f; ++k)
      E(j, k) = program.A(r, free[static_cast<std::size_t>(k)]);
    e[j] = sides[static_cast<std::size_t>(j)] - rest;
  }
  VectorXd signs;
  if (limitBinds) {
    // Σ_free sign(xᵢ − x⁰ᵢ)(xᵢ − x⁰ᵢ) = τ less the fixed variables' moves.
    signs.resize(f);
    double rest = 0, centre = 0;
    for (Index i = 0; i < n; ++i)
      if (isFixed[static_cast<std::size_t>(i)])
        rest += std::abs(fixed[i] - program.l1Centre[i]);
    for (Index k = 0; k < f; ++k) {
      const Index i = free[static_cast<std::size_t>(k)];
      signs[k] = x[i] >= program.l1Centre[i] ? 1.0 : -1.0;
      centre += signs[k] * program.l1Centre[i];
      E(m - 1, k) = signs[k];
    }
    e[m - 1] = program.l1Limit - rest + centre;
  }

  // [Q_ff  −Eᵀ; E  0] (x_f, y) = (−c_f − (Q·x_fixed)_f, e).
  VectorXd fixedOnly = fixed;
  for (Index k = 0; k < f; ++k) fixedOnly[free[static_cast<std::size_t>(k)]] = 0;
  const VectorXd pushed = factor_times(program, fixedOnly) + program.c;
  BlockDiagonal M;
  M.diagonal.resize(f);
  MatrixXd U(f, lifted.U.cols());
  VectorXd rhs(f);
  for (Index k = 0; k < f; ++k) {
    const Index i = free[static_cast<std::size_t>(k)];
    M.diagonal[k] = program.d[i];
    U.row(k) = lifted.U.row(i);
    rhs[k] = -pushed[i];
  }
  FactorNewtonSystem system;
  if (!system.factor(M, U, VectorXd::Ones(U.cols()), E)) return std::nullopt;
  VectorXd xf, y;
  system.solve(rhs, e, xf, y);

  FactorAnswer out;
  out.x = fixed;
  for (Index k = 0; k < f; ++k) out.x[free[static_cast<std::size_t>(k)]] = xf[k];
  out.rowMultipliers = VectorXd::Zero(program.rowCount());
  for (Index j = 0; j < static_cast<Index>(rows.size()); ++j)
    out.rowMultipliers[rows[static_cast<std::size_t>(j)]] = y[j];
  out.l1Multiplier = limitBinds ? -y[m - 1] : 0.0;
  // The fixed variables' multipliers: what of the gradient the rows and the
  // limit's subgradient leave.
  const VectorXd left = factor_times(program, out.x) + program.c -
                        program.A.transpose() * out.rowMultipliers;
  out.boundMultipliers = VectorXd::Zero(n);
  for (Index i = 0; i < n; ++i) {
    if (!isFixed[static_cast<std::size_t>(i)]) continue;
    if (out.x[i] != program.lower[i] && out.x[i] != program.upper[i]) continue;
    double s = left[i];
    if (program.hasL1Limit()) {
      const double move = out.x[i] - program.l1Centre[i];
      if (move != 0)
        s += out.l1Multiplier * (move > 0 ? 1.0 : -1.0);
      else
        s -= std::clamp(s, -out.l1Multiplier, out.l1Multiplier);
    }
    out.boundMultipliers[i] = s;
  }
  return out;
}

}  // namespace kelvra::qp::detail
