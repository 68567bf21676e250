// An active-set search for sign-constrained least squares (Lawson and
// Hanson's): the columns are the rows' gradients and the unit vectors of the
// active bounds, each flipped so that its multiplier must be ≥ 0 (or is
// free). Each step adds the column that most lowers the residual and solves
// over the columns in use, stepping back to the first multiplier that would
// change sign. A bound's unit column absorbs its variable's component
// exactly, so each solve is over the other components and the rows' columns
// only: the bound multipliers are what is left there. The steps solve by
// the normal equations, whose Gram matrix over every row's column is kept
// up to date as bounds come and go (a rank-one change each), refined once
// with the exact residual, and by a pivoted QR where they are ill
// conditioned; the answer is the QR solve's over the final columns. A column
// whose multiplier comes out ≤ 0 the moment it enters lies, to rounding, in the
// span of the others; it is set aside until another column enters, as the
// search would otherwise add and drop it again and again.
#include "portfolio/solve/sign_constrained_fit.hpp"

#include <algorithm>
#include <cstddef>

namespace kelvra::portfolio::detail {
namespace {

// A column enters only when its descent cᵀr exceeds this times ‖c‖‖g‖:
// below it lies the rounding of r, and a column that small could lower the
// residual by no more than about this times ‖g‖, far below what the measure
// resolves.
constexpr double kDescentTolerance = 1e-13;
// The search adds one column a step and settles in about as many steps as
// there are columns outside the start's set; this many steps a column (and
// never fewer than kFitSteps) is only a guard.
constexpr int kFitSteps = 1000;
constexpr int kStepsPerColumn = 3;
// The normal equations' Cholesky factor is trusted when its smallest pivot
// is at least this times its largest: the refined answer is then close
// enough to the QR one to take the same steps.
constexpr double kTrusted = 1e-6;

std::size_t at(Eigen::Index j) { return static_cast<std::size_t>(j); }

// The columns and the search's state over them: the first m are G's, column
// m + k the unit column of variable boundOf[k].
struct Search {
  const Eigen::VectorXd& g;
  Eigen::MatrixXd G;  // flipped
  std::vector<Eigen::Index> boundOf;
  Eigen::VectorXd flip;
  std::vector<bool> free;
  std::vector<bool> passive;

  Eigen::Index rowColumns() const { return G.cols(); }
  Eigen::Index columns() const { return flip.size(); }

  // g − Cw.
  Eigen::VectorXd residual(const Eigen::VectorXd& w) const {
    Eigen::VectorXd r = g - G * w.head(rowColumns());
    for (std::size_t k = 0; k < boundOf.size(); ++k) {
      const Eigen::Index j = rowColumns() + static_cast<Eigen::Index>(k);
      r[boundOf[k]] -= flip[j] * w[j];
    }
    return r;
  }

  // Cᵀr.
  Eigen::VectorXd descent(const Eigen::VectorXd& r) const {
    Eigen::VectorXd d(columns());
    d.head(rowColumns()) = G.transpose() * r;
    for (std::size_t k = 0; k < boundOf.size(); ++k) {
      const Eigen::Index j = rowColumns() + static_cast<Eigen::Index>(k);
      d[j] = flip[j] * r[boundOf[k]];
    }
    return d;
  }

  // GᵀDG and GᵀDg, D keeping the components no passive bound covers (as
  // `gramCovered` says), brought up to date one component at a time.
  Eigen::MatrixXd gram;
  Eigen::VectorXd gramTarget;
  std::vector<bool> gramCovered;

  // Which components a passive bound covers.
  std::vector<bool> covered() const {
    std::vector<bool> out(at(g.size()));
    for (std::size_t k = 0; k < boundOf.size(); ++k)
      if (passive[at(rowColumns()) + k]) out[at(boundOf[k])] = true;
    return out;
  }

