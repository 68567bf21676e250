/*
 * Turns an answer to a factor program into a Result by giving judge_answer the weights' reading
 * and the KKT measure for that form. The engine's own solve and answers found by searches share
 * this path; a search under a cap then passes the result to fail_above_cap.
 */
#include "portfolio/solve/factor_attempt.hpp"

#include <limits>

#include "portfolio/solve/attempt.hpp"
#include "portfolio/solve/factor_measures.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio::detail {

Result solve_factor_attempt(const PortfolioProblem& problem,
                            const Objective& objective,
                            const qp::FactorQuadraticProgram& program,
                            double riskFree) {
  return read_factor_answer(problem, objective, program,
                            solve_with_factor_qp(program), riskFree);
}

Result read_factor_answer(const PortfolioProblem& problem,
                          const Objective& objective,
                          const qp::FactorQuadraticProgram& program,
                          const BackendResult& answer, double riskFree) {
  // The program's variables are the weights themselves, so x passes unchanged; the row multipliers
  // are candidates for the residual's fit, which may be empty.
  return judge_answer(
      problem, objective, answer, problem.size(),
      [](const Eigen::VectorXd& x) { return x; },
      [&](const Eigen::VectorXd& x) {
        return factor_kkt_residual(program, x, answer.rowMultipliers);
      },
      Solver::dense_qp, riskFree);
}

void fail_above_cap(Result& result, double measured, double cap,
                    const std::string& what) {
  // A result that has already failed keeps its status and message. A NaN measure fails the
  // comparison, so it counts as above the cap.
  if (result.status != Status::optimal ||
      measured <= cap * (1 + kFeasibilityTolerance))
    return;
  result.status = Status::numerical_failure;
  result.message = "the search's answer has " + what + " " +
                   text::number_text(measured) + ", above the cap " +
                   text::number_text(cap);
  result.weights.setConstant(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace kelvra::portfolio::detail
