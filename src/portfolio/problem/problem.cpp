/*
 * Holds the data of a portfolio problem, refuses inconsistent input and evaluates risk and trading
 * cost on it. A constructor takes ownership of the names, mu and either a dense covariance or a
 * factor model, then starts with bounds 0 and 1 on each asset. The setters check a value before
 * storing it, throw std::invalid_argument when it is refused, and return the problem so that calls
 * chain. The evaluation methods choose between the dense and the factor form by whether
 * factorModel_ is set. A tracking-error limit needs a benchmark set before it.
 */
#include <algorithm>
#include <cmath>
#include <kelvra/portfolio/market_data/covariance_check.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "linalg/cholesky.hpp"
#include "linalg/mirror.hpp"
#include "portfolio/platform/blas_threads.hpp"
#include "text/number_text.hpp"

namespace kelvra::portfolio {
namespace {

// Marked noreturn so that functions with a result, such as check_symmetric and indexOf, can end in
// this call without a return statement. The function name leads the message, which tells a caller
// which public call refused its input.
[[noreturn]] void fail(const std::string& function, const std::string& what) {
  throw std::invalid_argument(function + ": " + what);
}

// Duplicates found as neighbours in the names' sorted order: a set of the
// names cost as much as the rest of a 30-asset problem's checks.
void check_names(const std::vector<std::string>& names) {
  // Pointers are sorted, not the strings: names must keep the order by which mu and sigma are
  // indexed, and nothing is copied. They stay valid because names does not change here.
  std::vector<const std::string*> sorted;
  sorted.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty())
      fail("PortfolioProblem", "name " + std::to_string(i) + " is empty");
    sorted.push_back(&names[i]);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  // For the names B, A, B the sorted order is A, B, B and the result points at the first B;
  // without a repeat it is end().
  const auto twice = std::adjacent_find(
      sorted.begin(), sorted.end(),
      [](const std::string* a, const std::string* b) { return *a == *b; });
  if (twice != sorted.end())
    fail("PortfolioProblem", "asset '" + **twice + "' is named twice");
}

void check_mu_size(std::size_t names, const Eigen::VectorXd& mu) {
  if (names == 0) fail("PortfolioProblem", "no assets");
  if (static_cast<std::size_t>(mu.size()) != names)
    fail("PortfolioProblem", "mu has " + std::to_string(mu.size()) +
                                 " values for " + std::to_string(names) +
                                 " assets");
}

// Has to come before the other checks of a dense problem: check_finite indexes names by a position
// in mu, and the symmetry and eigenvalue checks need a square sigma with at least one entry.
void check_sizes(std::size_t names, const Eigen::VectorXd& mu,
                 const Eigen::MatrixXd& sigma) {
  check_mu_size(names, mu);
  if (static_cast<std::size_t>(sigma.rows()) != names ||
      static_cast<std::size_t>(sigma.cols()) != names)
    fail("PortfolioProblem", "sigma is " + std::to_string(sigma.rows()) + "x" +
                                 std::to_string(sigma.cols()) + ", expected " +
                                 std::to_string(names) + "x" +
                                 std::to_string(names));
}

void check_finite(const std::vector<std::string>& names,
                  const Eigen::VectorXd& mu, const Eigen::MatrixXd& sigma) {
  // Good input ends here; the loops below run only to name the first bad entry. The empty sigma of
  // a factor-model problem counts as finite, so for it only mu matters.
  if (mu.allFinite() && sigma.allFinite()) return;
  for (Eigen::Index i = 0; i < mu.size(); ++i)
    if (!std::isfinite(mu[i]))
      fail("PortfolioProblem", "mu of '" + names[static_cast<std::size_t>(i)] +
                                   "' is " + text::number_text(mu[i]));
  for (Eigen::Index j = 0; j < sigma.cols(); ++j)
    for (Eigen::Index i = 0; i < sigma.rows(); ++i)
      if (!std::isfinite(sigma(i, j)))
        fail("PortfolioProblem", "sigma(" + std::to_string(i) + ", " +
                                     std::to_string(j) + ") is " +
                                     text::number_text(sigma(i, j)));
}

// One pass over the upper triangle against its mirror: the expression
// (Σ − Σᵀ) took a quarter of a 30-asset problem's checks. Returns the largest
// |Σij − Σji|.
double check_symmetric(const Eigen::MatrixXd& sigma) {
  // The tolerance is relative to this entry, so multiplying Σ by a constant does not change the
  // verdict. The entries must be finite by now: an infinite largest value would accept any finite
  // asymmetry. An all-zero Σ passes as 0 <= 0 and so never reaches the division in the message.
  const double largest = sigma.cwiseAbs().maxCoeff();
  const double asymmetry = linalg::max_asymmetry(sigma);
  if (asymmetry <= kSymmetryTolerance * largest) return asymmetry;
  fail("PortfolioProblem",
       "sigma is not symmetric: max |sigma(i,j) - sigma(j,i)| is " +
           text::number_text(asymmetry) + ", " +
           text::number_text(asymmetry / largest) +
           " of its largest value (tolerance " +
           text::number_text(kSymmetryTolerance) + ")");
}

// Whether Σ + shift·I has a Cholesky factor. An exactly symmetric Σ is
// factored in its own lower triangle, which is then written back from the
// upper one: no copy of Σ (at 4,000 assets 128 MB of new pages).
bool shifted_cholesky(Eigen::MatrixXd& sigma, double shift,
                      bool exactlySymmetric) {
  // LAPACK's blocked factorisation: Eigen's took 4% of an Ipopt solve at
  // 1000 assets.
  if (!exactlySymmetric) {
    // Restoring this Σ from its upper triangle would overwrite lower entries that differ slightly,
    // so the work is done on a copy and the caller's matrix stays as it was.
    Eigen::MatrixXd shifted = sigma;
    shifted.diagonal().array() += shift;
    return linalg::cholesky_in_place(shifted);
  }
  // The diagonal is shared by both triangles, so the mirroring below cannot recover it. It is put
  // back from this copy, since subtracting the shift again could leave a rounding error.
  const Eigen::VectorXd diagonal = sigma.diagonal();
  sigma.diagonal().array() += shift;
  const bool factored = linalg::cholesky_in_place(sigma);
  sigma.diagonal() = diagonal;
  // Needed after a failure as well as a success: check_psd computes eigenvalues from the same
  // matrix when no factor exists, and the problem keeps it when one does.
  linalg::mirror_triangle(sigma, false);
  return factored;
}

// A Cholesky factorisation of Σ + δI with δ = kPsdTolerance · max Σii exists
// exactly when no eigenvalue lies below −δ; it costs a sixth of an
// eigendecomposition, which is computed only to say by how much Σ fails.
void check_psd(Eigen::MatrixXd& sigma, bool exactlySymmetric) {
  const double scale = sigma.diagonal().cwiseAbs().maxCoeff();
  // The allowance grows with the largest variance: at 0.04, eigenvalues down to -0.04 *
  // kPsdTolerance are accepted.
  const double shift = kPsdTolerance * scale;
  // With a zero diagonal the shift is zero too, and then even the all-zero matrix, which is
  // semi-definite, has no positive definite factorisation. That case goes straight to the
  // eigenvalues.
  if (scale > 0 && shifted_cholesky(sigma, shift, exactlySymmetric)) return;
  const CovarianceReport report = check_covariance(sigma);
  // Rounding can stop a factorisation close to the limit, so the eigenvalue has the last word and
  // a matrix just inside the tolerance still passes.
  if (report.minEigenvalue >= -shift) return;
  fail("PortfolioProblem",
       "sigma is not positive semi-definite: smallest eigenvalue " +
           text::number_text(report.minEigenvalue) + " below -" +
           text::number_text(kPsdTolerance) +
           " * max sigma(i,i) = " + text::number_text(-shift));
}

// Infinities pass, so a bound or group limit may be infinite but not NaN.
void check_not_nan(const char* function, const std::string& what,
                   double value) {
  if (std::isnan(value)) fail(function, what + " is NaN");
}

}  // namespace

