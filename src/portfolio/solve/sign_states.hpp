// A program with per-asset absolute values (costs' tᵢ ≥ |xᵢ − x⁰ᵢ|,
// leverage's sᵢ ≥ |xᵢ|) solved over the weights alone: for each sign
// vector σ the absolute values are linear, tᵢ = σᵢ(xᵢ − x⁰ᵢ), and the
// program is a smooth one over n variables with the bounds tightened to σ's
// side; a search flips the signs its answer's multipliers reject until none
// is left, and the answer is then stated in the program's own variables.
#ifndef KELVRA_PORTFOLIO_SIGN_STATES_HPP
#define KELVRA_PORTFOLIO_SIGN_STATES_HPP

#include <Eigen/Dense>
#include <functional>
#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>
#include <vector>

#include "portfolio/backends/backend.hpp"
#include "portfolio/problem/formulation.hpp"

namespace kelvra::portfolio::detail {

// σᵢ = +1: xᵢ ≥ centreᵢ, −1: xᵢ ≤ centreᵢ, 0: xᵢ = centreᵢ.
using Signs = std::vector<signed char>;

// The program over the weights alone under the signs: tᵢ = σᵢ(xᵢ − centreᵢ)
// substituted into the objective (its constant dropped) and the rows
// other than the pairs, each bound tightened to σᵢ's side of centreᵢ. The
// rows keep their order.
qp::QuadraticProgram signed_program(const CompactProgram& program,
                                    const Signs& signs);

// The program over the weights with the absolute values left out: t's
// coefficients dropped and the rows that then hold no weight (Σs ≤ L)
// left out; its answer's moves from the centre are a first guess at σ.
qp::QuadraticProgram program_without_absolute_values(
    const CompactProgram& program);

// The signs of the moves from the centre (+1 where a move is 0), each
// forced where the bounds allow one side only.
Signs signs_of_moves(const CompactProgram& program,
                     const Eigen::VectorXd& moves);

// The signs the gradient of the weights' part leans to at the centre
// (−sign of gᵢ − ν, ν the median of g as a guess at the budget's
// multiplier), forced as signs_of_moves forces them: a start that costs no
// solve.
Signs leaning_signs(const CompactProgram& program);

// A warm set for the signed program's first round, for the engine's
// active-set path: every weight held at its centre but those whose push
// there (gᵢ − ν, as leaning_signs reads it) beats their price where the
// objective prices them (costs), and at least the few the budget or a
// held row's limit needs (the hardest pushed); a row of the absolute values
// alone held at its limit. Empty (no guess) where more than half the weights
// would be free. Most weights of a costs or leverage answer stay at their
// centre, and the path then settles on the free ones where the interior point
// took 5 to 10 iterations.
qp::ActiveSet centre_guess(const CompactProgram& program, const Signs& signs);

// An answer of the program found over the weights, and the rounds it took.
struct SettledSigns {
  BackendResult answer;  // x and rowMultipliers in the whole program's terms
  int rounds = 0;
  Signs signs;                 // of the last round
  BackendResult signedAnswer;  // that round's answer, in its own terms
};

// From the signs, solves the signed program (through `solve`, which is given
// each round's program) and flips each asset held at its centre whose
// multiplier lies beyond the price of its absolute value, until no sign
// flips. Nothing when a round's answer is not optimal or maxRounds pass
// without settling: the caller then solves the whole program.
std::optional<SettledSigns> settle_signs(
    const CompactProgram& program, Signs signs,
    const std::function<BackendResult(qp::QuadraticProgram)>& solve,
    int maxRounds);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SIGN_STATES_HPP
