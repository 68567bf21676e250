// A portfolio problem as a user states it: assets with expected returns and
// a covariance, checked when the problem is made, and the constraints every
// objective shares (bounds, budget, groups, turnover, an L2 penalty). Eigen's
// dense types are the interface because μ and Σ are dense by nature.
#ifndef KELVRA_PORTFOLIO_PROBLEM_HPP
#define KELVRA_PORTFOLIO_PROBLEM_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/factor_models/factor_model.hpp>
#include <kelvra/portfolio/market_data/covariance_check.hpp>
#include <memory>
#include <string>
#include <vector>

namespace kelvra::portfolio {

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
//   optionally Σᵢ |xᵢ − x⁰ᵢ| ≤ τ, Σᵢ |xᵢ| ≤ L, √((x − b)ᵀΣ(x − b)) ≤ TE
//   against a benchmark b, and the penalty γ‖x‖² and the transaction cost
//   C·Σᵢ |xᵢ − x⁰ᵢ| in the objective.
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
  // n names and μ as above, Σ in factor form (checked when it was made):
  // the problem keeps no n×n matrix. Throws std::invalid_argument for the
  // names, μ's size or a value of μ that is not finite.
  PortfolioProblem(std::vector<std::string> names, Eigen::VectorXd mu,
                   FactorModel model);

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
  // Adds each group as addGroup does, in linear time however many assets
  // (sectors of a large universe); throws as addGroup does, adding none.
  PortfolioProblem& addGroups(std::vector<Group> groups);
  // Σᵢ |xᵢ − currentᵢ| ≤ limit against the current holdings (n finite
  // values); limit finite and ≥ 0.
  PortfolioProblem& setTurnover(const Eigen::VectorXd& current, double limit);
  // Adds γ‖x‖² to the objective (γ finite and ≥ 0; 0 switches it off).
  PortfolioProblem& setL2Penalty(double gamma);
  // Charges C·Σᵢ |xᵢ − currentᵢ|: subtracted from the expected return of
  // utility, target return, target volatility and maximum Sharpe, added to
  // minimum variance and minimum tracking error. C finite and ≥ 0 (0 switches
  // it off), current n finite values; throws when a turnover limit was set
  // against other current holdings (both share one set of holdings).
  PortfolioProblem& setTransactionCost(const Eigen::VectorXd& current,
                                       double cost);
  // Σᵢ |xᵢ| ≤ limit (gross leverage); limit ≥ 0, +infinity switches it off.
  PortfolioProblem& setMaxLeverage(double limit);
  // The benchmark's weights (n finite values), for the tracking error
  // √((x − b)ᵀΣ(x − b)) that every result then reports.
  PortfolioProblem& setBenchmark(const Eigen::VectorXd& weights);
  // √((x − b)ᵀΣ(x − b)) ≤ limit on any objective but target volatility and
  // maximum Sharpe (solve() refuses those); limit > 0, +infinity switches it
  // off. Throws std::logic_error when no benchmark is set.
  PortfolioProblem& setMaxTrackingError(double limit);
  // The per-period returns the risk of a tail objective is measured on
  // (min_cvar): one row a period, n columns, every value finite, at least
  // one row. Throws std::invalid_argument for another shape or a value that
  // is not finite.
  PortfolioProblem& setScenarios(Eigen::MatrixXd returns);
  // At most K weights non-zero (K ≥ 0); solve() searches for the best
  // support by branch and bound. Throws for a negative K.
  PortfolioProblem& setMaxAssets(int maxAssets);
  // Every weight 0 or at least P in magnitude (P finite and ≥ 0; 0
  // switches it off); solved by the same search.
  PortfolioProblem& setMinPosition(double minPosition);

  Eigen::Index size() const { return mu_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  const Eigen::VectorXd& mu() const { return mu_; }
  // The dense Σ; throws std::logic_error on a problem in factor form,
  // whose Σ is read through factorModel() or the three functions below.
  const Eigen::MatrixXd& sigma() const;
  // The factor model, nullptr when Σ is dense.
  const FactorModel* factorModel() const { return factorModel_.get(); }
  // Σx for x of n values, in either form.
  Eigen::VectorXd covarianceTimes(const Eigen::VectorXd& x) const;
  // xᵀΣx for x of n values, in either form.
  double variance(const Eigen::VectorXd& x) const;
  // The diagonal of Σ, in either form.
  Eigen::VectorXd assetVariances() const;
  const Eigen::VectorXd& lower() const { return lower_; }
  const Eigen::VectorXd& upper() const { return upper_; }
  double budget() const { return budget_; }
  const std::vector<Group>& groups() const { return groups_; }
  // The asset indices of each group, in the order of groups().
  const std::vector<std::vector<Eigen::Index>>& groupMembers() const {
    return groupMembers_;
  }
  bool hasTurnover() const { return turnoverLimit_ >= 0; }
  // The current holdings and τ; the holdings are empty without a turnover
  // limit or costs, τ is −1 without a turnover limit.
  const Eigen::VectorXd& currentWeights() const { return current_; }
  double turnoverLimit() const { return turnoverLimit_; }
  double l2Penalty() const { return gamma_; }
  bool hasTransactionCost() const { return cost_ > 0; }
  double transactionCost() const { return cost_; }  // C, 0 without costs
  bool hasLeverageLimit() const { return leverage_ >= 0; }
  double maxLeverage() const { return leverage_; }  // −1 without a limit
  bool hasBenchmark() const { return benchmark_.size() > 0; }
  const Eigen::VectorXd& benchmark() const { return benchmark_; }
  bool hasTrackingErrorLimit() const { return trackingErrorLimit_ > 0; }
  // The cap on the tracking error; −1 without one.
  double maxTrackingError() const { return trackingErrorLimit_; }
  // C·Σᵢ |xᵢ − x⁰ᵢ| at the weights (n values); 0 without costs.
  double transactionCostOf(const Eigen::VectorXd& weights) const;
  // √((x − b)ᵀΣ(x − b)) at the weights (n values); NaN without a benchmark.
  double trackingErrorOf(const Eigen::VectorXd& weights) const;
  // The scenarios of setScenarios; 0 rows when none are set.
  const Eigen::MatrixXd& scenarios() const { return scenarios_; }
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
  // Shared so that copies of a problem (a batch, a backtest) share B.
  std::shared_ptr<const FactorModel> factorModel_;
  Eigen::VectorXd lower_;
  Eigen::VectorXd upper_;
  double budget_ = 1.0;
  std::vector<Group> groups_;
  std::vector<std::vector<Eigen::Index>> groupMembers_;
  Eigen::VectorXd current_;
  double turnoverLimit_ = -1.0;
  double gamma_ = 0.0;
  double cost_ = 0.0;
  double leverage_ = -1.0;
  Eigen::VectorXd benchmark_;
  double trackingErrorLimit_ = -1.0;

  void setCurrent(const char* function, const Eigen::VectorXd& current,
                  bool sharedWithOther);
  Eigen::MatrixXd scenarios_;
  int maxAssets_ = -1;
  double minPosition_ = 0.0;
};

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_PROBLEM_HPP
