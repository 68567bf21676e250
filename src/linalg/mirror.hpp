// One triangle of a square matrix against the other: the largest
// asymmetry, and one triangle written from the other for the solves that
// borrow a symmetric matrix's other triangle as work space and give it back.
// Both go tile by tile, so that the rows read stay in cache (a plain loop
// reads across columns, a cache line for each entry). Header only.
#ifndef KELVRA_LINALG_MIRROR_HPP
#define KELVRA_LINALG_MIRROR_HPP

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

namespace kelvra::linalg {

inline constexpr Eigen::Index kMirrorTile = 64;

// max |mij − mji| over the square matrix m (0 when it is empty).
inline double max_asymmetry(const Eigen::MatrixXd& m) {
  constexpr Eigen::Index kTile = kMirrorTile;
  const Eigen::Index n = m.rows();
  double most = 0.0;
  for (Eigen::Index jb = 0; jb < n; jb += kTile) {
    const Eigen::Index je = std::min(jb + kTile, n);
    for (Eigen::Index ib = 0; ib <= jb; ib += kTile) {
      for (Eigen::Index j = jb; j < je; ++j) {
        const Eigen::Index ie = std::min(ib + kTile, j);
        for (Eigen::Index i = ib; i < ie; ++i)
          most = std::max(most, std::abs(m(i, j) - m(j, i)));
      }
    }
  }
  return most;
}

// Writes the strict upper triangle of the square matrix m from its strict
// lower one (upper = true), or the lower from the upper.
inline void mirror_triangle(Eigen::MatrixXd& m, bool upper) {
  constexpr Eigen::Index kTile = kMirrorTile;
  const Eigen::Index n = m.rows();
  for (Eigen::Index jb = 0; jb < n; jb += kTile) {
    const Eigen::Index je = std::min(jb + kTile, n);
    for (Eigen::Index ib = 0; ib <= jb; ib += kTile) {
      for (Eigen::Index j = jb; j < je; ++j) {
        const Eigen::Index ie = std::min(ib + kTile, j);
        if (upper) {
          for (Eigen::Index i = ib; i < ie; ++i) m(i, j) = m(j, i);
        } else {
          for (Eigen::Index i = ib; i < ie; ++i) m(j, i) = m(i, j);
        }
      }
    }
  }
}

}  // namespace kelvra::linalg

#endif  // KELVRA_LINALG_MIRROR_HPP
