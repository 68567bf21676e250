// Costs, a turnover limit and a leverage limit at the speed of the program
// without them: the objective's program solved by a search over the signs
// of the weights' moves (sign_states.hpp) where its only per-asset
// auxiliaries are the trades' (costs, turnover) or the leverage's, and
// measured as that program's answer.
#ifndef KELVRA_PORTFOLIO_SIGN_SEARCH_HPP
#define KELVRA_PORTFOLIO_SIGN_SEARCH_HPP

#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>

#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// Whether search_signs may answer the problem's programs on this solver
// (the engine; costs or turnover, or a leverage limit alone, in a dense
// problem without a search over names).
bool sign_search_may_answer(const PortfolioProblem& problem, Solver solver);

// The optimal result of the objective's program (constrained_program's
// variables, not homogenised) found by the sign search on the engine, or
// nothing where the search declines (another solver, trades together with
// a leverage limit, a search over names, neither trades nor leverage), does
// not settle, or its answer misses the layer's measures: the caller then
// solves the program as it stands, which is then as it was given (it is
// taken only by an optimal result).
std::optional<Result> search_signs(const SolveContext& context,
                                   qp::QuadraticProgram& program);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SIGN_SEARCH_HPP
