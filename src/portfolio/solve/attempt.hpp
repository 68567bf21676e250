// One solver run on the program of an objective, and how its answer becomes
// a Result: weights read back, figures measured, the outcome decided.
#ifndef KELVRA_PORTFOLIO_ATTEMPT_HPP
#define KELVRA_PORTFOLIO_ATTEMPT_HPP

#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>
#include <string>

#include "portfolio/backends/backend.hpp"

namespace kelvra::portfolio::detail {

struct Attempt {
  // The program (and cap) whose optimality conditions the answer must meet.
  qp::QuadraticProgram program;
  std::optional<QuadraticConstraint> cap;
  bool homogenised = false;  // the answer is (y, κ) of sharpe_program
  BackendResult answer;
};

// Runs one solver (not automatic) on the program; the cap is Ipopt's only.
Attempt run_solver(qp::QuadraticProgram program,
                   std::optional<QuadraticConstraint> cap, Solver solver,
                   bool homogenised = false);

// The result of an attempt: optimal only when the solver said so and the
// measured figures meet the tolerances; weights NaN otherwise.
Result read_attempt(const PortfolioProblem& problem, const Objective& objective,
                    const Attempt& attempt, Solver solver, double riskFree);

// Why a result its solver called optimal is not (the measures that miss
// their tolerances, in words), or "" when every one meets it.
std::string missed_tolerances(const Result& result);

// A result with the given status and reason, no weights and no solver run.
Result failed_result(const PortfolioProblem& problem, Status status,
                     Solver solver, std::string message);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_ATTEMPT_HPP
