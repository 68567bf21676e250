// What SolveOptions::warmStart holds: the active set of the engine's last
// optimal answer under the handle, in the order of that program's bounds
// and rows (empty before the first).
#ifndef KELVRA_PORTFOLIO_WARM_START_HPP
#define KELVRA_PORTFOLIO_WARM_START_HPP

#include <kelvra/portfolio/solve/solve.hpp>
#include <kelvra/qp/active_set.hpp>

namespace kelvra::portfolio {

class WarmStart {
 public:
  qp::ActiveSet activeSet;
};

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_WARM_START_HPP
