#include "portfolio/solve/factor_attempt.hpp"

#include "portfolio/backends/backend.hpp"
#include "portfolio/solve/attempt.hpp"
#include "portfolio/solve/factor_measures.hpp"

namespace kelvra::portfolio::detail {

Result solve_factor_attempt(const PortfolioProblem& problem,
                            const Objective& objective,
                            const qp::FactorQuadraticProgram& program,
                            double riskFree) {
  const BackendResult answer = solve_with_factor_qp(program);
  return judge_answer(
      problem, objective, answer, problem.size(),
      [](const Eigen::VectorXd& x) { return x; },
      [&](const Eigen::VectorXd& x) { return factor_kkt_residual(program, x); },
      Solver::dense_qp, riskFree);
}

}  // namespace kelvra::portfolio::detail
