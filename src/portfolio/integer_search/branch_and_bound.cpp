#include "portfolio/integer_search/branch_and_bound.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <kelvra/qp/active_set.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "portfolio/integer_search/capped_node.hpp"
#include "portfolio/integer_search/dual_bound.hpp"

namespace kelvra::portfolio::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A weight the relaxation leaves below this in magnitude is not held: the
// engine keeps bounds exactly, so a zero weight is 0.
constexpr double kZero = 1e-9;
// The rounding heuristic runs at the root and then at every this many nodes.
constexpr long kHeuristicEvery = 16;
// The shares of the strengthening (NodeProgram::strengthenBy) tried at the
// root before the search, then the best one's neighbours at this distance.
constexpr double kShares[] = {0, 0.25, 0.5, 0.75, 1};
constexpr double kShareRefinement = 0.125;

struct Node {
  std::vector<Choice> choices;
  qp::ActiveSet warm;
  double bound;
  int depth;
  double eta = 0;  // the parent's multiplier of the cap
};

// The heap's order: the lowest bound on top, the deeper node among equals.
bool after(const Node& a, const Node& b) {
  if (a.bound != b.bound) return a.bound > b.bound;
  return a.depth < b.depth;
}

bool held(Choice c) { return c == Choice::in_long || c == Choice::in_short; }

class Search {
 public:
  Search(NodeProgram& nodes, const SearchLimits& limits, bool homogenised)
      : nodes_(nodes),
        limits_(limits),
        homogenised_(homogenised),
        start_(std::chrono::steady_clock::now()) {}

  SearchOutcome run();

 private:
  qp::DenseQpResult engine(const qp::QuadraticProgram& program,
                           const qp::ActiveSet& warm, bool activeSet);
  NodeAnswer solve(const std::vector<Choice>& choices,
                   const qp::ActiveSet& warm, double eta);
  double gap(double bound) const {
    if (!out_.found) return kInfinity;
    if (homogenised_)
      return bound > 0 ? std::sqrt(out_.value / bound) - 1 : kInfinity;
    return (out_.value - bound) / scale_;
  }
  bool prunable(double bound) const {
    return gap(bound) <= kSearchGapTolerance;
  }
  void process(Node node);
  void try_support(std::vector<Choice> choices, const qp::ActiveSet& warm,
                   double eta);
  std::vector<Choice> support_of(const std::vector<Choice>& choices,
                                 const Eigen::VectorXd& x) const;
  std::vector<Choice> rounded(const std::vector<Choice>& choices,
                              const Eigen::VectorXd& x) const;
  Eigen::Index branching_asset(const std::vector<Choice>& choices,
                               const Eigen::VectorXd& x, bool countExceeded,
                               bool belowMinimum) const;
  std::optional<Status> limit_reached() const;
  void choose_strengthening(const std::vector<Choice>& root);

  NodeProgram& nodes_;
  SearchLimits limits_;
  bool homogenised_;
  double scale_ = 1;  // the size of the incumbent's objective terms
  std::chrono::steady_clock::time_point start_;
  std::vector<Node> heap_;
  SearchOutcome out_;
  bool activeSetWorks_ = true;
  long engineCalls_ = 0;
  double rootEta_ = 0;              // the cap's multiplier the root starts from
  double closedBound_ = kInfinity;  // the least bound of a pruned node
  double lostBound_ = kInfinity;    // of a node whose relaxation failed
};

qp::DenseQpResult Search::engine(const qp::QuadraticProgram& program,
                                 const qp::ActiveSet& warm, bool activeSet) {
  if (activeSetWorks_ && activeSet) {
    ++engineCalls_;
    qp::DenseQpResult r = qp::solve_active_set(program, {}, warm);
    out_.iterations += r.iterations;
    if (r.status == Status::optimal) return r;
    // A Q that is only semi-definite (a Sharpe scale, turnover variables)
    // fails the path's factorisation at the first solve already.
    if (engineCalls_ == 1 && r.status == Status::numerical_failure)
      activeSetWorks_ = false;
  }
  // The interior point's certificate confirms an infeasibility.
  qp::DenseQpResult r = qp::solve_dense_qp(program);
  out_.iterations += r.iterations;
  return r;
}

// One relaxation (a node or an incumbent's support): the engine's answer
// and its dual bound, or under a cap the search over its multiplier from
// the parent's.
NodeAnswer Search::solve(const std::vector<Choice>& choices,
                         const qp::ActiveSet& warm, double eta) {
  ++out_.nodes;
  const auto engineOf = [this](const qp::QuadraticProgram& program,
                               const qp::ActiveSet& from, bool activeSet) {
    return engine(program, from, activeSet);
  };
  if (nodes_.cap())
    return solve_capped_node(nodes_, choices, warm, eta, engineOf,
                             [this](double bound) { return prunable(bound); });
  const qp::QuadraticProgram& program = nodes_.relaxation(choices);
  NodeAnswer a;
  a.result = engine(program, warm, true);
  a.status = a.result.status;
  a.exact = nodes_.exact();
  if (a.status != Status::optimal) return a;
  a.value = a.result.objective;
  a.bound = std::min(a.result.objective, dual_bound(program, a.result));
  return a;
}