// The checks read the members because the parameters have been moved from by then. Their order
// matters: sizes make the indexing valid, finite values make the symmetry test meaningful, and an
// asymmetry of exactly zero is what lets check_psd factor sigma_ in place.
PortfolioProblem::PortfolioProblem(std::vector<std::string> names,
                                   Eigen::VectorXd mu, Eigen::MatrixXd sigma)
    : names_(std::move(names)), mu_(std::move(mu)), sigma_(std::move(sigma)) {
  check_sizes(names_.size(), mu_, sigma_);
  check_names(names_);
  check_finite(names_, mu_, sigma_);
  const double asymmetry = check_symmetric(sigma_);
  // Comes ahead of check_psd so that its factorisation already runs with the threads chosen for
  // this size.
  detail::use_blas_threads_for(size());
  check_psd(sigma_, asymmetry == 0.0);
  lower_ = Eigen::VectorXd::Zero(size());
  upper_ = Eigen::VectorXd::Ones(size());
}

// sigma_ stays empty on this path, and the covariance is reached through factorModel_ alone.
PortfolioProblem::PortfolioProblem(std::vector<std::string> names,
                                   Eigen::VectorXd mu, FactorModel model)
    : names_(std::move(names)), mu_(std::move(mu)) {
  check_mu_size(names_.size(), mu_);
  if (model.assets() != size())
    fail("PortfolioProblem",
         "the factor model has " + std::to_string(model.assets()) +
             " assets for " + std::to_string(size()) + " names");
  check_names(names_);
  check_finite(names_, mu_, sigma_);
  // Moved only now, after the size check has read model. From here on the non-null pointer marks
  // the factor form for sigma(), covarianceTimes, variance and assetVariances.
  factorModel_ = std::make_shared<const FactorModel>(std::move(model));
  lower_ = Eigen::VectorXd::Zero(size());
  upper_ = Eigen::VectorXd::Ones(size());
}

