// The KKT measure of a program with absolute values (sign_states.hpp) at
// the answer of its signed program, taken on the signed program with the
// multipliers that answer carries: what the signed program's stationarity
// leaves, and the two facts that make its optimum the whole program's,
// checked one asset at a time (a held asset's multiplier within ± the price
// of its absolute value, a moved asset's move on its sign's side). It spares
// the 2n-variable program's measure, whose dense columns for ~2n active
// rows cost more than a solve.
#ifndef KELVRA_PORTFOLIO_SIGN_MEASURE_HPP
#define KELVRA_PORTFOLIO_SIGN_MEASURE_HPP

#include "portfolio/backends/backend.hpp"
#include "portfolio/solve/measures.hpp"
#include "portfolio/solve/sign_states.hpp"

namespace kelvra::portfolio::detail {

// The whole program's stationarity and gap (relative as kkt_residual makes
// them, to the whole program's gradient and objective) at x = the signed
// answer's weights, t = |x − centre|, under the signed answer's row
// multipliers (one per row of signed_program(program, signs)). An
// asset moved against its sign, or a value that is not finite, makes both
// infinite. Throws std::invalid_argument when the answer has not n weights
// and a multiplier a row.
KktMeasure measure_through_signs(const CompactProgram& program,
                                 const Signs& signs,
                                 const BackendResult& signedAnswer);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SIGN_MEASURE_HPP
