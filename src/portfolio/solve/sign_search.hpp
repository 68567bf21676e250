// Costs, a turnover limit and a leverage limit at the speed of the program
// without them: the objective's program solved by a search over the signs
// of the weights' moves (sign_states.hpp) where its only per-asset
// auxiliaries are the trades' (costs, turnover) or the leverage's, and
// measured as that program's answer. The program with the auxiliaries is
// built only when the search cannot answer.
#ifndef KELVRA_PORTFOLIO_SIGN_SEARCH_HPP
#define KELVRA_PORTFOLIO_SIGN_SEARCH_HPP

#include <functional>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>

#include "portfolio/problem/formulation.hpp"
#include "portfolio/solve/objectives/objective_rules.hpp"

namespace kelvra::portfolio::detail {

// Whether the sign search may answer the problem's programs on this solver
// (the engine; costs or turnover, or a leverage limit alone, in a dense
// problem without a search over names).
bool sign_search_may_answer(const PortfolioProblem& problem, Solver solver);

// The objective's program (constrained_program's variables, not
// homogenised) solved: where the search may answer and no tracking-error
// cap is to be searched, from `compact` (its compact form) by the sign
// search, and as whole_program of it when the search declines, does not
// settle or its answer misses the layer's measures; otherwise `whole()`
// through solve_within_tracking_error. `compact` must give a form for every
// problem the search may answer.
Result solve_through_signs(
    const SolveContext& context,
    const std::function<std::optional<CompactProgram>()>& compact,
    const std::function<qp::QuadraticProgram()>& whole);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_SIGN_SEARCH_HPP
