// Hierarchical risk parity: single-linkage clustering of the assets on the
// correlation distance, their quasi-diagonal order, and the allocation by
// recursive bisection of that order.
#ifndef KELVRA_PORTFOLIO_HIERARCHICAL_RISK_PARITY_HPP
#define KELVRA_PORTFOLIO_HIERARCHICAL_RISK_PARITY_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <vector>

namespace kelvra::portfolio::detail {

struct HrpAllocation {
  std::vector<Eigen::Index> order;  // asset indices, quasi-diagonal
  Eigen::VectorXd weights;          // in the assets' order, summing to 1
};

// The leaves of the single-linkage dendrogram on dᵢⱼ = √((1 − ρᵢⱼ)/2), left
// to right. Merge m makes cluster n + m and lists first the cluster of the
// smaller index; equal distances merge in the order of their asset pairs
// (i < j, lexicographic). O(n²) time, O(n) memory beyond Σ. The caller
// supplies Σ with a positive diagonal.
std::vector<Eigen::Index> quasi_diagonal_order(const Eigen::MatrixXd& sigma);

// The allocation along quasi_diagonal_order: each list is cut into halves,
// the first of ⌊len/2⌋ assets, and the halves share their parent's weight
// in inverse proportion to the variance of their inverse-variance
// portfolios. The caller supplies Σ with a positive diagonal.
HrpAllocation hierarchical_risk_parity(const Eigen::MatrixXd& sigma);

// The same on Σ = B F Bᵀ + diag(D) in factor form, Σ's entries computed as
// the clustering reads them: O(n² k) time, O(n k) memory, never n × n.
HrpAllocation hierarchical_risk_parity(const FactorModel& model);

}  // namespace kelvra::portfolio::detail

#endif  // KELVRA_PORTFOLIO_HIERARCHICAL_RISK_PARITY_HPP
