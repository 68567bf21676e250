/*
 * Takes the empirical alpha-quantile of the portfolio's scenario losses and, from the amounts by
 * which losses exceed it, the mean of the worst 1 − alpha share.
 */
#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/risk_measures/tail_loss.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/number_text.hpp"

namespace kelvra::portfolio {

TailLoss tail_loss(const Eigen::MatrixXd& scenarios,
                   const Eigen::VectorXd& weights, double alpha) {
  if (scenarios.rows() == 0 || scenarios.cols() != weights.size())
    throw std::invalid_argument(
        "tail_loss: " + std::to_string(scenarios.rows()) + "x" +
        std::to_string(scenarios.cols()) + " scenarios for " +
        std::to_string(weights.size()) + " weights");
  // The negated form also rejects a NaN alpha, for which both comparisons are false.
  if (!(alpha > 0 && alpha < 1))
    throw std::invalid_argument("tail_loss: alpha " + text::number_text(alpha) +
                                " is not in (0, 1)");
  if (!scenarios.allFinite() || !weights.allFinite())
    throw std::invalid_argument("tail_loss: a value is not finite");
  const Eigen::VectorXd losses = -(scenarios * weights);
  const auto periods = static_cast<double>(losses.size());
  // The k-th smallest loss, k = ⌈αT⌉, with αT a rounding above an integer
  // (0.95 · 2520 is 2394.0000000000005) counted as that integer.
  const double position = alpha * periods;
  const auto k = std::clamp<Eigen::Index>(
      static_cast<Eigen::Index>(std::ceil(position * (1 - 1e-12))), 1,
      losses.size());
  std::vector<double> sorted(losses.data(), losses.data() + losses.size());
  // Only position k − 1 needs its sorted value, so a partial ordering of the copy is enough.
  std::nth_element(sorted.begin(), sorted.begin() + (k - 1), sorted.end());
  const double var = sorted[static_cast<std::size_t>(k - 1)];
  const double excess = (losses.array() - var).cwiseMax(0.0).sum();
  // With losses 1 to 10 and alpha 0.85, k = 9, var = 9 and excess = 1, giving 9 + 1/1.5 ≈ 9.67:
  // the mean of the worst 1.5 losses, (10 + 0.5 · 9) / 1.5.
  return {var, var + excess / ((1 - alpha) * periods)};
}

}  // namespace kelvra::portfolio
