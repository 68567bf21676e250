// The solve of a problem with at most K names or a minimum position P: the
// objective's program searched by branch and bound, its best portfolio
// measured as every answer of the layer is.
#ifndef KELVRA_PORTFOLIO_SELECTION_SEARCH_HPP
#define KELVRA_PORTFOLIO_SELECTION_SEARCH_HPP

#include <functional>
#include <kelvra/portfolio/problem/objective.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/portfolio/solve/solve.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>

#include "portfolio/problem/quadratic_constraint.hpp"

namespace kelvra::portfolio::detail {

// The best portfolio for the objective's `program` (formulation.hpp's, in
// y = κx when `homogenised`) under the problem's K and P. Optimal when the
// search proves it within a relative gap of 1e-6 and the portfolio meets
// the layer's tolerances, K and P; time_limit or node_limit with the best
// portfolio found (weights NaN when none); infeasible when no support can
// meet the constraints. Fills bound, gap and nodes, in the objective's
// terms (for max Sharpe, an upper bound on the ratio; for a target
// volatility, on the return). A target volatility's cap, or the problem's
// tracking-error cap, is kept by every node (not with `homogenised`).
Result search_selection(const PortfolioProblem& problem,
                        const Objective& objective,
                        qp::QuadraticProgram program, bool homogenised,
                        double riskFree, const SolveOptions& options);

// The best support's portfolio as a Result, from the program restricted to
// it (the weights held out or in on their side through its bounds), that
// program's solution and the cap's multiplier η it was solved at (the
// program plus (η/2)(v − c)ᵀP(v − c); 0 without a cap).
using SupportMeasure =
    std::function<Result(qp::QuadraticProgram restricted,
                         const qp::DenseQpResult& answer, double eta)>;

// The same search over `program` (the weights first, or homogenised as
// above), its best portfolio measured by `measure` and then held to K and
// P, the gap and the limits as above. `cap`, over the program's variables,
// stands for the objective's or the problem's cap (as the one above would
// take it) and is kept by every node; not with `homogenised`.
Result search_selection(const PortfolioProblem& problem,
                        const Objective& objective,
                        qp::QuadraticProgram program, bool homogenised,
                        const SolveOptions& options,
                        const SupportMeasure& measure,
                        std::optional<QuadraticConstraint> cap = std::nullopt);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SELECTION_SEARCH_HPP
