// What every solver of the engine refuses before it starts: the checks of a
// program and of the tolerances, with the solver's name in the message.
#ifndef KELVRA_QP_INPUT_CHECKS_HPP
#define KELVRA_QP_INPUT_CHECKS_HPP

#include <kelvra/qp/program.hpp>

namespace kelvra::qp::detail {

// Throws std::invalid_argument("SOLVER: …") for wrong shapes (check_shapes),
// a non-finite entry of Q, c or A, a NaN bound or row side, or a Q that is
// not symmetric to 1e-10 of its largest entry. Returns max |Qij − Qji|.
double check_program(const QuadraticProgram& program, const char* solver);

// Throws std::invalid_argument("SOLVER: …") unless each tolerance is
// positive and finite.
void check_tolerances(double primal, double dual, double gap,
                      const char* solver);

}  // namespace kelvra::qp::detail

#endif  // KELVRA_QP_INPUT_CHECKS_HPP
