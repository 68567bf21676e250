// Branch and bound over a NodeProgram's relaxations: the support of at most
// K names, each at least P, that minimises the objective's program.
#ifndef KELVRA_PORTFOLIO_BRANCH_AND_BOUND_HPP
#define KELVRA_PORTFOLIO_BRANCH_AND_BOUND_HPP

#include <kelvra/portfolio/solve/status.hpp>
#include <kelvra/qp/dense_qp.hpp>
#include <kelvra/qp/program.hpp>
#include <limits>
#include <string>

#include "portfolio/integer_search/node_program.hpp"

namespace kelvra::portfolio::detail {

// The search stops with its best answer after this many seconds or nodes
// (0: no node limit).
struct SearchLimits {
  double seconds = std::numeric_limits<double>::infinity();
  long nodes = 0;
};

// An answer of value f is proven when its relative gap to the bound b is at
// most this: (f − b)/s with s the size of the objective's terms at the
// answer, max(|f|, |½xᵀQx| + |cᵀx|); for the homogenised Sharpe program,
// whose f = yᵀ(Σ + γI)y is the squared inverse of the ratio at a fixed
// excess, the ratio's own relative gap √(f/b) − 1.
inline constexpr double kSearchGapTolerance = 1e-6;

struct SearchOutcome {
  // optimal (proven within kSearchGapTolerance), infeasible (every branch
  // is), time_limit, node_limit, or numerical_failure (a relaxation failed
  // where its bound was needed).
  Status status = Status::numerical_failure;
  bool found = false;            // an answer meeting K and P exists
  qp::QuadraticProgram program;  // the restricted program it solves
  qp::DenseQpResult answer;      // its solution
  double eta = 0;  // the cap's multiplier it was solved at (0 without one)
  double value = std::numeric_limits<double>::infinity();   // its objective
  double bound = -std::numeric_limits<double>::infinity();  // proven
  double gap = std::numeric_limits<double>::infinity();     // relative
  long nodes = 0;       // relaxations solved
  long iterations = 0;  // the engine's, over every solve
  std::string message;  // why, when not optimal
};

// Best bound first (the deeper node among equals), each node warm-started
// from its parent's active set on the engine's active-set path (the
// interior point where that path cannot answer), pruned by the dual bound
// of its relaxation or by the engine's infeasibility; the relaxation
// rounded to its K largest weights and re-solved gives incumbents.
SearchOutcome branch_and_bound(NodeProgram& nodes, const SearchLimits& limits,
                               bool homogenised);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_BRANCH_AND_BOUND_HPP
