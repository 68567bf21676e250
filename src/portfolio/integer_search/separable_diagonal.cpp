#include "portfolio/integer_search/separable_diagonal.hpp"

namespace kelvra::portfolio::detail {
namespace {

// Each step takes this fraction of an entry's room: the rest keeps the
// Sherman–Morrison update of the inverse well away from a singular matrix.
constexpr double kStep = 0.75;
constexpr int kSweeps = 4;
// D is shrunk by this fraction at the end, so that Q − D ⪰ (this)·D.
constexpr double kMargin = 1e-3;

}  // namespace

Eigen::VectorXd separable_diagonal(const Eigen::MatrixXd& Q) {
  const Eigen::Index n = Q.rows();
  Eigen::VectorXd d = Eigen::VectorXd::Zero(n);
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    Eigen::MatrixXd M = Q;
    M.diagonal() -= d;
    const Eigen::LLT<Eigen::MatrixXd> llt(M);
    if (llt.info() != Eigen::Success) return Eigen::VectorXd::Zero(n);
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
  d *= 1 - kMargin;
  Eigen::MatrixXd M = Q;
  M.diagonal() -= d;
  if (Eigen::LLT<Eigen::MatrixXd>(M).info() != Eigen::Success)
    return Eigen::VectorXd::Zero(n);
  return d;
}

}  // namespace kelvra::portfolio::detail
