// One solve of a problem in factor form on the engine's factor path, and
// how its answer becomes a Result, measured as read_attempt measures a
// dense one but in O(n k).
#ifndef KELVRA_PORTFOLIO_FACTOR_ATTEMPT_HPP
#define KELVRA_PORTFOLIO_FACTOR_ATTEMPT_HPP

#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/factor_qp.hpp>
#include <string>

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {

// Solves the program and reads the answer: optimal only when the engine
// said so and the budget, the constraints and the KKT measure
// (factor_measures.hpp) meet the tolerances; weights NaN otherwise.
Result solve_factor_attempt(const PortfolioProblem& problem,
                            const Objective& objective,
                            const qp::FactorQuadraticProgram& program,
                            double riskFree);

// Reads an answer found otherwise (a search over such programs) as
// solve_factor_attempt reads the engine's: measured against `program`.
Result read_factor_answer(const PortfolioProblem& problem,
                          const Objective& objective,
                          const qp::FactorQuadraticProgram& program,
                          const BackendResult& answer, double riskFree);

// Marks an optimal result of a search over penalised programs a numerical
// failure when its `measured` figure (named `what`) passes the cap it was
// searched for beyond the feasibility tolerance.
void fail_above_cap(Result& result, double measured, double cap,
                    const std::string& what);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_FACTOR_ATTEMPT_HPP