std::optional<Status> Search::limit_reached() const {
  if (limits_.nodes > 0 && out_.nodes >= limits_.nodes)
    return Status::node_limit;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
          .count();
  if (seconds >= limits_.seconds) return Status::time_limit;
  return std::nullopt;
}

// Every open asset held on its side if the relaxation holds it, out if not.
std::vector<Choice> Search::support_of(const std::vector<Choice>& choices,
                                       const Eigen::VectorXd& x) const {
  std::vector<Choice> support = choices;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    Choice& c = support[static_cast<std::size_t>(i)];
    if (c != Choice::open) continue;
    const AssetOptions& o = nodes_.options(i);
    if (std::abs(x[i]) <= kZero && o.canBeZero)
      c = Choice::out;
    else
      c = (x[i] >= 0 && o.canBeLong) || !o.canBeShort ? Choice::in_long
                                                      : Choice::in_short;
  }
  return support;
}

// The open assets of the largest weights held, up to K names (those at
// least P/2 without K), the rest out.
std::vector<Choice> Search::rounded(const std::vector<Choice>& choices,
                                    const Eigen::VectorXd& x) const {
  std::vector<Eigen::Index> open;
  long count = 0;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const Choice c = choices[static_cast<std::size_t>(i)];
    if (c == Choice::open && std::abs(x[i]) > kZero) open.push_back(i);
    count += held(c);
  }
  std::sort(open.begin(), open.end(), [&x](Eigen::Index a, Eigen::Index b) {
    return std::abs(x[a]) > std::abs(x[b]);
  });
  Eigen::VectorXd kept = Eigen::VectorXd::Zero(x.size());
  for (Eigen::Index i : open) {
    if (count >= nodes_.maxAssets()) break;
    if (std::abs(x[i]) < nodes_.minPosition() / 2) break;
    kept[i] = x[i];
    ++count;
  }
  return support_of(choices, kept);
}

// The open asset to branch on: with too many names, the one whose implied
// indicator |xᵢ| is most fractional; with a weight inside (0, P), the one
// furthest inside; otherwise (a strengthened relaxation that meets K and P)
// the largest open weight, or any open asset.
Eigen::Index Search::branching_asset(const std::vector<Choice>& choices,
                                     const Eigen::VectorXd& x,
                                     bool countExceeded,
                                     bool belowMinimum) const {
  Eigen::Index best = -1;
  double bestScore = -1;
  const double P = nodes_.minPosition();
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    if (choices[static_cast<std::size_t>(i)] != Choice::open) continue;
    const double a = std::abs(x[i]);
    double score = a;
    if (countExceeded) {
      if (a <= kZero) continue;
      // A weight of 1 or more still scores a little: it may be the only one.
      score = std::max(std::min(a, 1 - a), 1e-3 * a);
    } else if (belowMinimum) {
      if (a <= kZero || a >= P) continue;
      score = std::min(a, P - a);
    }
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

void Search::try_support(std::vector<Choice> choices, const qp::ActiveSet& warm,
                         double eta) {
  NodeAnswer a = solve(choices, warm, eta);
  if (a.status != Status::optimal || a.pruned || a.value >= out_.value) return;
  out_.found = true;
  out_.value = a.value;
  scale_ = std::max({std::abs(a.value), nodes_.ownScale(a.result.x),
                     std::numeric_limits<double>::min()});
  out_.program = nodes_.ownProgram();
  out_.answer = std::move(a.result);
  out_.eta = a.eta;
}

void Search::process(Node node) {
  const NodeAnswer a = solve(node.choices, node.warm, node.eta);
  if (a.status == Status::infeasible) return;
  if (a.status != Status::optimal) {
    lostBound_ = std::min(lostBound_, std::max(node.bound, a.bound));
    return;
  }
  const qp::DenseQpResult& r = a.result;
  const double bound = std::max(node.bound, a.bound);
  if (a.pruned || prunable(bound)) {
    closedBound_ = std::min(closedBound_, bound);
    return;
  }
  const Eigen::VectorXd x = nodes_.weights(r.x);
  long count = 0;
  bool belowMinimum = false;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const Choice c = node.choices[static_cast<std::size_t>(i)];
    if (held(c)) ++count;
    if (c != Choice::open || std::abs(x[i]) <= kZero) continue;
    ++count;
    belowMinimum = belowMinimum || std::abs(x[i]) < nodes_.minPosition();
  }
  const bool countExceeded = count > nodes_.maxAssets();
  const bool exact = a.exact;
  const qp::ActiveSet warm = qp::active_set_of(r);
  if (!countExceeded && !belowMinimum) {
    // The relaxation's optimum meets K and P: its support, re-solved
    // exactly with the zeros held out, is a portfolio; when the relaxation
    // is the objective's own, it solves the node.
    try_support(support_of(node.choices, x), warm, a.eta);
    if (exact || prunable(bound)) {
      closedBound_ = std::min(closedBound_, bound);
      return;
    }
  } else if (out_.nodes == 1 || out_.nodes % kHeuristicEvery == 0) {
    try_support(rounded(node.choices, x), warm, a.eta);
  }
  if (prunable(bound)) {
    closedBound_ = std::min(closedBound_, bound);
    return;
  }
  const Eigen::Index j =
      branching_asset(node.choices, x, countExceeded, belowMinimum);
  if (j < 0) {
    lostBound_ = std::min(lostBound_, bound);
    return;
  }
  const AssetOptions& o = nodes_.options(j);
  const auto child = [&](Choice c) {
    Node n{node.choices, warm, bound, node.depth + 1, a.eta};
    n.choices[static_cast<std::size_t>(j)] = c;
    heap_.push_back(std::move(n));
    std::push_heap(heap_.begin(), heap_.end(), after);
  };
  if (o.canBeZero) child(Choice::out);
  if (o.canBeShort) child(Choice::in_short);
  if (o.canBeLong) child(Choice::in_long);
}

