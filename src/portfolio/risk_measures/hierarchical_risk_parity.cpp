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

// Σ held densely: its columns as they are.
struct DenseColumns {
  const Eigen::MatrixXd& sigma;
  Index size() const { return sigma.rows(); }
  Eigen::VectorXd diagonal() const { return sigma.diagonal(); }
  auto column(Index j) const { return sigma.col(j); }
  // wᵀΣw over the assets order[begin, end), w in that order; Σ's columns
  // read down, each once.
  double variance(const std::vector<Index>& order, std::size_t begin,
                  std::size_t end, const Eigen::VectorXd& w) const {
    double variance = 0.0;
    for (std::size_t c = begin; c < end; ++c) {
      const auto col = sigma.col(order[c]);
      double sum = 0.0;
      for (std::size_t a = begin; a < end; ++a)
        sum += col(order[a]) * w(static_cast<Index>(a - begin));
      variance += w(static_cast<Index>(c - begin)) * sum;
    }
    return variance;
  }
};

// Σ = B F Bᵀ + diag(D): a column in O(n k), never the n×n matrix.
struct FactorColumns {
  const FactorModel& model;
  Index size() const { return model.loadings().rows(); }
  Eigen::VectorXd diagonal() const {
    return model.specificVariance() +
           (model.loadings() * model.factorCovariance())
               .cwiseProduct(model.loadings())
               .rowwise()
               .sum();
  }
  Eigen::VectorXd column(Index j) const {
    Eigen::VectorXd col =
        model.loadings() *
        (model.factorCovariance() * model.loadings().row(j).transpose());
    col(j) += model.specificVariance()(j);
    return col;
  }
  double variance(const std::vector<Index>& order, std::size_t begin,
                  std::size_t end, const Eigen::VectorXd& w) const {
    Eigen::VectorXd exposure = Eigen::VectorXd::Zero(model.loadings().cols());
    double specific = 0.0;
    for (std::size_t a = begin; a < end; ++a) {
      const double wa = w(static_cast<Index>(a - begin));
      exposure += wa * model.loadings().row(order[a]).transpose();
      specific += wa * wa * model.specificVariance()(order[a]);
    }
    return exposure.dot(model.factorCovariance() * exposure) + specific;
  }
};

// The edge to asset j from the asset whose column of Σ is given.
template <class Column>
Edge edge(const Column& column, const Eigen::VectorXd& deviation, Index i,
          Index j) {
  const double rho = column(i) / (deviation(i) * deviation(j));
  return {std::sqrt(std::max(0.0, (1.0 - rho) / 2.0)), std::min(i, j),
          std::max(i, j)};
}

// Prim's algorithm on the complete graph, the distances computed as needed,
// one column of Σ a step.
template <class Covariance>
std::vector<Edge> spanning_tree(const Covariance& sigma) {
  const Index n = sigma.size();
  const Eigen::VectorXd deviation = sigma.diagonal().cwiseSqrt();
  std::vector<Edge> tree;
  std::vector<bool> inTree(static_cast<std::size_t>(n), false);
  std::vector<Edge> nearest(static_cast<std::size_t>(n));
  inTree[0] = true;
  {
    const auto first = sigma.column(0);
    for (Index j = 1; j < n; ++j)
      nearest[static_cast<std::size_t>(j)] = edge(first, deviation, j, 0);
  }
  for (Index step = 1; step < n; ++step) {
    Index next = -1;
    for (Index j = 0; j < n; ++j)
      if (!inTree[static_cast<std::size_t>(j)] &&
          (next < 0 || nearest[static_cast<std::size_t>(j)] <
                           nearest[static_cast<std::size_t>(next)]))
        next = j;
    tree.push_back(nearest[static_cast<std::size_t>(next)]);
    inTree[static_cast<std::size_t>(next)] = true;
    const auto column = sigma.column(next);
    for (Index j = 0; j < n; ++j) {
      if (inTree[static_cast<std::size_t>(j)]) continue;
      const Edge candidate = edge(column, deviation, j, next);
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
template <class Covariance>
double half_variance(const Covariance& sigma, const Eigen::VectorXd& diagonal,
                     const std::vector<Index>& order, std::size_t begin,
                     std::size_t end) {
  Eigen::VectorXd w(static_cast<Index>(end - begin));
  for (std::size_t k = begin; k < end; ++k)
    w(static_cast<Index>(k - begin)) = 1.0 / diagonal(order[k]);
  w /= w.sum();
  return sigma.variance(order, begin, end, w);
}

template <class Covariance>
std::vector<Index> order_of(const Covariance& sigma) {
  const Index n = sigma.size();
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

template <class Covariance>
HrpAllocation allocation_of(const Covariance& sigma) {
  const Eigen::VectorXd diagonal = sigma.diagonal();
  HrpAllocation allocation{order_of(sigma),
                           Eigen::VectorXd::Ones(sigma.size())};
  const std::vector<Index>& order = allocation.order;
  std::vector<std::pair<std::size_t, std::size_t>> lists{{0, order.size()}};
  while (!lists.empty()) {
    const auto [begin, end] = lists.back();
    lists.pop_back();
    if (end - begin < 2) continue;
    const std::size_t middle = begin + (end - begin) / 2;
    const double v1 = half_variance(sigma, diagonal, order, begin, middle);
    const double v2 = half_variance(sigma, diagonal, order, middle, end);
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

}  // namespace

std::vector<Index> quasi_diagonal_order(const Eigen::MatrixXd& sigma) {
  return order_of(DenseColumns{sigma});
}

HrpAllocation hierarchical_risk_parity(const Eigen::MatrixXd& sigma) {
  return allocation_of(DenseColumns{sigma});
}

HrpAllocation hierarchical_risk_parity(const FactorModel& model) {
  return allocation_of(FactorColumns{model});
}

}  // namespace kelvra::portfolio::detail
