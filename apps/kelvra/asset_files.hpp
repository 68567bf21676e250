// The small CSV files that give a number per asset or a view on them:
// --risk-budget, --market-weights and --views. Every fault is reported as
// FILE:LINE: what.
#ifndef KELVRA_APPS_ASSET_FILES_HPP
#define KELVRA_APPS_ASSET_FILES_HPP

#include <Eigen/Dense>
#include <kelvra/portfolio/market_data/black_litterman.hpp>
#include <string>
#include <vector>

namespace kelvra::cli {

// CSV asset,budget with one line for each of `names`, each budget finite
// and > 0, in the order of names (not yet scaled to sum 1). Throws
// std::invalid_argument naming the file and line for another header, an
// unknown or repeated asset, a bad budget or an asset without one.
Eigen::VectorXd read_risk_budgets(const std::string& path,
                                  const std::vector<std::string>& names);

// CSV asset,weight, unlisted assets 0, each weight finite and ≥ 0, scaled
// to sum 1. Throws std::invalid_argument naming the file and line for
// another header, an unknown or repeated asset, a bad weight or weights
// that sum to 0.
Eigen::VectorXd read_market_weights(const std::string& path,
                                    const std::vector<std::string>& names);

// CSV view,return,variance, then tickers among `names` (an empty cell
// holds 0; an empty variance is the default τ·pᵀΣp). Throws
// std::invalid_argument naming the file and line for another header or an
// unknown ticker, a row of another length, a missing return, a variance
// ≤ 0 or a row of zeros.
std::vector<portfolio::View> read_views(const std::string& path,
                                        const std::vector<std::string>& names);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_ASSET_FILES_HPP