// The share whose root relaxation bounds highest: the bound as a function of
// D is concave, and at the root it predicts the tree's well enough. These
// trials are not nodes of the tree, so the limits count none of them.
void Search::choose_strengthening(const std::vector<Choice>& root) {
  // Under a cap the penalty strengthens too, even where Q alone cannot.
  if (nodes_.cap()) nodes_.penalise(nodes_.penaltyScale());
  if (!nodes_.strengthened()) return;
  double best = -kInfinity, bestShare = 0;
  qp::ActiveSet warm;
  double eta = nodes_.penaltyScale();
  const auto trial = [&](double share) {
    nodes_.strengthenBy(share);
    if (nodes_.cap()) {
      const NodeAnswer a = solve_capped_node(
          nodes_, root, warm, eta,
          [this](const qp::QuadraticProgram& program, const qp::ActiveSet& from,
                 bool activeSet) { return engine(program, from, activeSet); },
          [](double) { return false; });
      if (a.status != Status::optimal) return;
      warm = qp::active_set_of(a.result);
      eta = a.eta;
      if (a.bound > best) {
        best = a.bound;
        bestShare = share;
        rootEta_ = a.eta;
      }
      return;
    }
    const qp::QuadraticProgram& program = nodes_.relaxation(root);
    const qp::DenseQpResult r = qp::solve_active_set(program, {}, warm);
    out_.iterations += r.iterations;
    if (r.status != Status::optimal) return;
    warm = qp::active_set_of(r);
    const double bound = std::min(r.objective, dual_bound(program, r));
    if (bound > best) {
      best = bound;
      bestShare = share;
    }
  };
  for (double share : kShares) trial(share);
  const double centre = bestShare;
  for (double share : {centre - kShareRefinement, centre + kShareRefinement})
    if (share >= 0 && share <= 1) trial(share);
  nodes_.strengthenBy(bestShare);
}

SearchOutcome Search::run() {
  std::vector<Choice> root = nodes_.rootChoices();
  if (root.empty()) {
    out_.status = Status::infeasible;
    out_.message = "an asset can be neither 0 nor held";
    return out_;
  }
  choose_strengthening(root);
  heap_.push_back({std::move(root), {}, -kInfinity, 0, rootEta_});
  std::optional<Status> stopped;
  while (!heap_.empty()) {
    if ((stopped = limit_reached())) break;
    std::pop_heap(heap_.begin(), heap_.end(), after);
    Node node = std::move(heap_.back());
    heap_.pop_back();
    if (prunable(node.bound)) {
      closedBound_ = std::min(closedBound_, node.bound);
      continue;
    }
    process(std::move(node));
  }
  double bound = std::min({out_.value, closedBound_, lostBound_});
  for (const Node& node : heap_) bound = std::min(bound, node.bound);
  out_.bound = bound;
  out_.gap = std::max(0.0, gap(bound));
  if (stopped) {
    out_.status = *stopped;
    out_.message = std::string("the search stopped at its ") +
                   (*stopped == Status::time_limit ? "time" : "node") +
                   " limit after " + std::to_string(out_.nodes) + " nodes";
  } else if (lostBound_ < kInfinity && !prunable(lostBound_)) {
    out_.status = Status::numerical_failure;
    out_.message =
        "a relaxation of the search failed, so its branch is "
        "not proven";
  } else if (!out_.found) {
    out_.status = Status::infeasible;
    out_.message = "every branch of the search is infeasible";
  } else {
    out_.status = Status::optimal;
  }
  return out_;
}

}  // namespace

SearchOutcome branch_and_bound(NodeProgram& nodes, const SearchLimits& limits,
                               bool homogenised) {
  return Search(nodes, limits, homogenised).run();
}

}  // namespace kelvra::portfolio::detail
