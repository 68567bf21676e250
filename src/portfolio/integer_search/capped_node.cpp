#include "portfolio/integer_search/capped_node.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "portfolio/integer_search/dual_bound.hpp"

namespace kelvra::portfolio::detail {
namespace {

// √measure is matched to the cap to this relative accuracy, well inside the
// layer's feasibility tolerance on the answer.
constexpr double kCapAccuracy = 1e-10;
// Bracketing multiplies η by this; after kProofAfter steps the least
// measure over the node's rows is checked against the cap once.
constexpr double kGrowth = 4;
constexpr int kBracketSteps = 40;
constexpr int kProofAfter = 6;
constexpr int kSearchSteps = 80;
// The bracket, relative to its upper end, below which the answers no
// longer tell its ends apart: their mix meets the cap instead.
constexpr double kNarrowest = 1e-13;

struct Point {
  double eta = 0;
  double excess = std::numeric_limits<double>::quiet_NaN();  // √m − cap
  qp::DenseQpResult result;
};

class CappedNode {
 public:
  CappedNode(NodeProgram& nodes, const std::vector<Choice>& choices,
             const qp::ActiveSet& warm, const EngineSolve& engine,
             const std::function<bool(double)>& prunes)
      : nodes_(nodes),
        choices_(choices),
        last_(warm),
        engine_(engine),
        prunes_(prunes),
        limit_(std::sqrt(nodes.cap()->limit)) {}

  NodeAnswer run(double startEta);

 private:
  // The penalised relaxation at η; its bound joins the node's.
  Point at(double eta);
  // Whether the point ends the search (failed, pruned or within accuracy);
  // then out_ says how.
  bool ends(const Point& p);
  void finish(Point p);
  bool proven_infeasible();
  Point mixed(const Point& low, const Point& high) const;

