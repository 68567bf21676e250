#include "portfolio/solve/factor_attempt.hpp"

#include "portfolio/solve/attempt.hpp"
#include "portfolio/solve/factor_measures.hpp"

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
  return judge_answer(
      problem, objective, answer, problem.size(),
      [](const Eigen::VectorXd& x) { return x; },
      [&](const Eigen::VectorXd& x) { return factor_kkt_residual(program, x); },
      Solver::dense_qp, riskFree);
}

}  // namespace kelvra::portfolio::detail
