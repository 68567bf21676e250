// The program's output forms: the table a person reads, the weights as CSV,
// the whole result as JSON, and the one-line reason of a failed solve.
#ifndef KELVRA_APPS_RESULT_OUTPUT_HPP
#define KELVRA_APPS_RESULT_OUTPUT_HPP

#include <kelvra/portfolio/market_data/estimates.hpp>
#include <kelvra/portfolio/solve/result.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace kelvra::cli {

// "TICKER  weight" per asset in input order (weights cleaned for display),
// then expected return, volatility, sharpe (when `withSharpe`) and status.
void print_weights_table(std::ostream& out, const portfolio::Result& result,
                         bool withSharpe);

// CSV "asset,weight", one row per asset in input order, 17 significant
// digits, uncleaned, written whole or not at all (write_file_atomically);
// creates the file's directory when missing. Throws std::runtime_error when
// the file cannot be written.
void write_weights_csv(const std::string& path,
                       const portfolio::Result& result);

// The whole result as one JSON object on one line: figures, status, solver
// and weights as an object by ticker; NaN and infinities as null.
// With factors >= 0, "factors": the factor model's k, after "iterations".
void print_result_json(std::ostream& out, const portfolio::Result& result,
                       Eigen::Index factors = -1);

// Per asset its expected return and volatility, then the shrinkage
// intensity when a shrinkage estimator ran.
void print_estimates_table(std::ostream& out,
                           const portfolio::Estimates& estimates);
// The same with the assets' variances given (a factor model's), for
// estimates without a dense sigma.
void print_estimates_table(std::ostream& out,
                           const portfolio::Estimates& estimates,
                           const Eigen::VectorXd& variances);

// Per frontier point its expected return, volatility, sharpe (when
// `withSharpe`) and status.
void print_frontier_table(std::ostream& out,
                          const std::vector<portfolio::Result>& points,
                          bool withSharpe);

// Why a result is not optimal: the status, the solver's own words and the
// library's message with its reason and achievable range.
std::string failure_message(const portfolio::Result& result);

}  // namespace kelvra::cli

#endif  // KELVRA_APPS_RESULT_OUTPUT_HPP
