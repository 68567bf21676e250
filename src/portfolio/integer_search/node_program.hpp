// The continuous relaxation of one node of the search for a support: the
// objective's program with each asset left open, held out (xᵢ = 0) or held
// in on one side (xᵢ ≥ P or xᵢ ≤ −P), and the indicators zᵢ ∈ [0, 1] of the
// open assets projected out: zᵢ ≥ xᵢ/uᵢ makes Σz ≤ K the row
// Σ_open xᵢ/uᵢ ≤ K − #in. Every node shares the program's shape, so that a
// parent's active set is its children's warm start.
//
// That row alone bounds little when uᵢ = b, so the objective is
// strengthened too: with a diagonal D ≥ 0 that the weights' block of Q
// keeps above (Q − D ⪰ 0), ½xᵀQx = ½xᵀ(Q − D)x + ½Σdᵢxᵢ², and at any point
// of the node meeting K and P the open assets' part obeys
// Σ_open dᵢxᵢ² ≥ (Σ_open √dᵢ|xᵢ|)²/k ≥ (Σ_open √dᵢxᵢ)²/k (k = the names
// still free to be held, by Cauchy–Schwarz over the support) or, without
// K, Σ_open dᵢxᵢ² ≥ PΣ_open dᵢxᵢ for long-only ones. Either bound in place
// of Σ_open dᵢxᵢ² keeps the program a convex QP below the node's optimum,
// and equal to the objective's program once no asset is open. The
// Cauchy–Schwarz bound is tight only when no open asset carries more than
// 1/k of Σ√dᵢxᵢ, so a larger D is not always a better bound.
//
// Under a quadratic cap (x − c)ᵀP(x − c) ≤ limit, a node's relaxation is
// the program penalised by (η/2)(x − c)ᵀP(x − c) for a multiplier η ≥ 0
// (penalise): its bound less (η/2)(limit − cᵀPc) bounds the capped node
// from below at any η, and its strengthening takes D + ηD_P, which Q + ηP
// keeps above as well.
#ifndef KELVRA_PORTFOLIO_NODE_PROGRAM_HPP
#define KELVRA_PORTFOLIO_NODE_PROGRAM_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/problem/problem.hpp>
#include <kelvra/qp/program.hpp>
#include <optional>
#include <vector>

#include "portfolio/problem/quadratic_constraint.hpp"

namespace kelvra::portfolio::detail {

// What a node says of one asset.
enum class Choice : signed char { open, out, in_long, in_short };

// The weight ranges an asset may take when held, from its effective bounds
// [l, u] and P: long [max(l, P), u], short [l, min(u, −P)]; with P = 0 one
// range, [l, u], counted as long.
struct AssetOptions {
  bool canBeZero;
  bool canBeLong;
  bool canBeShort;
};

class NodeProgram {
 public:
  // The objective's program `base` (weights first, or y = κx with κ last
  // when `homogenised`) for the problem's K and P.
  // `cap`, over the program's variables, is kept by every node (not with
  // `homogenised`).
  NodeProgram(const PortfolioProblem& problem, qp::QuadraticProgram base,
              bool homogenised,
              std::optional<QuadraticConstraint> cap = std::nullopt);

