#include "portfolio/integer_search/separable_diagonal.hpp"

namespace kelvra::portfolio::detail {
namespace {

// Each step takes this fraction of an entry's room: the rest keeps the
// Sherman–Morrison update of the inverse well away from a singular matrix.
constexpr double kStep = 0.75;
constexpr int kSweeps = 4;
// A sweep that overreached is halved back towards the last proven D at
// most this many times.
constexpr int kBacktracks = 4;
// D is shrunk by this fraction at the end, so that Q − D ⪰ (this)·D.
constexpr double kMargin = 1e-3;

}  // namespace

Eigen::VectorXd separable_diagonal(const Eigen::MatrixXd& Q) {
  const Eigen::Index n = Q.rows();
  const auto definite_above = [&Q](const Eigen::VectorXd& d) {
    Eigen::MatrixXd M = Q;
    M.diagonal() -= d;
    return Eigen::LLT<Eigen::MatrixXd>(M);
  };
  // The last D that Q − D was found positive definite above: rounding in
  // the updated inverse can overstate a room on an ill-conditioned Q.
  Eigen::VectorXd proven = Eigen::VectorXd::Zero(n);
  Eigen::VectorXd d = proven;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    Eigen::LLT<Eigen::MatrixXd> llt = definite_above(d);
    for (int back = 0; back < kBacktracks && llt.info() != Eigen::Success;
         ++back) {
      d = 0.5 * (proven + d);
      llt = definite_above(d);
    }
    if (llt.info() != Eigen::Success) {
      d = proven;
      break;
    }
    proven = d;
    // The inverse kept current through each step's rank-one change, in its
    // lower triangle only.
    Eigen::MatrixXd inverse = llt.solve(Eigen::MatrixXd::Identity(n, n));
    Eigen::VectorXd column(n);
    for (Eigen::Index i = 0; i < n; ++i) {
      const double room = 1 / inverse(i, i);
      if (!(room > 0)) continue;
      const double t = kStep * room;
      d[i] += t;
      column.head(i) = inverse.row(i).head(i).transpose();
      column.tail(n - i) = inverse.col(i).tail(n - i);
      // (M − t eᵢeᵢᵀ)⁻¹ = M⁻¹ + t M⁻¹eᵢeᵢᵀM⁻¹/(1 − t M⁻¹ᵢᵢ), t M⁻¹ᵢᵢ = kStep.
      inverse.selfadjointView<Eigen::Lower>().rankUpdate(column,
                                                         t / (1 - kStep));
    }
  }
  // (1 − m)D below a proven D keeps Q − (1 − m)D ⪰ mD.
  d *= 1 - kMargin;
  if (definite_above(d).info() == Eigen::Success) return d;
  return (1 - kMargin) * proven;
}

}  // namespace kelvra::portfolio::detail