  NodeProgram& nodes_;
  const std::vector<Choice>& choices_;
  qp::ActiveSet last_;
  const EngineSolve& engine_;
  const std::function<bool(double)>& prunes_;
  double limit_;
  NodeAnswer out_;
};

Point CappedNode::at(double eta) {
  nodes_.penalise(eta);
  const qp::QuadraticProgram& program = nodes_.relaxation(choices_);
  out_.exact = out_.exact && nodes_.exact();
  Point p{eta, std::numeric_limits<double>::quiet_NaN(),
          engine_(program, last_, eta > 0 || nodes_.ownDefinite())};
  if (p.result.status != Status::optimal) return p;
  last_ = qp::active_set_of(p.result);
  out_.bound = std::max(
      out_.bound, std::min(p.result.objective, dual_bound(program, p.result)) +
                      nodes_.penaltyConstant());
  // The bound's slope in η, ½(measure − limit), as a distance in √measure.
  p.excess = (nodes_.capMeasure(p.result.x) - limit_ * limit_) / (2 * limit_);
  return p;
}

void CappedNode::finish(Point p) {
  out_.status = Status::optimal;
  out_.value = nodes_.ownValue(p.result.x);
  out_.eta = p.eta;
  out_.result = std::move(p.result);
}

bool CappedNode::ends(const Point& p) {
  if (p.result.status != Status::optimal || !std::isfinite(p.excess)) {
    out_.status = p.result.status == Status::optimal ? Status::numerical_failure
                                                     : p.result.status;
    out_.result = p.result;
    return true;
  }
  if (prunes_(out_.bound)) {
    out_.status = Status::optimal;
    out_.pruned = true;
    return true;
  }
  if (std::abs(p.excess) > kCapAccuracy * limit_) return false;
  finish(p);
  return true;
}

// The least cap measure of the node's relaxation, bounded from below by
// its dual: above the cap, the Lagrangian bound grows without end in η,
// so no point of the node meets the cap.
bool CappedNode::proven_infeasible() {
  const QuadraticConstraint& cap = *nodes_.cap();
  const qp::QuadraticProgram& program = nodes_.capRelaxation(choices_);
  const qp::DenseQpResult r = engine_(program, {}, false);
  if (r.status == Status::infeasible) return true;
  if (r.status != Status::optimal) return false;
  const double centre =
      cap.center.size() > 0 ? cap.center.dot(cap.P * cap.center) : 0.0;
  const double least =
      2 * std::min(r.objective, dual_bound(program, r)) + centre;
  return least > cap.limit * (1 + 1e-9);
}

// θ·low + (1 − θ)·high with the measure at the cap, feasible for the rows
// as both ends are: with e = x_high − c and d = x_low − x_high the measure
// is eᵀPe + 2θdᵀPe + θ²dᵀPd, solved in the form without cancellation.
Point CappedNode::mixed(const Point& low, const Point& high) const {
  // A strengthened relaxation's ends bracket its own measure, not the cap's:
  // its answer only steers the branching.
  if (!out_.exact) return high;
  const QuadraticConstraint& cap = *nodes_.cap();
  const Eigen::VectorXd d = low.result.x - high.result.x;
  const Eigen::VectorXd e = cap.offset(high.result.x);
  const Eigen::VectorXd Pe = cap.P * e;
  const double a = d.dot(cap.P * d), b = d.dot(Pe), c = e.dot(Pe) - cap.limit;
  double theta = -c / (b + std::sqrt(b * b - a * c));
  if (!std::isfinite(theta)) theta = 0;  // high as it is
  theta = std::clamp(theta, 0.0, 1.0);
  Point p = theta < 0.5 ? high : low;
  p.result.x = high.result.x + theta * d;
  p.excess = 0;
  return p;
}

NodeAnswer CappedNode::run(double startEta) {
  Point first = at(startEta);
  if (ends(first)) return out_;
  // Slack without a penalty: the node's answer is the relaxation's own.
  if (first.eta == 0 && first.excess < 0) {
    finish(std::move(first));
    return out_;
  }
  Point low, high;  // excess > 0 at low, < 0 at high
  if (first.excess < 0) {
    high = std::move(first);
    Point zero = at(0);
    if (ends(zero)) return out_;
    if (zero.excess < 0) {
      finish(std::move(zero));
      return out_;
    }
    low = std::move(zero);
  } else {
    // The parent's η may sit near 0, far below where the penalty weighs.
    double eta = std::max(kGrowth * first.eta, nodes_.penaltyScale());
    low = std::move(first);
    for (int k = 0;; ++k, eta *= kGrowth) {
      if (k == kBracketSteps) {
        out_.status = Status::numerical_failure;
        return out_;
      }
      if (k == kProofAfter && proven_infeasible()) {
        out_.status = Status::infeasible;
        return out_;
      }
      Point p = at(eta);
      if (ends(p)) return out_;
      if (p.excess < 0) {
        high = std::move(p);
        break;
      }
      low = std::move(p);
    }
  }
  // Regula falsi with the Illinois halving, bisecting when the secant
  // point crowds an end of the bracket.
  double lowWeight = 1, highWeight = 1;
  for (int k = 0; k < kSearchSteps; ++k) {
    const double width = high.eta - low.eta;
    if (width <= kNarrowest * high.eta) {
      finish(mixed(low, high));
      return out_;
    }
    const double a = low.excess * lowWeight, b = high.excess * highWeight;
    double t = low.eta + width * a / (a - b);
    if (!(t > low.eta + 0.01 * width && t < high.eta - 0.01 * width))
      t = low.eta + width / 2;
    Point p = at(t);
    if (ends(p)) return out_;
    if (p.excess > 0) {
      low = std::move(p);
      lowWeight = 1;
      highWeight /= 2;
    } else {
      high = std::move(p);
      highWeight = 1;
      lowWeight /= 2;
    }
  }
  finish(mixed(low, high));
  return out_;
}

}  // namespace

NodeAnswer solve_capped_node(NodeProgram& nodes,
                             const std::vector<Choice>& choices,
                             const qp::ActiveSet& warm, double startEta,
                             const EngineSolve& engine,
                             const std::function<bool(double)>& prunes) {
  return CappedNode(nodes, choices, warm, engine, prunes).run(startEta);
}

}  // namespace kelvra::portfolio::detail
