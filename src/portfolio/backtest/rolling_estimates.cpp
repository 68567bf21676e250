/*
 * Estimates means and covariances over the `window_` return rows that end just before row `end`.
 * For arithmetic means with the sample covariance, at() keeps running sums and updates them with
 * the rows that enter and leave; other settings estimate each window afresh. The running state
 * needs calls to at() with `end` not decreasing, while factorModelAt and meanAt leave it alone.
 */
#include "portfolio/backtest/rolling_estimates.hpp"

#include <utility>

namespace kelvra::portfolio {

RollingEstimates::RollingEstimates(const Eigen::MatrixXd& returns,
                                   std::vector<std::string> names, int window,
                                   double periodsPerYear,
                                   const EstimateOptions& options)
    : returns_(returns),
      names_(std::move(names)),
      window_(window),
      periodsPerYear_(periodsPerYear),
      options_(options),
      rolling_(options.mean == MeanEstimator::arithmetic &&
               options.covariance == CovarianceEstimator::sample) {}

void RollingEstimates::restart(Eigen::Index end) {
  const auto rows = returns_.middleRows(end - window_, window_);
  // Set once, from the first window. A covariance does not depend on the shift, and values near
  // zero lose less to rounding in the running sums.
  if (end_ < 0) centre_ = rows.colwise().mean();
  const Eigen::MatrixXd centred = rows.rowwise() - centre_;
  sum_ = centred.colwise().sum();
  products_.setZero(returns_.cols(), returns_.cols());
  products_.selfadjointView<Eigen::Lower>().rankUpdate(centred.transpose());
}

Estimates RollingEstimates::at(Eigen::Index end) {
  if (!rolling_) {
    Table window;
    window.columns = names_;
    window.values = returns_.middleRows(end - window_, window_);
    return estimate(window, periodsPerYear_, options_);
  }
  const Eigen::Index step = end - end_;
  // A step of a whole window or more leaves no row in common, so the sums are built anew.
  if (end_ < 0 || step >= window_) {
    restart(end);
  } else if (step > 0) {
    // Going from end 60 to 81 with a window of 60, rows 60 to 80 enter and rows 0 to 20 leave.
    const Eigen::MatrixXd entering =
        returns_.middleRows(end_, step).rowwise() - centre_;
    const Eigen::MatrixXd leaving =
        returns_.middleRows(end_ - window_, step).rowwise() - centre_;
    sum_ += entering.colwise().sum() - leaving.colwise().sum();
    auto lower = products_.selfadjointView<Eigen::Lower>();
    lower.rankUpdate(entering.transpose());
    lower.rankUpdate(leaving.transpose(), -1.0);
  }
  end_ = end;

  const auto w = static_cast<double>(window_);
  Estimates estimates;
  estimates.names = names_;
  estimates.mu = periodsPerYear_ * (centre_ + sum_ / w).transpose();
  Eigen::MatrixXd products = products_.selfadjointView<Eigen::Lower>();
  // Corrects for the window's mean differing from centre_. Centred values 1 and 3 have products 10
  // and sum 4: 10 − 16/2 = 2, their variance after dividing by w − 1 = 1.
  products.noalias() -= sum_.transpose() * sum_ / w;
  estimates.sigma = periodsPerYear_ / (w - 1) * products;
  estimates.periods = static_cast<std::size_t>(window_);
  estimates.returns = returns_.middleRows(end - window_, window_);
  return estimates;
}

FactorEstimates RollingEstimates::factorModelAt(Eigen::Index end,
                                                Eigen::Index k) const {
  Table window;
  window.columns = names_;
  window.values = returns_.middleRows(end - window_, window_);
  return estimate_factor_model(window, k, periodsPerYear_, options_);
}

Estimates RollingEstimates::meanAt(Eigen::Index end) const {
  Table window;
  window.columns = names_;
  window.values = returns_.middleRows(end - window_, window_);
  return estimate_mean(window, periodsPerYear_, options_);
}

}  // namespace kelvra::portfolio
