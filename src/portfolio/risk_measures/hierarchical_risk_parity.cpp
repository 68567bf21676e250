#include "portfolio/risk_measures/hierarchical_risk_parity.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

namespace kelvra::portfolio::detail {
namespace {

using Index = Eigen::Index;

// An edge of the distance graph, ordered by distance and then by its pair:
// a strict order, so that the minimum spanning tree is unique and Prim's
// tree is the one the merges in this order make.
struct Edge {
  double distance;
  Index first;  // first < second
  Index second;
  bool operator<(const Edge& other) const {
    return std::tie(distance, first, second) <
           std::tie(other.distance, other.first, other.second);
  }
};

// Σ(i, j) is read down column j, which the callers keep fixed.
Edge edge(const Eigen::MatrixXd& sigma, const Eigen::VectorXd& deviation,
          Index i, Index j) {
  const double rho = sigma(i, j) / (deviation(i) * deviation(j));
  return {std::sqrt(std::max(0.0, (1.0 - rho) / 2.0)), std::min(i, j),
          std::max(i, j)};
}

// Prim's algorithm on the complete graph, the distances computed as needed.
std::vector<Edge> spanning_tree(const Eigen::MatrixXd& sigma) {
  const Index n = sigma.rows();
  const Eigen::VectorXd deviation = sigma.diagonal().cwiseSqrt();
  std::vector<Edge> tree;
  std::vector<bool> inTree(static_cast<std::size_t>(n), false);
  std::vector<Edge> nearest(static_cast<std::size_t>(n));
  inTree[0] = true;
  for (Index j = 1; j < n; ++j)
    nearest[static_cast<std::size_t>(j)] = edge(sigma, deviation, j, 0);
  for (Index step = 1; step < n; ++step) {
    Index next = -1;
    for (Index j = 0; j < n; ++j)
      if (!inTree[static_cast<std::size_t>(j)] &&
          (next < 0 || nearest[static_cast<std::size_t>(j)] <
                           nearest[static_cast<std::size_t>(next)]))
        next = j;
    tree.push_back(nearest[static_cast<std::size_t>(next)]);
    inTree[static_cast<std::size_t>(next)] = true;
    for (Index j = 0; j < n; ++j) {
      if (inTree[static_cast<std::size_t>(j)]) continue;
      const Edge candidate = edge(sigma, deviation, j, next);
      if (candidate < nearest[static_cast<std::size_t>(j)])
        nearest[static_cast<std::size_t>(j)] = candidate;
    }
  }
  return tree;
}

Index root_of(std::vector<Index>& parent, Index i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    auto& up = parent[static_cast<std::size_t>(i)];
    up = parent[static_cast<std::size_t>(up)];  // path halving
    i = up;
  }
  return i;
}

// The inverse-variance portfolio of order[begin, end) and its variance.
double half_variance(const Eigen::MatrixXd& sigma,
                     const std::vector<Index>& order, std::size_t begin,
                     std::size_t end) {
  Eigen::VectorXd w(static_cast<Index>(end - begin));
  for (std::size_t k = begin; k < end; ++k)
    w(static_cast<Index>(k - begin)) = 1.0 / sigma(order[k], order[k]);
  w /= w.sum();
  // Σ's columns are read down, each once.
  double variance = 0.0;
  for (std::size_t c = begin; c < end; ++c) {
    const auto column = sigma.col(order[c]);
    double sum = 0.0;
    for (std::size_t a = begin; a < end; ++a)
      sum += column(order[a]) * w(static_cast<Index>(a - begin));
    variance += w(static_cast<Index>(c - begin)) * sum;
  }
  return variance;
}

}  // namespace

std::vector<Index> quasi_diagonal_order(const Eigen::MatrixXd& sigma) {
  const Index n = sigma.rows();
  std::vector<Edge> tree = spanning_tree(sigma);
  std::sort(tree.begin(), tree.end());
  // The union-find's roots, and the cluster index each root stands for.
  std::vector<Index> parent(static_cast<std::size_t>(n));
  std::iota(parent.begin(), parent.end(), Index{0});
  std::vector<Index> cluster = parent;
  // children[c − n] of the cluster c made by a merge, smaller index first.
  std::vector<std::pair<Index, Index>> children;
  for (const Edge& e : tree) {
    const Index a = root_of(parent, e.first);
    const Index b = root_of(parent, e.second);
    const Index ca = cluster[static_cast<std::size_t>(a)];
    const Index cb = cluster[static_cast<std::size_t>(b)];
    children.emplace_back(std::min(ca, cb), std::max(ca, cb));
    parent[static_cast<std::size_t>(b)] = a;
    cluster[static_cast<std::size_t>(a)] =
        n + static_cast<Index>(children.size()) - 1;
  }
  std::vector<Index> order;
  std::vector<Index> pending{n == 1 ? 0 : 2 * n - 2};
  while (!pending.empty()) {
    const Index c = pending.back();
    pending.pop_back();
    if (c < n) {
      order.push_back(c);
      continue;
    }
    const auto& [first, second] = children[static_cast<std::size_t>(c - n)];
    pending.push_back(second);
    pending.push_back(first);
  }
  return order;
}

HrpAllocation hierarchical_risk_parity(const Eigen::MatrixXd& sigma) {
  HrpAllocation allocation{quasi_diagonal_order(sigma),
                           Eigen::VectorXd::Ones(sigma.rows())};
  const std::vector<Index>& order = allocation.order;
  std::vector<std::pair<std::size_t, std::size_t>> lists{{0, order.size()}};
  while (!lists.empty()) {
    const auto [begin, end] = lists.back();
    lists.pop_back();
    if (end - begin < 2) continue;
    const std::size_t middle = begin + (end - begin) / 2;
    const double v1 = half_variance(sigma, order, begin, middle);
    const double v2 = half_variance(sigma, order, middle, end);
    const double alpha = 1.0 - v1 / (v1 + v2);
    for (std::size_t k = begin; k < middle; ++k)
      allocation.weights(order[k]) *= alpha;
    for (std::size_t k = middle; k < end; ++k)
      allocation.weights(order[k]) *= 1.0 - alpha;
    lists.emplace_back(begin, middle);
    lists.emplace_back(middle, end);
  }
  return allocation;
}

}  // namespace kelvra::portfolio::detail
