// One node of the search solved under the problem's quadratic cap: a
// search over the cap's multiplier η of the node's penalised relaxations,
// each warm-started from the last, whose Lagrangian bounds stay valid at
// whatever η the search stops.
#ifndef KELVRA_PORTFOLIO_CAPPED_NODE_HPP
#define KELVRA_PORTFOLIO_CAPPED_NODE_HPP

#include <functional>
#include <kelvra/portfolio/solve/status.hpp>
#include <kelvra/qp/active_set.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/program.hpp>
#include <vector>

#include "portfolio/integer_search/node_program.hpp"

namespace kelvra::portfolio::detail {

// A node's relaxation as the search reads it.
struct NodeAnswer {
  // optimal, infeasible (proven), or the failure of a relaxation
  Status status = Status::numerical_failure;
  qp::DenseQpResult result;  // the engine's answer (meets the cap if optimal)
  double value = 0;          // the objective's own value at result.x
  // A lower bound on the node's optimum under the cap: −infinity if none.
  double bound = -std::numeric_limits<double>::infinity();
  double eta = 0;  // the multiplier it ended at
  // Every relaxation solved was the objective's own program (penalised):
  // an answer meeting K and P then solves the node.
  bool exact = true;
  bool pruned = false;  // stopped early: `prunes` took the bound
};

// The engine on one program from a warm active set; `activeSet` false
// when the program's Q is known not to suit the active-set path.
using EngineSolve = std::function<qp::DenseQpResult(
    const qp::QuadraticProgram&, const qp::ActiveSet& warm, bool activeSet)>;

// The node `choices` under nodes.cap() (which must be set), from the
// multiplier startEta: the η ≥ 0 at which the penalised relaxation's answer
// meets the cap, 0 when the cap is slack there. Stops as soon as
// `prunes(bound)` says the bound so far closes the node. Infeasible when
// the relaxation's rows are, or when the least measure over them exceeds
// the cap by its dual bound.
NodeAnswer solve_capped_node(NodeProgram& nodes,
                             const std::vector<Choice>& choices,
                             const qp::ActiveSet& warm, double startEta,
                             const EngineSolve& engine,
                             const std::function<bool(double)>& prunes);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_CAPPED_NODE_HPP
