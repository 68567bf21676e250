// One solver run on the program of an objective, and how its answer becomes
// a Result: weights read back, figures measured, the outcome decided.
#ifndef KELVRA_PORTFOLIO_ATTEMPT_HPP
#define KELVRA_PORTFOLIO_ATTEMPT_HPP

#include <functional>
#include <initializer_list>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>
#include <string>

#include "portfolio/backends/backend.hpp"
#include "portfolio/solve/measures.hpp"
#include "portfolio/solve/warm_start.hpp"

namespace kelvra::portfolio::detail {

struct Attempt {
  // The program (and cap) whose optimality conditions the answer must meet.
  qp::QuadraticProgram program;
  std::optional<QuadraticConstraint> cap;
  bool homogenised = false;  // the answer is (y, κ) of sharpe_program
  BackendResult answer;
};

// Runs one solver (not automatic) on the program; the cap is Ipopt's only.
// The engine starts from warmStart (null for none) and leaves there the
// active set of an optimal answer; the other solvers leave it alone.
Attempt run_solver(qp::QuadraticProgram program,
                   std::optional<QuadraticConstraint> cap, Solver solver,
                   bool homogenised = false, WarmStart* warmStart = nullptr);

// The result of an attempt: optimal only when the solver said so and the
// measured figures meet the tolerances; weights NaN otherwise.
Result read_attempt(const PortfolioProblem& problem, const Objective& objective,
                    const Attempt& attempt, Solver solver, double riskFree);

// A solver's answer of `variables` values measured as the objective's: the
// weights weightsOf(answer.x), their residuals, kkt(answer.x), and the
// portfolio's figures when the solver said optimal and every measure meets
// its tolerance; weights NaN otherwise. read_attempt and the factor path's
// reading share it.
Result judge_answer(
    const PortfolioProblem& problem, const Objective& objective,
    const BackendResult& answer, Eigen::Index variables,
    const std::function<Eigen::VectorXd(const Eigen::VectorXd&)>& weightsOf,
    const std::function<KktMeasure(const Eigen::VectorXd&)>& kkt, Solver solver,
    double riskFree);

// One measure of an answer against its tolerance, named as messages say it.
struct ToleranceCheck {
  const char* name;
  double value;
  double tolerance;
};

// Marks `result` a numerical failure when a check's value is not within its
// tolerance (NaN never is), saying which in its message; true when it did.
bool fails_tolerances(Result& result, const std::string& solverStatus,
                      std::initializer_list<ToleranceCheck> checks);

// A result with the given status and reason, no weights and no solver run.
Result failed_result(const PortfolioProblem& problem, Status status,
                     Solver solver, std::string message);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_ATTEMPT_HPP
