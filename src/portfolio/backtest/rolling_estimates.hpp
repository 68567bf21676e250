// μ and Σ of a window sliding forward through a matrix of returns.
#ifndef KELVRA_PORTFOLIO_BACKTEST_ROLLING_ESTIMATES_HPP
#define KELVRA_PORTFOLIO_BACKTEST_ROLLING_ESTIMATES_HPP

#include <Eigen/Dense>
#include <cstddef>
#include <kelvra/portfolio/factor_models/estimate_factor_model.hpp>
#include <kelvra/portfolio/market_data/estimates.hpp>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// The estimates of returns.middleRows(end − window, window) for a window
// ending further on at each call. With the arithmetic mean and the sample
// covariance the sums Σx and Σxxᵀ (of the returns less a fixed centre, which
// keeps Σxxᵀ − (Σx)(Σx)ᵀ/W from cancelling) follow the window by rank-k
// updates, the rows that left and the rows that came in since the last call:
// O(k n²) per call instead of O(W n²). Every other estimator is recomputed
// through estimate() on the window.
class RollingEstimates {
 public:
  // `returns` (rows in time order, complete) must outlive the object.
  RollingEstimates(const Eigen::MatrixXd& returns,
                   std::vector<std::string> names, int window,
                   double periodsPerYear, const EstimateOptions& options);

  // The annualised estimates of the `window` rows before row `end`
  // (window ≤ end ≤ returns.rows(), end not below the last call's).
  Estimates at(Eigen::Index end);
  // μ as at() gives it and the k-factor model of the same window
  // (estimate_factor_model), computed afresh on the window.
  FactorEstimates factorModelAt(Eigen::Index end, Eigen::Index k) const;
  // μ alone of the same window (estimate_mean), for a Σ given whole.
  Estimates meanAt(Eigen::Index end) const;

 private:
  void restart(Eigen::Index end);

  const Eigen::MatrixXd& returns_;
  std::vector<std::string> names_;
  Eigen::Index window_;
  double periodsPerYear_;
  EstimateOptions options_;
  bool rolling_;
  Eigen::Index end_ = -1;  // of the window the sums hold; −1 before any
  Eigen::RowVectorXd centre_;
  Eigen::RowVectorXd sum_;
  Eigen::MatrixXd products_;  // lower triangle of Σ(x − c)ᵀ(x − c)
};

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_BACKTEST_ROLLING_ESTIMATES_HPP