  // The choices at the root: assets whose bounds exclude 0 held in, those
  // that cannot be held held out; the rest open. Empty when some asset can
  // neither be 0 nor held.
  std::vector<Choice> rootChoices() const;
  const AssetOptions& options(Eigen::Index asset) const {
    return options_[static_cast<std::size_t>(asset)];
  }
  // The relaxation of the node `choices`, which the returned program holds
  // until the next call.
  const qp::QuadraticProgram& relaxation(const std::vector<Choice>& choices);
  // Whether the last relaxation's objective is the objective's own (no
  // asset open, or no strengthening), so that its optimum meeting K and P
  // solves the node.
  bool exact() const { return exact_; }
  // Strengthens by D = (1 − share)·δI + share·D̂, with δ below the least
  // eigenvalue of the weights' block and D̂ its separable_diagonal: any
  // share in [0, 1] keeps Q − D positive definite, and which bounds best
  // depends on Σ (the search tries a few at the root). Starts at 0.
  void strengthenBy(double share);
  // Whether the relaxations differ from the objective's program at all.
  bool strengthened() const { return strengthened_; }
  // The cap's multiplier η of the relaxations from now on (0 without a
  // cap): the objective's program plus (η/2)(x − c)ᵀP(x − c), its constant
  // left out. Starts at 0.
  void penalise(double eta);
  double penalty() const { return eta_; }
  const std::optional<QuadraticConstraint>& cap() const { return cap_; }
  // The cap's measure at a solution of the last relaxation, as the
  // relaxation states it: (x − c)ᵀP(x − c) where it is exact, else with the
  // strengthening's share of P, so that the relaxation's bound less
  // (η/2)(limit − cᵀPc) has the slope ½(measure − limit) in η.
  double capMeasure(const Eigen::VectorXd& solution) const;
  // The node's relaxation of ½(x − c)ᵀP(x − c) − ½cᵀPc alone (strengthened
  // by D_P): a bound on it above ½(limit − cᵀPc) leaves no point of the
  // node within the cap.
  const qp::QuadraticProgram& capRelaxation(const std::vector<Choice>& choices);
  // What the penalised program's value at a point adds to the capped
  // node's Lagrangian there: (η/2)(cᵀPc − limit).
  double penaltyConstant() const;
  // An η at which the penalty weighs about as much as the objective: the
  // ratio of the weights blocks' traces, or |c|/limit without an own Q.
  double penaltyScale() const { return capScale_; }
  // ½vᵀQv + cᵀv of the objective's own program, and the size of its
  // terms, |½vᵀQv| + |cᵀv|.
  double ownValue(const Eigen::VectorXd& solution) const;
  double ownScale(const Eigen::VectorXd& solution) const;
  // Whether the objective's own weights block is positive definite, so
  // that the engine's active-set path takes the unpenalised program.
  bool ownDefinite() const { return ownDefinite_; }
  // The last relaxation with the objective's own Q and c: the program an
  // incumbent of a node without open assets solves.
  qp::QuadraticProgram ownProgram() const;
  // The weights of a solution of the program.
  Eigen::VectorXd weights(const Eigen::VectorXd& solution) const;
  Eigen::Index assets() const { return n_; }
  int maxAssets() const { return maxAssets_; }
  double minPosition() const { return minPosition_; }

 private:
  void hold(Eigen::Index i, Choice choice);
  void strengthen(const std::vector<Choice>& choices, int held, bool full);
  void mixDiagonal();
  enum class Strengthening { none, by_count, by_position };

  Eigen::Index n_;
  bool homogenised_;
  int maxAssets_;  // n when the problem sets no limit
  double minPosition_;
  Eigen::VectorXd weightLower_;  // the effective bounds of the weights
  Eigen::VectorXd weightUpper_;
  std::vector<AssetOptions> options_;
  Eigen::VectorXd countWeights_;  // 1/uᵢ, or 0 for a short-capable asset
  qp::QuadraticProgram base_;
  qp::QuadraticProgram program_;
  Eigen::Index countRow_ = -1;      // the row Σ_open xᵢ/uᵢ ≤ K − #in
  Eigen::Index positionRows_ = -1;  // homogenised: n rows yᵢ ∓ Pκ ≷ 0
  Eigen::VectorXd uniform_;         // δ for every asset
  Eigen::VectorXd widest_;          // D̂
  Eigen::VectorXd separable_;       // D (zeros: not strengthened)
  Eigen::VectorXd roots_;           // √D
  double share_ = 0;
  std::optional<QuadraticConstraint> cap_;
  Eigen::MatrixXd ownQ_;  // the objective's Q and c, before any penalty
  Eigen::VectorXd ownC_;
  Eigen::VectorXd capUniform_;  // δ_P and D̂_P, of P's weights block
  Eigen::VectorXd capWidest_;
  Eigen::VectorXd capCentreProduct_;  // P·c
  double capCentreMeasure_ = 0;       // cᵀPc
  double eta_ = 0;
  double capScale_ = 1;
  // How the last relaxation was strengthened, over which open assets.
  Strengthening lastMode_ = Strengthening::none;
  std::vector<Eigen::Index> lastOpen_;
  double lastFree_ = 1;
  qp::QuadraticProgram proof_;
  bool ownDefinite_ = false;
  bool strengthened_ = false;
  bool exact_ = true;
};

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_NODE_PROGRAM_HPP
