// Weights made readable for display; results themselves stay as solved.
#ifndef KELVRA_PORTFOLIO_CLEAN_HPP
#define KELVRA_PORTFOLIO_CLEAN_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>

namespace kelvra::portfolio {

// w with every |wᵢ| < cutoff set to 0 and the rest rounded to `decimals`
// decimal places (NaN stays NaN). Throws std::invalid_argument for a
// negative or NaN cutoff or decimals outside [0, 15].
KELVRA_PORTFOLIO_EXPORT Eigen::VectorXd clean_weights(const Eigen::VectorXd& w,
                                                      double cutoff = 1e-4,
                                                      int decimals = 4);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_CLEAN_HPP
