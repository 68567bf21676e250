// The tail of a portfolio's loss over historical scenarios: its value at
// risk and conditional value at risk, as the minimum-CVaR objective counts
// them.
#ifndef KELVRA_PORTFOLIO_TAIL_LOSS_HPP
#define KELVRA_PORTFOLIO_TAIL_LOSS_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>

namespace kelvra::portfolio {

// Over T scenarios of the loss Lₜ = −rₜᵀx: VaR_α is the smallest loss ℓ
// with #{t : Lₜ ≤ ℓ} ≥ αT, and CVaR_α = VaR_α + Σₜ max(Lₜ − VaR_α, 0) /
// ((1 − α)T), the mean of the worst (1 − α) of the losses (a fraction of a
// scenario counted in part), the optimum of the Rockafellar–Uryasev program.
struct TailLoss {
  double var;
  double cvar;
};

// The tail loss of the weights (n values) over the scenarios (T × n, one
// row a period, T ≥ 1) at α in (0, 1). Throws std::invalid_argument for
// sizes that disagree, no scenario, α outside (0, 1) or a value that is
// not finite.
KELVRA_PORTFOLIO_EXPORT TailLoss tail_loss(const Eigen::MatrixXd& scenarios,
                                           const Eigen::VectorXd& weights,
                                           double alpha);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_TAIL_LOSS_HPP