  // The least-squares answer over the passive columns, 0 elsewhere: the
  // rows' columns fit the components no passive bound covers, and each
  // passive bound takes what is left of its own. `accurate` asks for the
  // QR solve; otherwise the normal equations serve where well conditioned.
  Eigen::VectorXd solve_passive(bool accurate) {
    const Eigen::Index m = rowColumns();
    const std::vector<bool> cover = covered();
    std::vector<Eigen::Index> used;
    for (Eigen::Index j = 0; j < m; ++j)
      if (passive[at(j)]) used.push_back(j);
    Eigen::VectorXd s = Eigen::VectorXd::Zero(columns());
    if (!used.empty() && !(!accurate && normal_solve(used, cover, s)))
      qr_solve(used, cover, s);
    const Eigen::VectorXd left = g - G * s.head(m);
    for (std::size_t k = 0; k < boundOf.size(); ++k) {
      const Eigen::Index j = m + static_cast<Eigen::Index>(k);
      if (passive[at(j)]) s[j] = flip[j] * left[boundOf[k]];
    }
    return s;
  }

  // The rows' multipliers over `used` by a pivoted QR of their columns
  // restricted to the uncovered components, into s.
  void qr_solve(const std::vector<Eigen::Index>& used,
                const std::vector<bool>& cover, Eigen::VectorXd& s) const {
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = 0; i < g.size(); ++i)
      if (!cover[at(i)]) kept.push_back(i);
    if (kept.empty()) return;
    const auto rows = static_cast<Eigen::Index>(kept.size());
    const auto cols = static_cast<Eigen::Index>(used.size());
    Eigen::MatrixXd M(rows, cols);
    Eigen::VectorXd target(rows);
    for (Eigen::Index k = 0; k < cols; ++k) {
      const Eigen::Index j = used[at(k)];
      for (Eigen::Index q = 0; q < rows; ++q) M(q, k) = G(kept[at(q)], j);
    }
    for (Eigen::Index q = 0; q < rows; ++q) target[q] = g[kept[at(q)]];
    const Eigen::VectorXd values = M.colPivHouseholderQr().solve(target);
    for (Eigen::Index k = 0; k < cols; ++k) s[used[at(k)]] = values[k];
  }

  // The same multipliers from the normal equations, refined once with the
  // exact residual; false, leaving s, where their Cholesky factor shows the
  // columns too close to dependent for that to be accurate.
  bool normal_solve(const std::vector<Eigen::Index>& used,
                    const std::vector<bool>& cover, Eigen::VectorXd& s) {
    for (Eigen::Index i = 0; i < g.size(); ++i) {
      if (cover[at(i)] == gramCovered[at(i)]) continue;
      const double sign = cover[at(i)] ? -1 : 1;
      gram.noalias() += sign * G.row(i).transpose() * G.row(i);
      gramTarget += sign * g[i] * G.row(i).transpose();
      gramCovered[at(i)] = cover[at(i)];
    }
    const auto k = static_cast<Eigen::Index>(used.size());
    Eigen::MatrixXd H(k, k);
    Eigen::VectorXd b(k);
    for (Eigen::Index q = 0; q < k; ++q) {
      b[q] = gramTarget[used[at(q)]];
      for (Eigen::Index p = 0; p < k; ++p)
        H(p, q) = gram(used[at(p)], used[at(q)]);
    }
    const Eigen::LLT<Eigen::MatrixXd> llt(H);
    if (llt.info() != Eigen::Success) return false;
    const Eigen::VectorXd pivots = llt.matrixLLT().diagonal();
    if (!(pivots.minCoeff() > kTrusted * pivots.maxCoeff())) return false;
    Eigen::VectorXd y = llt.solve(b);
    Eigen::VectorXd spread = Eigen::VectorXd::Zero(rowColumns());
    for (Eigen::Index q = 0; q < k; ++q) spread[used[at(q)]] = y[q];
    Eigen::VectorXd left = g - G * spread;
    for (Eigen::Index i = 0; i < g.size(); ++i)
      if (cover[at(i)]) left[i] = 0;
    const Eigen::VectorXd back = G.transpose() * left;
    for (Eigen::Index q = 0; q < k; ++q) b[q] = back[used[at(q)]];
    y += llt.solve(b);
    for (Eigen::Index q = 0; q < k; ++q) s[used[at(q)]] = y[q];
    return true;
  }
};

}  // namespace

