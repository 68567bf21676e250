#include "commands.hpp"

#include <limits>
#include <string>

namespace kelvra::cli {

const std::vector<portfolio::Solver> kSolverChoices{
    portfolio::Solver::automatic, portfolio::Solver::ipopt,
    portfolio::Solver::alglib_bleic, portfolio::Solver::alglib_ipm,
    portfolio::Solver::dense_qp};

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr NumberRange kFinite{-kInfinity, true, 0};
constexpr NumberRange kNonNegative{0.0, true, 0};
constexpr NumberRange kPositive{0.0, false, 0};
constexpr NumberRange kAtLeastOne{1.0, true, 0};
// A bound of -inf or inf is no bound.
constexpr NumberRange kLowerBound{-kInfinity, true, -1};
constexpr NumberRange kUpperBound{-kInfinity, true, 1};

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
         "prices: a header of tickers over a first column of dates; - "
         "reads standard input"},
        {"returns", "FILE", nullptr, "default: none",
         "returns per period, in the same layout; - reads standard input"},
        {"mu", "FILE", nullptr, "default: none",
         "expected returns, one number a line, used as they are"},
        {"cov", "FILE", nullptr, "default: none",
         "covariance: n lines of n comma-separated numbers"},
        {"assets", "FILE", nullptr,
         "default: the assets.txt beside --mu, else asset1, asset2, ...",
         "tickers for --mu/--cov, one a line"},
        {"labels", "KIND", "first-column", nullptr,
         "first-column: the first column labels the rows (dates: oldest "
         "or newest first); none: every column is an asset, rows in file "
         "order"},
        {"max-line-mb", "N", "16", nullptr,
         "the longest line read from --prices or --returns, in MiB"},
        {"max-input-mb", "N", "4096", nullptr,
         "the largest --prices or --returns file read, in MiB"},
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
         "span in periods of the exponentially weighted estimators", false,
         kAtLeastOne},
        {"frequency", "N", "252", nullptr,
         "periods per year, to annualise; 1 keeps per-period figures", false,
         kPositive},
        {"missing", "HOW", "drop", nullptr,
         "a missing price: drop leaves its row out for every asset; ffill "
         "carries the asset's last price forward (rows before its first "
         "price are left out)"},
        {"max-gap", "N", "5", nullptr,
         "with --missing ffill, the most missing prices in a row that are "
         "filled; a longer gap is an error"},
    }};

const FlagGroup kEstimateOutputFlags{
    "estimate",
    {
        {"out", "DIR", nullptr, "required",
         "writes DIR/mu.csv, DIR/cov.csv, DIR/assets.txt, replacing DIR whole"},
    }};

const FlagGroup kObjectiveFlags{
    "Objective, for optimize",
    {
        {"objective", "KIND", nullptr, "required",
         "utility, min-variance, target-return, target-volatility or "
         "max-sharpe"},
        {"risk-aversion", "L", "1", nullptr,
         "utility's L: maximise mu'x - (L/2) x'Sx", false, kNonNegative},
        {"target", "X", nullptr, "required by the target objectives",
         "target-return: the least-variance portfolio with an expected "
         "return of at least X (below the minimum-variance return, that "
         "portfolio); target-volatility: the highest return with a "
         "volatility of at most X",
         false, kFinite},
    }};

const FlagGroup kConstraintFlags{
    "Constraints, for optimize and frontier",
    {
        {"min-weight", "W", "0", nullptr,
         "lower bound of every weight; -inf for none", false, kLowerBound},
        {"max-weight", "W", "1", nullptr,
         "upper bound of every weight; inf for none", false, kUpperBound},
        {"bounds", "FILE", nullptr, "default: none",
         "CSV asset,lower,upper; for the assets it lists, overrides "
         "--min-weight and --max-weight"},
        {"budget", "B", "1", nullptr, "the sum of the weights", false, kFinite},
        {"group", "NAME=LOWER:UPPER:TICKER,...", nullptr,
         "default: none; repeatable",
         "LOWER <= the listed assets' total weight <= UPPER; -inf and inf "
         "for none",
         true},
        {"turnover", "T", nullptr, "default: none",
         "sum of |weight - current weight| <= T; needs --current", false,
         kNonNegative},
        {"current", "FILE", nullptr, "default: none",
         "CSV asset,weight: the portfolio held now; unlisted assets hold 0"},
        {"l2", "G", "0", nullptr, "L2 penalty G >= 0 on the weights", false,
         kNonNegative},
    }};

const FlagGroup kSolveFlags{
    "Solve, for optimize and frontier",
    {
        {"risk-free", "R", nullptr, "default: none; 0 for max-sharpe",
         "risk-free rate of the Sharpe ratio, same units as the estimates",
         false, kFinite},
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
         "portfolios, from minimum variance to the highest return; 2 to "
         "10000"},
        {"out", "DIR", nullptr, "required",
         "writes DIR/frontier.csv and DIR/frontier.png, replacing DIR whole"},
    }};

const FlagGroup kConfigFlags{
    "Run configuration",
    {
        {"config", "FILE", nullptr, "default: none",
         "reads flags from FILE, one `name = value` a line (TOML or INI; a "
         "[SUBCOMMAND] section for one subcommand only, a list [\"a\", "
         "\"b\"] for a repeated flag, true/false for a switch); the "
         "command line wins"},
    }};

}  // namespace

const Command kEstimateCommand{
    "estimate",
    "INPUT --out DIR",
    "Estimates annualised expected returns and covariance and writes them.",
    {&kInputFlags, &kEstimationFlags, &kEstimateOutputFlags, &kConfigFlags}};

const Command kOptimizeCommand{
    "optimize",
    "INPUT --objective KIND [--risk-aversion L] [--target X]\n"
    "         [--risk-free R] [CONSTRAINTS] [--solver NAME] [--out FILE] "
    "[--json]",
    "Solves one portfolio problem and prints its weights and figures.",
    {&kInputFlags, &kEstimationFlags, &kObjectiveFlags, &kConstraintFlags,
     &kSolveFlags, &kOptimizeOutputFlags, &kConfigFlags}};

const Command kFrontierCommand{
    "frontier",
    "INPUT [--points N] [CONSTRAINTS] --out DIR",
    "Traces the efficient frontier under the constraints, as CSV and a plot.",
    {&kInputFlags, &kEstimationFlags, &kConstraintFlags, &kSolveFlags,
     &kFrontierFlags, &kConfigFlags}};

}  // namespace kelvra::cli
