/*
 * Zeroes small weights and rounds the rest on a copy, without rescaling, so the sum can drift:
 * three weights of 1/3 at two decimals add to 0.99.
 */
#include <cmath>
#include <kelvra/portfolio/solve/clean.hpp>
#include <stdexcept>
#include <string>

namespace kelvra::portfolio {

Eigen::VectorXd clean_weights(const Eigen::VectorXd& w, double cutoff,
                              int decimals) {
  constexpr int kMostDecimals = 15;  // beyond, a double has no digits left
  // Negated so that a NaN cutoff is refused too.
  if (!(cutoff >= 0))
    throw std::invalid_argument("clean_weights: cutoff is " +
                                std::to_string(cutoff) + ", expected >= 0");
  if (decimals < 0 || decimals > kMostDecimals)
    throw std::invalid_argument("clean_weights: decimals is " +
                                std::to_string(decimals) +
                                ", expected 0 to 15");
  const double scale = std::pow(10.0, decimals);
  Eigen::VectorXd cleaned = w;
  for (Eigen::Index i = 0; i < cleaned.size(); ++i) {
    const double v = cleaned[i];
    // The cutoff tests the unrounded size, strictly: with cutoff 0.01 and two decimals, 0.009
    // becomes 0 though it would round to 0.01.
    cleaned[i] = std::abs(v) < cutoff ? 0.0 : std::round(v * scale) / scale;
  }
  return cleaned;
}

}  // namespace kelvra::portfolio
