// An active-set search for sign-constrained least squares (Lawson and
// Hanson's): the columns are the rows' gradients and the unit vectors of the
// active bounds, each flipped so that its multiplier must be ≥ 0 (or is
// free). Each step adds the column that most lowers the residual and solves
// over the columns in use, stepping back to the first multiplier that would
// change sign. A bound's unit column absorbs its variable's component
// exactly, so each solve is over the other components and the rows' columns
// only: the bound multipliers are what is left there. A column whose
// multiplier comes out ≤ 0 the moment it enters lies, to rounding, in the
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
// there are columns; this is only a guard.
constexpr int kFitSteps = 1000;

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

  // The least-squares answer over the passive columns, 0 elsewhere: the
  // rows' columns fit the components no passive bound covers, and each
  // passive bound takes what is left of its own.
  Eigen::VectorXd solve_passive() const {
    const Eigen::Index n = g.size(), m = rowColumns();
    std::vector<bool> covered(at(n));
    for (std::size_t k = 0; k < boundOf.size(); ++k)
      if (passive[at(m) + k]) covered[at(boundOf[k])] = true;
    std::vector<Eigen::Index> kept, used;
    for (Eigen::Index i = 0; i < n; ++i)
      if (!covered[at(i)]) kept.push_back(i);
    for (Eigen::Index j = 0; j < m; ++j)
      if (passive[at(j)]) used.push_back(j);
    Eigen::VectorXd s = Eigen::VectorXd::Zero(columns());
    if (!kept.empty() && !used.empty()) {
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
    const Eigen::VectorXd left = g - G * s.head(m);
    for (std::size_t k = 0; k < boundOf.size(); ++k) {
      const Eigen::Index j = m + static_cast<Eigen::Index>(k);
      if (passive[at(j)]) s[j] = flip[j] * left[boundOf[k]];
    }
    return s;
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
  Search search{g, G, {}, {}, {}, {}};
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
  Eigen::VectorXd w = Eigen::VectorXd::Zero(columns);
  w.head(m) = search.flip.head(m).cwiseProduct(start);
  search.passive.resize(at(columns));
  for (Eigen::Index j = 0; j < columns; ++j)
    search.passive[at(j)] = search.free[at(j)] || w[j] > 0;

  Eigen::VectorXd tolerance = Eigen::VectorXd::Constant(columns, 1);
  tolerance.head(m) = search.G.colwise().norm().transpose();
  tolerance *= kDescentTolerance * g.norm();
  std::vector<bool> setAside(at(columns));
  Eigen::Index entered = -1;
  for (int step = 0; step < kFitSteps; ++step) {
    // Step back along w → s until every constrained multiplier is ≥ 0.
    for (int inner = 0; inner < kFitSteps; ++inner) {
      const Eigen::VectorXd s = search.solve_passive();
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
  return search.flip.head(m).cwiseProduct(w.head(m));
}

}  // namespace kelvra::portfolio::detail
