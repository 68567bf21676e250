#include "commands.hpp"

#include <string>

namespace kelvra::cli {

const std::vector<portfolio::Solver> kSolverChoices{
    portfolio::Solver::automatic, portfolio::Solver::ipopt,
    portfolio::Solver::alglib_bleic, portfolio::Solver::alglib_ipm,
    portfolio::Solver::dense_qp};

namespace {

// "auto, ipopt, alglib, alglib-ipm or dense-qp", from kSolverChoices.
const std::string kSolverHelp = [] {
  std::string help;
  for (std::size_t i = 0; i < kSolverChoices.size(); ++i) {
    if (i > 0) help += i + 1 == kSolverChoices.size() ? " or " : ", ";
    help += portfolio::solver_name(kSolverChoices[i]);
  }
  return help;
}();

const FlagGroup kInputFlags{
    "Input, one of --prices, --returns or --mu with --cov",
    {
        {"prices", "FILE", nullptr, "default: none",
         "prices: a header of tickers over a first column of dates"},
        {"returns", "FILE", nullptr, "default: none",
         "returns per period, in the same layout"},
        {"mu", "FILE", nullptr, "default: none",
         "expected returns, one number a line, used as they are"},
        {"cov", "FILE", nullptr, "default: none",
         "covariance: n lines of n comma-separated numbers"},
        {"assets", "FILE", nullptr,
         "default: the assets.txt beside --mu, else asset1, asset2, ...",
         "tickers for --mu/--cov, one a line"},
    }};

const FlagGroup kEstimationFlags{
    "Estimation, with --prices or --returns",
    {
        {"log-returns", nullptr, nullptr, "default: simple returns",
         "logarithmic returns from the prices"},
        {"mean", "NAME", "arithmetic", nullptr,
         "expected returns: arithmetic, geometric or ewma"},
        {"cov-estimator", "NAME", "sample", nullptr,
         "covariance: sample, ledoit-wolf, constant-correlation or ewma"},
        {"span", "N", "60", nullptr,
         "span in periods of the exponentially weighted estimators"},
        {"frequency", "N", "252", nullptr,
         "periods per year, to annualise; 1 keeps per-period figures"},
    }};

const FlagGroup kEstimateOutputFlags{
    "estimate",
    {
        {"out", "DIR", nullptr, "required",
         "writes DIR/mu.csv, DIR/cov.csv, DIR/assets.txt; DIR is created"},
    }};

const FlagGroup kObjectiveFlags{
    "Objective, for optimize",
    {
        {"objective", "KIND", nullptr, "required",
         "utility, min-variance, target-return, target-volatility or "
         "max-sharpe"},
        {"risk-aversion", "L", "1", nullptr,
         "utility's L: maximise mu'x - (L/2) x'Sx"},
        {"target", "X", nullptr, "required by the target objectives",
         "target-return: the least-variance portfolio with an expected "
         "return of at least X (below the minimum-variance return, that "
         "portfolio); target-volatility: the highest return with a "
         "volatility of at most X"},
    }};

const FlagGroup kConstraintFlags{
    "Constraints, for optimize and frontier",
    {
        {"min-weight", "W", "0", nullptr, "lower bound of every weight"},
        {"max-weight", "W", "1", nullptr, "upper bound of every weight"},
        {"bounds", "FILE", nullptr, "default: none",
         "CSV asset,lower,upper; for the assets it lists, overrides "
         "--min-weight and --max-weight"},
        {"budget", "B", "1", nullptr, "the sum of the weights"},
        {"group", "NAME=LOWER:UPPER:TICKER,...", nullptr,
         "default: none; repeatable",
         "LOWER <= the listed assets' total weight <= UPPER", true},
        {"turnover", "T", nullptr, "default: none",
         "sum of |weight - current weight| <= T; needs --current"},
        {"current", "FILE", nullptr, "default: none",
         "CSV asset,weight: the portfolio held now; unlisted assets hold 0"},
        {"l2", "G", "0", nullptr, "L2 penalty G on the weights"},
    }};

const FlagGroup kSolveFlags{
    "Solve, for optimize and frontier",
    {
        {"risk-free", "R", nullptr, "default: none; 0 for max-sharpe",
         "risk-free rate of the Sharpe ratio, same units as the estimates"},
        {"solver", "NAME", "auto", nullptr, kSolverHelp.c_str()},
    }};

const FlagGroup kOptimizeOutputFlags{
    "Output, for optimize",
    {
        {"out", "FILE", nullptr, "default: none",
         "also writes CSV asset,weight, 17 significant digits, uncleaned"},
        {"json", nullptr, nullptr, "default: the table",
         "prints the whole result as one JSON object instead of the table"},
    }};

const FlagGroup kFrontierFlags{
    "frontier",
    {
        {"points", "N", "20", nullptr,
         "portfolios, from minimum variance to the highest return"},
        {"out", "DIR", nullptr, "required",
         "writes DIR/frontier.csv and DIR/frontier.png; DIR is created"},
    }};

}  // namespace

const Command kEstimateCommand{
    "estimate",
    "INPUT --out DIR",
    "Estimates annualised expected returns and covariance and writes them.",
    {&kInputFlags, &kEstimationFlags, &kEstimateOutputFlags}};

const Command kOptimizeCommand{
    "optimize",
    "INPUT --objective KIND [--risk-aversion L] [--target X]\n"
    "         [--risk-free R] [CONSTRAINTS] [--solver NAME] [--out FILE] "
    "[--json]",
    "Solves one portfolio problem and prints its weights and figures.",
    {&kInputFlags, &kEstimationFlags, &kObjectiveFlags, &kConstraintFlags,
     &kSolveFlags, &kOptimizeOutputFlags}};

const Command kFrontierCommand{
    "frontier",
    "INPUT [--points N] [CONSTRAINTS] --out DIR",
    "Traces the efficient frontier under the constraints, as CSV and a plot.",
    {&kInputFlags, &kEstimationFlags, &kConstraintFlags, &kSolveFlags,
     &kFrontierFlags}};

}  // namespace kelvra::cli