Eigen::VectorXd fit_with_signs(const Eigen::VectorXd& g,
                               const Eigen::MatrixXd& G,
                               const std::vector<Sign>& rowSigns,
                               const std::vector<bool>& hasBound,
                               const std::vector<Sign>& boundSigns,
                               const Eigen::VectorXd& start) {
  const Eigen::Index n = g.size(), m = G.cols();
  Search search{g, G, {}, {}, {}, {}, {}, {}, {}};
  for (Eigen::Index i = 0; i < n; ++i)
    if (hasBound[at(i)]) search.boundOf.push_back(i);
  const Eigen::Index columns =
      m + static_cast<Eigen::Index>(search.boundOf.size());
  search.flip = Eigen::VectorXd::Ones(columns);
  search.free.resize(at(columns));
  for (Eigen::Index j = 0; j < columns; ++j) {
    const Sign sign =
        j < m ? rowSigns[at(j)] : boundSigns[at(search.boundOf[at(j - m)])];
    search.free[at(j)] = sign == Sign::free;
    if (sign == Sign::nonpositive) search.flip[j] = -1;
  }
  for (Eigen::Index j = 0; j < m; ++j) search.G.col(j) *= search.flip[j];
  search.gram = search.G.transpose() * search.G;
  search.gramTarget = search.G.transpose() * g;
  search.gramCovered.resize(at(n));
  Eigen::VectorXd w = Eigen::VectorXd::Zero(columns);
  w.head(m) = search.flip.head(m).cwiseProduct(start);
  // A bound starts in use where what `start` leaves of its component has
  // the bound's sign: one step a bound would otherwise exhaust the guard at a
  // corner of a thousand assets.
  const Eigen::VectorXd left = g - G * start;
  for (std::size_t k = 0; k < search.boundOf.size(); ++k) {
    const Eigen::Index j = m + static_cast<Eigen::Index>(k);
    w[j] = search.flip[j] * left[search.boundOf[k]];
    if (!search.free[at(j)]) w[j] = std::max(w[j], 0.0);
  }
  search.passive.resize(at(columns));
  for (Eigen::Index j = 0; j < columns; ++j)
    search.passive[at(j)] = search.free[at(j)] || w[j] > 0;

  Eigen::VectorXd tolerance = Eigen::VectorXd::Constant(columns, 1);
  tolerance.head(m) = search.G.colwise().norm().transpose();
  tolerance *= kDescentTolerance * g.norm();
  std::vector<bool> setAside(at(columns));
  Eigen::Index entered = -1;
  const Eigen::Index steps =
      std::max<Eigen::Index>(kFitSteps, kStepsPerColumn * columns);
  for (Eigen::Index step = 0; step < steps; ++step) {
    // Step back along w → s until every constrained multiplier is ≥ 0.
    for (Eigen::Index inner = 0; inner < steps; ++inner) {
      const Eigen::VectorXd s = search.solve_passive(false);
      if (inner == 0 && entered >= 0) {
        if (s[entered] <= 0) {
          search.passive[at(entered)] = false;
          setAside[at(entered)] = true;
          break;
        }
        setAside.assign(setAside.size(), false);
      }
      double alpha = 1;
      for (Eigen::Index j = 0; j < columns; ++j)
        if (search.passive[at(j)] && !search.free[at(j)] && s[j] <= 0)
          alpha = w[j] > s[j] ? std::min(alpha, w[j] / (w[j] - s[j])) : 0;
      w += alpha * (s - w);
      if (alpha == 1) break;
      for (Eigen::Index j = 0; j < columns; ++j)
        if (!search.free[at(j)] && w[j] <= 0) {
          w[j] = 0;
          search.passive[at(j)] = false;
        }
    }
    // The constrained column whose multiplier would most reduce the
    // residual, if any would.
    const Eigen::VectorXd descent = search.descent(search.residual(w));
    entered = -1;
    for (Eigen::Index j = 0; j < columns; ++j)
      if (!search.passive[at(j)] && !setAside[at(j)] &&
          descent[j] > tolerance[j] &&
          (entered < 0 || descent[j] > descent[entered]))
        entered = j;
    if (entered < 0) break;
    search.passive[at(entered)] = true;
  }
  // The answer, once more by the QR solve over the final columns in use.
  Eigen::VectorXd y = search.solve_passive(true).head(m);
  for (Eigen::Index j = 0; j < m; ++j)
    if (!search.free[at(j)]) y[j] = std::max(y[j], 0.0);
  return search.flip.head(m).cwiseProduct(y);
}

}  // namespace kelvra::portfolio::detail