// A factor-form problem would otherwise hand out its empty sigma_, so the call is refused. The
// reference is to a member and must not outlive the problem.
const Eigen::MatrixXd& PortfolioProblem::sigma() const {
  if (factorModel_)
    throw std::logic_error(
        "PortfolioProblem::sigma: the covariance is in factor form; read it "
        "through factorModel()");
  return sigma_;
}

Eigen::VectorXd PortfolioProblem::covarianceTimes(
    const Eigen::VectorXd& x) const {
  if (factorModel_) return factorModel_->times(x);
  return sigma_ * x;
}

double PortfolioProblem::variance(const Eigen::VectorXd& x) const {
  if (factorModel_) return factorModel_->variance(x);
  return x.dot(sigma_ * x);
}

Eigen::VectorXd PortfolioProblem::assetVariances() const {
  if (factorModel_) return factorModel_->variances();
  return sigma_.diagonal();
}

// Spreads the two numbers over all assets and leaves the checks to the vector form, so a NaN is
// reported against the first asset.
PortfolioProblem& PortfolioProblem::setBounds(double lower, double upper) {
  return setBounds(Eigen::VectorXd::Constant(size(), lower),
                   Eigen::VectorXd::Constant(size(), upper));
}

PortfolioProblem& PortfolioProblem::setBounds(const Eigen::VectorXd& lower,
                                              const Eigen::VectorXd& upper) {
  if (lower.size() != size() || upper.size() != size())
    fail("PortfolioProblem::setBounds",
         std::to_string(lower.size()) + " lower and " +
             std::to_string(upper.size()) + " upper bounds for " +
             std::to_string(size()) + " assets");
  // The message is built only for a NaN: building it for every asset cost
  // more than the rest of a 30-asset problem's checks.
  for (Eigen::Index i = 0; i < size(); ++i) {
    if (!std::isnan(lower[i]) && !std::isnan(upper[i])) continue;
    const std::string& name = names_[static_cast<std::size_t>(i)];
    // At least one of the two bounds is NaN here, so one of these two calls throws and the loop
    // does not go on.
    check_not_nan("PortfolioProblem::setBounds",
                  "lower bound of '" + name + "'", lower[i]);
    check_not_nan("PortfolioProblem::setBounds",
                  "upper bound of '" + name + "'", upper[i]);
  }
  // Stored only once both vectors have passed, so a refused call leaves the earlier bounds in
  // place.
  lower_ = lower;
  upper_ = upper;
  return *this;
}

PortfolioProblem& PortfolioProblem::setAssetBounds(const std::string& asset,
                                                   double lower, double upper) {
  const Eigen::Index i = indexOf(asset, "PortfolioProblem::setAssetBounds");
  check_not_nan("PortfolioProblem::setAssetBounds",
                "lower bound of '" + asset + "'", lower);
  check_not_nan("PortfolioProblem::setAssetBounds",
                "upper bound of '" + asset + "'", upper);
  // Touches this asset alone. A later setBounds overwrites it, so general bounds go first and
  // exceptions after them.
  lower_[i] = lower;
  upper_[i] = upper;
  return *this;
}

