// The least-squares fit of multipliers under sign constraints that the KKT
// measure rests on: min ‖g − Gy − z‖ over the rows' multipliers y and the
// bounds' multipliers z, each of the sign its constraint allows.
#ifndef KELVRA_PORTFOLIO_SIGN_CONSTRAINED_FIT_HPP
#define KELVRA_PORTFOLIO_SIGN_CONSTRAINED_FIT_HPP

#include <Eigen/Dense>
#include <vector>

namespace kelvra::portfolio::detail {

// Which way a multiplier may point: free for an equality, one sign for an
// inequality at one of its sides.
enum class Sign { free, nonnegative, nonpositive };

// The y of least ‖g − Gy − z‖, with each yⱼ of sign rowSigns[j] and each zᵢ
// of sign boundSigns[i] where hasBound[i] (0 where not), found exactly from
// `start` (y of the right signs). G is n×m for a g of n; rowSigns has m
// entries, hasBound and boundSigns n. Throws only std::bad_alloc.
Eigen::VectorXd fit_with_signs(const Eigen::VectorXd& g,
                               const Eigen::MatrixXd& G,
                               const std::vector<Sign>& rowSigns,
                               const std::vector<bool>& hasBound,
                               const std::vector<Sign>& boundSigns,
                               const Eigen::VectorXd& start);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SIGN_CONSTRAINED_FIT_HPP
