// A portfolio problem as a user states it: assets with expected returns and
// a covariance, checked when the problem is made, and the constraints every
// objective shares (bounds, budget, groups, turnover, an L2 penalty). Eigen's
// dense types are the interface because μ and Σ are dense by nature.
#ifndef KELVRA_PORTFOLIO_PROBLEM_HPP
#define KELVRA_PORTFOLIO_PROBLEM_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// Σ is symmetric when max |Σij − Σji| ≤ kSymmetryTolerance · max |Σij|:
// a covariance written out to 17 digits and read back stays well inside.
inline constexpr double kSymmetryTolerance = 1e-10;
// Σ is positive semi-definite when its smallest eigenvalue is at least
// −kPsdTolerance · max Σii: rounding in a sample covariance of fewer periods
// than assets stays inside, an indefinite matrix does not.
inline constexpr double kPsdTolerance = 1e-10;

// A named set of assets whose total weight must lie in [lower, upper]
// (a sector, a region). ±infinity leaves a side open.
struct Group {
  std::string name;
  std::vector<std::string> assets;
  double lower;
  double upper;
};

// The assets and constraints of a portfolio problem, for any Objective:
//   lᵢ ≤ xᵢ ≤ uᵢ,  Σᵢ xᵢ = b,  L_g ≤ Σ_{i∈g} xᵢ ≤ U_g for every group g,
//   optionally Σᵢ |xᵢ − x⁰ᵢ| ≤ τ, and the penalty γ‖x‖² added to the objective.
// Defaults: 0 ≤ xᵢ ≤ 1, b = 1, no group, no turnover limit, γ = 0. Setters
// check their arguments (sizes, names, NaN) and throw std::invalid_argument;
// whether the constraints can hold together is decided by solve(), which
// reports an infeasible result with the reason. A limit no portfolio can
// reach (1e20 or more in magnitude, or past what the budget and the other
// bounds allow) binds nothing: solve() leaves it out of, or clips it in,
// the program its solver sees, and the problem still reports it as set.
//
// With names {"A", "B"}, μ = (0.1, 0.2) and Σ = diag(0.04, 0.09), the
// minimum-variance portfolio is x = (9/13, 4/13).
class KELVRA_PORTFOLIO_EXPORT PortfolioProblem {
 public:
  // n names (distinct, non-empty), μ of n values, Σ n×n. Throws
  // std::invalid_argument naming the check that failed and by how much:
  // sizes, duplicate or empty names, a value that is not finite, asymmetry
  // above kSymmetryTolerance, an eigenvalue below −kPsdTolerance · max Σii.
  // Throws NotEnoughMemory (solve.hpp) when the process has not the room
  // for the check's factorisation.
  PortfolioProblem(std::vector<std::string> names, Eigen::VectorXd mu,
                   Eigen::MatrixXd sigma);

  // The same bounds for every asset; infinite bounds are allowed, NaN is not.
  PortfolioProblem& setBounds(double lower, double upper);
  // One bound per asset (n values each); throws on another size or a NaN.
  PortfolioProblem& setBounds(const Eigen::VectorXd& lower,
                              const Eigen::VectorXd& upper);
  // The bounds of one asset; throws when no asset has that name.
  PortfolioProblem& setAssetBounds(const std::string& asset, double lower,
                                   double upper);
  // Σᵢ xᵢ = budget (1 fully invested, 0 market neutral); finite.
  PortfolioProblem& setBudget(double budget);
  // Adds a group; throws for an empty or repeated group name, an empty or
  // unknown asset list, an asset listed twice, or a NaN limit.
  PortfolioProblem& addGroup(Group group);
  // Σᵢ |xᵢ − currentᵢ| ≤ limit against the current holdings (n finite
  // values); limit finite and ≥ 0.
  PortfolioProblem& setTurnover(const Eigen::VectorXd& current, double limit);
  // Adds γ‖x‖² to the objective (γ finite and ≥ 0; 0 switches it off).
  PortfolioProblem& setL2Penalty(double gamma);
  // At most K weights non-zero (K ≥ 0); solve() searches for the best
  // support by branch and bound. Throws for a negative K.
  PortfolioProblem& setMaxAssets(int maxAssets);
  // Every weight 0 or at least P in magnitude (P finite and ≥ 0; 0
  // switches it off); solved by the same search.
  PortfolioProblem& setMinPosition(double minPosition);

  Eigen::Index size() const { return mu_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  const Eigen::VectorXd& mu() const { return mu_; }
  const Eigen::MatrixXd& sigma() const { return sigma_; }
  const Eigen::VectorXd& lower() const { return lower_; }
  const Eigen::VectorXd& upper() const { return upper_; }
  double budget() const { return budget_; }
  const std::vector<Group>& groups() const { return groups_; }
  // The asset indices of each group, in the order of groups().
  const std::vector<std::vector<Eigen::Index>>& groupMembers() const {
    return groupMembers_;
  }
  bool hasTurnover() const { return turnoverLimit_ >= 0; }
  // The current holdings and τ; empty and −1 without a turnover limit.
  const Eigen::VectorXd& currentWeights() const { return current_; }
  double turnoverLimit() const { return turnoverLimit_; }
  double l2Penalty() const { return gamma_; }
  bool hasMaxAssets() const { return maxAssets_ >= 0; }
  // K, or −1 without a limit on the number of names.
  int maxAssets() const { return maxAssets_; }
  // P, 0 without a minimum position.
  double minPosition() const { return minPosition_; }
  // Whether a cardinality or minimum position makes the problem a search.
  bool hasSelection() const { return hasMaxAssets() || minPosition_ > 0; }
  // The position of an asset in names(); throws std::invalid_argument,
  // naming `caller`, when there is none.
  Eigen::Index indexOf(const std::string& asset,
                       const char* caller = "PortfolioProblem") const;

 private:
  std::vector<std::string> names_;
  Eigen::VectorXd mu_;
  Eigen::MatrixXd sigma_;
  Eigen::VectorXd lower_;
  Eigen::VectorXd upper_;
  double budget_ = 1.0;
  std::vector<Group> groups_;
  std::vector<std::vector<Eigen::Index>> groupMembers_;
  Eigen::VectorXd current_;
  double turnoverLimit_ = -1.0;
  double gamma_ = 0.0;
  int maxAssets_ = -1;
  double minPosition_ = 0.0;
};

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_PROBLEM_HPP