PortfolioProblem& PortfolioProblem::setBudget(double budget) {
  if (!std::isfinite(budget))
    fail("PortfolioProblem::setBudget",
         "budget is " + text::number_text(budget));
  budget_ = budget;
  return *this;
}

// A batch of one, which keeps the group checks in addGroups alone.
PortfolioProblem& PortfolioProblem::addGroup(Group group) {
  std::vector<Group> one;
  one.push_back(std::move(group));
  return addGroups(std::move(one));
}

PortfolioProblem& PortfolioProblem::addGroups(std::vector<Group> groups) {
  const char* const function = "PortfolioProblem::addGroup";
  // One look-up table for every group: a sector file of 10^5 assets would
  // take quadratic time through indexOf.
  std::unordered_map<std::string_view, Eigen::Index> position;
  position.reserve(names_.size());
  // The keys are views into names_, which this call does not modify.
  for (std::size_t i = 0; i < names_.size(); ++i)
    position.emplace(names_[i], static_cast<Eigen::Index>(i));
  // Starts from the groups already stored, so a repeated name is caught across calls as well as
  // within this batch.
  std::unordered_set<std::string> groupNames;
  for (const Group& g : groups_) groupNames.insert(g.name);
  // members[k] collects the positions of the assets of groups[k], in the order the group lists
  // them.
  std::vector<std::vector<Eigen::Index>> members(groups.size());
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const Group& group = groups[k];
    if (group.name.empty()) fail(function, "the group has no name");
    if (!groupNames.insert(group.name).second)
      fail(function, "group '" + group.name + "' is added twice");
    if (group.assets.empty())
      fail(function, "group '" + group.name + "' has no assets");
    check_not_nan(function, "lower limit of group '" + group.name + "'",
                  group.lower);
    check_not_nan(function, "upper limit of group '" + group.name + "'",
                  group.upper);
    // Made anew for each group: an asset may belong to several groups, but only once to each.
    std::unordered_set<std::string_view> seen;
    for (const std::string& asset : group.assets) {
      if (!seen.insert(asset).second)
        fail(function,
             "group '" + group.name + "' lists '" + asset + "' twice");
      const auto found = position.find(asset);
      if (found == position.end())
        fail(function, "no asset is named '" + asset + "'");
      members[k].push_back(found->second);
    }
  }
  // Added only once every group passed, so that a refusal changes nothing.
  for (std::size_t k = 0; k < groups.size(); ++k) {
    // Both vectors grow together, so a group and its members share one index.
    groups_.push_back(std::move(groups[k]));
    groupMembers_.push_back(std::move(members[k]));
  }
  return *this;
}

PortfolioProblem& PortfolioProblem::setTurnover(const Eigen::VectorXd& current,
                                                double limit) {
  const char* const function = "PortfolioProblem::setTurnover";
  if (!(std::isfinite(limit) && limit >= 0))
    fail(function, "the limit is " + text::number_text(limit) +
                       ", expected a finite value >= 0");
  // May throw, so it runs before the limit is stored and a refused call keeps the old limit.
  setCurrent(function, current, hasTransactionCost());
  turnoverLimit_ = limit;
  return *this;
}

PortfolioProblem& PortfolioProblem::setL2Penalty(double gamma) {
  if (!(std::isfinite(gamma) && gamma >= 0))
    fail("PortfolioProblem::setL2Penalty",
         "gamma is " + text::number_text(gamma) +
             ", expected a finite value >= 0");
  gamma_ = gamma;
  return *this;
}

// The turnover limit and the costs are measured from one set of holdings:
// holdings that differ from those the other one uses are refused rather
// than silently replacing them.
void PortfolioProblem::setCurrent(const char* function,
                                  const Eigen::VectorXd& current,
                                  bool sharedWithOther) {
  if (current.size() != size())
    fail(function, std::to_string(current.size()) + " current weights for " +
                       std::to_string(size()) + " assets");
  if (!current.allFinite()) fail(function, "a current weight is not finite");
  // The length test above has to come first, since Eigen compares only vectors of equal size. The
  // comparison is exact: 0.3 and 0.1 + 0.2 count as different holdings.
  if (sharedWithOther && current_ != current)
    fail(function,
         "the current weights differ from those already given for the "
         "turnover limit or the costs");
  current_ = current;
}

PortfolioProblem& PortfolioProblem::setTransactionCost(
    const Eigen::VectorXd& current, double cost) {
  const char* const function = "PortfolioProblem::setTransactionCost";
  if (!(std::isfinite(cost) && cost >= 0))
    fail(function, "the cost is " + text::number_text(cost) +
                       ", expected a finite value >= 0");
  setCurrent(function, current, hasTurnover() && cost > 0);
  cost_ = cost;
  return *this;
}

