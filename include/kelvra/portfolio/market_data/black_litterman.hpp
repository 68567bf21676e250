// Black–Litterman: the market's implied returns as a prior, blended with
// views on portfolios of the assets into posterior expected returns.
#ifndef KELVRA_PORTFOLIO_BLACK_LITTERMAN_HPP
#define KELVRA_PORTFOLIO_BLACK_LITTERMAN_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// One view: the portfolio p (n values, not all 0) is expected to return q,
// with an error of variance ω (NaN: τ·pᵀΣp, the prior's own uncertainty of
// that portfolio). q and ω in the units of Σ (annualised when Σ is).
struct View {
  std::string name;
  Eigen::VectorXd portfolio;
  double expectedReturn;
  double variance;
};

struct BlackLittermanOptions {
  double tau = 0.05;          // the prior's uncertainty, τΣ
  double riskAversion = 2.5;  // D of the prior π = DΣw
};

// The prior and posterior expected returns, and each view's ω as used. The
// posterior covariance is not offered: callers keep Σ as it was estimated.
struct BlackLitterman {
  Eigen::VectorXd prior;
  Eigen::VectorXd posterior;
  Eigen::VectorXd viewVariances;
};

// π = DΣw, then μ = [(τΣ)⁻¹ + PᵀΩ⁻¹P]⁻¹[(τΣ)⁻¹π + PᵀΩ⁻¹Q] with Ω = diag(ω),
// computed as π + τΣPᵀ(τPΣPᵀ + Ω)⁻¹(Q − Pπ): Σ is never inverted (it may be
// singular), only the k×k system of the views is solved (by Cholesky). No
// views gives the prior. The caller supplies Σ (n×n, symmetric positive
// semi-definite: not checked here), the market weights w and the views.
// Throws std::invalid_argument naming the view for a portfolio of another
// size, all 0 or not finite, a return that is not finite, a variance ≤ 0,
// NaN with τ·pᵀΣp = 0, or infinite; and for τ or D not finite and > 0, or w
// of another size or not finite.
KELVRA_PORTFOLIO_EXPORT BlackLitterman black_litterman(
    const Eigen::MatrixXd& sigma, const Eigen::VectorXd& marketWeights,
    const std::vector<View>& views, const BlackLittermanOptions& options = {});

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_BLACK_LITTERMAN_HPP
