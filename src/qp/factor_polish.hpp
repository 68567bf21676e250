// The clean-up of the factor-form interior point's answer: the variables
// it finds at a bound are set to it, those at x⁰ under an active
// ‖x − x⁰‖₁ limit to x⁰, and the rest re-solved with the binding rows (and
// that limit, signed) as equalities, through the same Woodbury solve as the
// iterations. Internal to the factor QP solver.
#ifndef KELVRA_QP_FACTOR_POLISH_HPP
#define KELVRA_QP_FACTOR_POLISH_HPP

#include <kelvra/qp/factor_qp.hpp>
#include <optional>

#include "qp/factor_interior.hpp"
#include "qp/factor_measure.hpp"

namespace kelvra::qp::detail {

// The cleaned answer, or nothing when its equality system cannot be
// solved; the caller measures it before keeping it.
std::optional<FactorAnswer> polish_factor_answer(
    const FactorQuadraticProgram& program, const LiftedProgram& lifted,
    const FactorInteriorPoint& point, const FactorAnswer& answer);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_FACTOR_POLISH_HPP