PortfolioProblem& PortfolioProblem::setMaxLeverage(double limit) {
  // Negating the condition also refuses NaN, which a test for limit < 0 would let through.
  if (!(limit >= 0))
    fail(
        "PortfolioProblem::setMaxLeverage",
        "the limit is " + text::number_text(limit) + ", expected a value >= 0");
  // Infinity is stored as -1, a value no caller can pass through the check above, while 0 remains
  // a real limit.
  leverage_ = std::isinf(limit) ? -1.0 : limit;
  return *this;
}

PortfolioProblem& PortfolioProblem::setBenchmark(
    const Eigen::VectorXd& weights) {
  const char* const function = "PortfolioProblem::setBenchmark";
  if (weights.size() != size())
    fail(function, std::to_string(weights.size()) + " benchmark weights for " +
                       std::to_string(size()) + " assets");
  if (!weights.allFinite()) fail(function, "a benchmark weight is not finite");
  // Replaces an earlier benchmark and leaves a tracking-error limit already set untouched.
  benchmark_ = weights;
  return *this;
}

PortfolioProblem& PortfolioProblem::setMaxTrackingError(double limit) {
  const char* const function = "PortfolioProblem::setMaxTrackingError";
  if (!hasBenchmark())
    throw std::logic_error(std::string(function) +
                           ": no benchmark is set (setBenchmark)");
  if (!(limit > 0))
    fail(function,
         "the limit is " + text::number_text(limit) + ", expected a value > 0");
  trackingErrorLimit_ = std::isinf(limit) ? -1.0 : limit;
  return *this;
}

// Sales and purchases both count: moving from 0.5 and 0.5 to 0.7 and 0.3 trades 0.4, which at a
// cost of 0.001 gives 0.0004.
double PortfolioProblem::transactionCostOf(
    const Eigen::VectorXd& weights) const {
  if (!hasTransactionCost()) return 0.0;
  return cost_ * (weights - current_).lpNorm<1>();
}

double PortfolioProblem::trackingErrorOf(const Eigen::VectorXd& weights) const {
  // NaN rather than zero, because zero would read as perfect tracking.
  if (!hasBenchmark()) return std::numeric_limits<double>::quiet_NaN();
  const Eigen::VectorXd active = weights - benchmark_;
  // Rounding or a tolerated negative eigenvalue can put the variance just below zero, where the
  // square root would be NaN.
  return std::sqrt(std::max(0.0, variance(active)));
}

PortfolioProblem& PortfolioProblem::setScenarios(Eigen::MatrixXd returns) {
  // One row per scenario, one column per asset in the order of the names. At least one row is
  // needed because cvar_program divides by their number.
  if (returns.cols() != size() || returns.rows() == 0)
    fail("PortfolioProblem::setScenarios",
         "returns are " + std::to_string(returns.rows()) + "x" +
             std::to_string(returns.cols()) +
             ", expected at least one row of " + std::to_string(size()) +
             " assets");
  if (!returns.allFinite())
    fail("PortfolioProblem::setScenarios", "a return is not finite");
  scenarios_ = std::move(returns);
  return *this;
}

PortfolioProblem& PortfolioProblem::setMaxAssets(int maxAssets) {
  if (maxAssets < 0)
    fail("PortfolioProblem::setMaxAssets", "the number of assets is " +
                                               std::to_string(maxAssets) +
                                               ", expected a value >= 0");
  maxAssets_ = maxAssets;
  return *this;
}

PortfolioProblem& PortfolioProblem::setMinPosition(double minPosition) {
  if (!(std::isfinite(minPosition) && minPosition >= 0))
    fail("PortfolioProblem::setMinPosition",
         "the minimum position is " + text::number_text(minPosition) +
             ", expected a finite value >= 0");
  minPosition_ = minPosition;
  return *this;
}

// Matches the exact spelling, case included; the position returned also indexes mu and the bounds.
// The caller's name is passed in so that the message shows the setter the user called.
Eigen::Index PortfolioProblem::indexOf(const std::string& asset,
                                       const char* caller) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == asset) return static_cast<Eigen::Index>(i);
  fail(caller, "no asset is named '" + asset + "'");
}

}  // namespace kelvra::portfolio
