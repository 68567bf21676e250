// One triangle of a square matrix written from the other, for the solves
// that borrow a symmetric matrix's other triangle as work space and give it
// back. Header only.
#ifndef KELVRA_LINALG_MIRROR_HPP
#define KELVRA_LINALG_MIRROR_HPP

#include <Eigen/Dense>
#include <algorithm>

namespace kelvra::linalg {

// Writes the strict upper triangle of the square matrix m from its strict
// lower one (upper = true), or the lower from the upper: tile by tile, so
// that the rows read stay in cache (a plain loop reads across columns).
inline void mirror_triangle(Eigen::MatrixXd& m, bool upper) {
  constexpr Eigen::Index kTile = 64;
  const Eigen::Index n = m.rows();
  for (Eigen::Index jb = 0; jb < n; jb += kTile) {
    const Eigen::Index je = std::min(jb + kTile, n);
    for (Eigen::Index ib = 0; ib <= jb; ib += kTile) {
      for (Eigen::Index j = jb; j < je; ++j) {
        const Eigen::Index ie = std::min(ib + kTile, j);
        // Column j above the diagonal and row j left of it, both in tile.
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
