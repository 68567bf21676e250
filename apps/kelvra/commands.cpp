/*
 * Declares the five subcommands as tables: each Command points to groups of flags, and the same
 * entries drive parsing, defaults and help. Commands share a group where its flags mean the same,
 * and have their own where they differ, as with --cost and --out. A flag's fields go by position,
 * so a range can only follow an explicit value for repeatable. Notes and help such as "required"
 * or "needs --current" are only printed: parse_flags does not enforce them, and a flag with
 * neither value nor default throws when text() asks for it.
 */
#include "commands.hpp"

#include <limits>
#include <string>

namespace kelvra::cli {

// Must stay above kSolverHelp, and that above kSolveFlags: objects in one source file are
// initialised from top to bottom, and each of these reads the one before it. A solver added here
// shows up in the help of --solver by itself.
const std::vector<portfolio::Solver> kSolverChoices{
    portfolio::Solver::automatic, portfolio::Solver::ipopt,
    portfolio::Solver::alglib_bleic, portfolio::Solver::alglib_ipm,
    portfolio::Solver::dense_qp};

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Takes any finite number, negative ones included; the 0 at the end keeps both infinities out.
constexpr NumberRange kFinite{-kInfinity, true, 0};
constexpr NumberRange kNonNegative{0.0, true, 0};
// The false leaves the limit itself out: 0 is refused here but taken by kNonNegative.
constexpr NumberRange kPositive{0.0, false, 0};
constexpr NumberRange kAtLeastOne{1.0, true, 0};
// A bound of -inf or inf is no bound.
constexpr NumberRange kLowerBound{-kInfinity, true, -1};
// Takes inf and refuses -inf, which as an upper bound would leave no weight possible; kLowerBound
// is its mirror image.
constexpr NumberRange kUpperBound{-kInfinity, true, 1};

// "auto, ipopt, alglib, alglib-ipm or dense-qp", from kSolverChoices.
const std::string kSolverHelp = [] {
  std::string help;
  // The separator goes before each name but the first: with five solvers, i = 1 to 3 add a comma
  // and i = 4, the last, adds " or ".
  for (std::size_t i = 0; i < kSolverChoices.size(); ++i) {
    if (i > 0) help += i + 1 == kSolverChoices.size() ? " or " : ", ";
    help += portfolio::solver_name(kSolverChoices[i]);
  }
  return help;
}();

// The title offers these as alternatives, but parse_flags accepts them in any mix. None has a
// default, so has() must be asked before text(), which throws for an absent one. The lone - for
// standard input gets through because parse_flags takes the argument after a flag as its value
// whatever it looks like; standing alone it would be an unexpected argument.
const FlagGroup kInputFlags{
    "Input, one of --prices, --returns, --mu with --cov, or --factor-model",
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
        {"factor-model", "DIR", nullptr, "default: none",
         "a factor model in place of --cov: DIR/loadings.csv (n lines of K "
         "numbers), DIR/factor_cov.csv (K lines of K), DIR/specific_var.csv "
         "(n lines); mu from DIR/mu.csv unless --mu, tickers from "
         "DIR/assets.txt"},
    }};

// The numbers are kept as text, so the help shows exactly what a run without the flag parses. They
// carry no range because only number() looks at one; integer() gets its limits from its caller,
// and stops at kMostCount, 10000, unless told otherwise. A default raised past the limit its
// reader passes would make every run without the flag fail.
const FlagGroup kTableFlags{
    "Reading --prices or --returns",
    {
        {"labels", "KIND", "first-column", nullptr,
         "first-column: the first column labels the rows (dates: oldest "
         "or newest first); none: every column is an asset, rows in file "
         "order"},
        {"max-line-mb", "N", "16", nullptr,
         "the longest line read from --prices or --returns, in MiB"},
        {"max-input-mb", "N", "4096", nullptr,
         "the largest --prices or --returns file read, in MiB"},
    }};

// --log-returns has no placeholder, which makes it a switch: has() tells whether it is on, and
// --log-returns=1 is refused. Read with number(), --span refuses 0.5 while --frequency takes it,
// since one starts at 1 and the other just above 0. --factors has no default because its absence
// itself means something, a dense covariance, so it too is asked with has() first.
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
        {"factors", "K", nullptr, "default: a dense covariance",
         "a statistical factor model of the K leading principal components "
         "of the sample covariance in place of the covariance"},
    }};

// Separate from the other output groups because --out names a folder here and for frontier and
// backtest, but a file for optimize and allocate. The help warns that the folder is replaced
// whole, so whatever else it held is not kept.
const FlagGroup kEstimateOutputFlags{
    "estimate",
    {
        {"out", "DIR", nullptr, "required",
         "writes DIR/mu.csv, DIR/cov.csv, DIR/assets.txt (with --factors or "
         "--factor-model DIR/loadings.csv, DIR/factor_cov.csv, "
         "DIR/specific_var.csv for cov.csv), replacing DIR whole"},
    }};

// By the formulas in the help, one asset of variance 0.04 held at weight 1 gets a prior return of
// 2.5 * 0.04 = 0.1 with the default D, and a view on it with an empty variance gets 0.05 * 0.04 =
// 0.002 with the default tau. Both factors must be above 0. Both have defaults, so text() cannot
// tell whether the user set them; has() can.
const FlagGroup kBlackLittermanFlags{
    "Black-Litterman, for estimate",
    {
        {"market-weights", "FILE", nullptr, "default: none",
         "CSV asset,weight (unlisted assets 0, scaled to sum 1): mu.csv "
         "holds the prior D * cov * w, or with --views the posterior; "
         "cov.csv stays the estimate"},
        {"views", "FILE", nullptr, "default: none; needs --market-weights",
         "CSV view,return,variance, then tickers: a view's name, its "
         "return q and error variance (empty: tau * p'Sp), in the units "
         "of mu, and its portfolio p (empty cells 0)"},
        {"tau", "T", "0.05", nullptr, "the prior's uncertainty: tau * cov",
         false, kPositive},
        {"market-risk-aversion", "D", "2.5", nullptr,
         "D of the prior D * cov * w", false, kPositive},
    }};

// NumberRange has no upper limit, so kPositive holds only the 0 < A half of --alpha's rule, and A
// < 1 falls to the code that reads the flag. At 0.95 over 500 periods the mean is taken over the
// worst 25. --risk-aversion may be 0, which leaves mu'x alone to maximise. --target may be
// negative, since a return can be, and has no default because its meaning changes with the
// objective.
const FlagGroup kObjectiveFlags{
    "Objective, for optimize and backtest",
    {
        {"objective", "KIND", nullptr, "required",
         "utility, min-variance, target-return, target-volatility, "
         "max-sharpe, min-tracking-error (needs --benchmark), min-cvar, "
         "max-diversification, risk-parity or hrp (risk-parity and hrp take "
         "no constraint flag)"},
        {"risk-aversion", "L", "1", nullptr,
         "utility's L: maximise mu'x - (L/2) x'Sx", false, kNonNegative},
        {"target", "X", nullptr, "required by the target objectives",
         "target-return: the least-variance portfolio with an expected "
         "return of at least X (below the minimum-variance return, that "
         "portfolio); target-volatility: the highest return with a "
         "volatility of at most X; min-cvar: an expected return of at least "
         "X (optional)",
         false, kFinite},
        {"risk-budget", "FILE", nullptr, "default: equal budgets",
         "risk-parity: CSV asset,budget, a budget > 0 for every asset, "
         "scaled to sum 1; each asset's share of the variance"},
        {"alpha", "A", "0.95", nullptr,
         "min-cvar's level, 0 < A < 1: minimise the mean loss of the worst "
         "(1 - A) of the periods of --prices or --returns",
         false, kPositive},
    }};

// The defaults 0, 1 and a budget of 1 make a long-only, fully invested portfolio. --group is the
// one repeatable flag here, hence its true; values from a --config file come before those of the
// command line. Turnover counts both sides of a trade: going from 0.5/0.5 to 0.7/0.3 is 0.4, not
// 0.2, and a limit of 0 allows no trade at all. --max-tracking-error, by contrast, must be above
// 0.
const FlagGroup kConstraintFlags{
    "Constraints, for optimize, frontier and backtest",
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
        {"max-leverage", "L", nullptr, "default: none",
         "sum of |weight| <= L (gross leverage)", false, kNonNegative},
        {"benchmark", "FILE", nullptr, "default: none",
         "CSV asset,weight: the benchmark of the tracking error "
         "sqrt((w - b)'S(w - b)); unlisted assets weigh 0"},
        {"max-tracking-error", "TE", nullptr, "default: none",
         "tracking error <= TE against --benchmark", false, kPositive},
        {"sectors", "FILE", nullptr, "default: none",
         "CSV asset,sector: each asset's sector, for --sector-limits; an "
         "asset in no sector is unconstrained"},
        {"sector-limits", "FILE", nullptr, "default: none",
         "CSV sector,min,max: min <= the sector's total weight <= max; -inf "
         "and inf for none; a sector without a line is unconstrained"},
        {"max-assets", "K", nullptr, "default: none",
         "at most K weights non-zero; found by branch and bound"},
        {"min-position", "P", nullptr, "default: none",
         "every weight 0 or at least P (at most -P where shorts are "
         "allowed); found by branch and bound",
         false, kNonNegative},
    }};

const FlagGroup kCostFlags{
    "Transaction costs, for optimize and frontier",
    {
        {"cost", "C", nullptr, "default: none",
         "C * sum |weight - current weight| off the expected return (added "
         "to the variance for min-variance and min-tracking-error), C in "
         "the estimates' units; needs --current",
         false, kNonNegative},
    }};

// --risk-free has no fallback because its default depends on the objective, so its absence has to
// be told apart from a typed 0. The help of --solver is a pointer into kSolverHelp, which
// therefore has to live as long as this group and never change.
const FlagGroup kSolveFlags{
    "Solve, for optimize, frontier and backtest",
    {
        {"risk-free", "R", nullptr, "default: none; 0 for max-sharpe",
         "risk-free rate of the Sharpe ratio, same units as the estimates",
         false, kFinite},
        {"solver", "NAME", "auto", nullptr, kSolverHelp.c_str()},
        {"time-limit", "S", nullptr, "default: none",
         "seconds the search of --max-assets or --min-position may take; "
         "then its best portfolio, status time_limit, exit 1",
         false, kPositive},
        {"node-limit", "N", nullptr, "default: none",
         "nodes that search may solve; then its best portfolio, status "
         "node_limit, exit 1"},
    }};

// Unlike the --out of estimate and frontier this one is optional, so it needs has() before text().
const FlagGroup kOptimizeOutputFlags{
    "Output, for optimize",
    {
        {"out", "FILE", nullptr, "default: none",
         "also writes CSV asset,weight, 17 significant digits, uncleaned"},
        {"json", nullptr, nullptr, "default: the table",
         "prints the whole result as one JSON object instead of the table"},
    }};

// The upper end of 10000 is kMostCount, integer()'s own default, while the lower end of 2 has to
// be passed by the caller; a change to either must be repeated in this help text.
const FlagGroup kFrontierFlags{
    "frontier",
    {
        {"points", "N", "20", nullptr,
         "portfolios, from minimum variance to the highest return; 2 to "
         "10000"},
        {"out", "DIR", nullptr, "required",
         "writes DIR/frontier.csv and DIR/frontier.png, replacing DIR whole"},
    }};

// Every command lists this group. parse_flags reads a file only when --config was given, and it
// refuses flags the command does not declare, so a command without the group could not take a
// configuration file.
const FlagGroup kConfigFlags{
    "Run configuration",
    {
        {"config", "FILE", nullptr, "default: none",
         "reads flags from FILE, one `name = value` a line (TOML or INI; a "
         "[SUBCOMMAND] section for one subcommand only, a list [\"a\", "
         "\"b\"] for a repeated flag, true/false for a switch); the "
         "command line wins"},
    }};

// Stands in for kInputFlags, as a backtest needs dated prices. With W = 3 the first estimate uses
// the returns into rows 1 to 3, so the first rebalance can fall on row 3 at the earliest. The
// holdings start as cash, so a first target summing to 1 without shorts has a turnover of 1: at 10
// basis points the cost is 0.001, and a period that earns 2% nets 0.999 * 1.02 - 1 = 1.898%.
const FlagGroup kBacktestFlags{
    "backtest",
    {
        {"prices", "FILE", nullptr, "required",
         "prices: a header of tickers over a first column of dates"},
        {"window", "W", nullptr, "required",
         "returns behind each estimate, the last the one into the date"},
        {"rebalance", "N|weekly|monthly|quarterly", nullptr, "required",
         "every N rows, or the last row of each ISO week, month or quarter"},
        {"cost", "BPS", "0", nullptr, "basis points paid on each turnover"},
        {"start", "DATE", nullptr, "default: the first row with W returns",
         "first rebalance on or after DATE (YYYY-MM-DD)"},
        {"end", "DATE", nullptr, "default: the last row",
         "the walk's last row is the last on or before DATE"},
        {"out", "DIR", nullptr, "required",
         "writes returns.csv, weights.csv, rebalances.csv, summary.json, "
         "backtest.png, weights.png"},
        {"json", nullptr, nullptr, "default: a summary table",
         "prints summary.json's object on stdout"},
        {"factor-model", "DIR", nullptr, "default: none",
         "the covariance of every rebalance, as optimize reads it (mu is "
         "still estimated on each window); DIR/assets.txt, when there, must "
         "list the prices' columns in order"},
    }};

// The definitions the backtest's figures follow, for its --help.
const FlagGroup kBacktestDefinitions{
    R"(How backtest counts (prices P rows 0..T-1, returns r_t = P_t/P_t-1 - 1)
  rebalance dates t0 < t1 < ...: every N rows from t0 = W (or the first row
    on or after --start with W returns behind it), or the last row of each
    ISO week, month or quarter with W returns behind it; all <= T-2 and
    before the --end row
  at t_k: the target w_k solves the problem (as optimize states it) on the
    estimates of r_(t_k-W+1) .. r_(t_k); the holdings h start as all cash
    (cash = 1 - sum h earns 0); turnover = sum |w_k - h|, bounded by
    --turnover at every date after t0; cost = BPS/10^4 * turnover; h = w_k
  each period s: R_s = sum h_i r_s,i, then h_i = h_i (1 + r_s,i)/(1 + R_s);
    the net return is (1 - cost)(1 + R_s) - 1 in the period after a trade,
    else R_s; wealth starts at 1 at t0
  a failed rebalance keeps h (no trade, no cost); the walk goes on
  summary (F = --frequency, r_f = --risk-free or 0): annual_return =
    final_wealth^(F/periods) - 1; annual_volatility = the sample deviation
    of the net returns * sqrt(F); sharpe = (F * mean - r_f) /
    annual_volatility; max_drawdown = max 1 - W_s / max_(u<=s) W_u;
    mean_turnover over the successful dates after t0; total_cost = sum of
    the costs
  benchmark: 1/n in every asset at the same dates, same costs and drift
  sample mean and covariance follow the window by rank-k updates; the other
    estimators are recomputed on each window; no solver takes a starting
    point, so each solve starts afresh
  exit status: 0 every rebalance optimal, 1 some failed (each on stderr),
    2 bad usage or input)",
    {}};

// Holds nearly all that allocate takes, since none of the estimation or solving groups apply.
// --time-limit and --node-limit repeat names from kSolveFlags but stop a different search, the one
// over share counts. --prices and --latest are two sources for the same figures, and the parser
// does not insist on exactly one. --capital must be above 0, as the weights are multiplied by it.
const FlagGroup kAllocateFlags{
    "allocate",
    {
        {"weights", "FILE", nullptr, "required",
         "CSV asset,weight as optimize --out writes it; used as given, not "
         "renormalised; |weight| <= 1e-9 is 0, a negative one an error"},
        {"capital", "C", nullptr, "required", "the cash to spend", false,
         kPositive},
        {"prices", "FILE", nullptr, "default: none",
         "prices: a header of tickers over a first column of dates; the "
         "latest row is used"},
        {"latest", "FILE", nullptr, "default: none",
         "CSV asset,price; instead of --prices"},
        {"lots", "FILE", nullptr, "default: 1 share",
         "CSV asset,lot: shares are bought in multiples of the lot"},
        {"time-limit", "S", nullptr, "default: none",
         "stops the search after S seconds with the best allocation found "
         "(exit 1)",
         false, kPositive},
        {"node-limit", "N", nullptr, "default: none",
         "stops the search after N nodes with the best allocation found "
         "(exit 1)"},
        {"out", "FILE", nullptr, "default: none",
         "also writes CSV asset,shares,price,value,weight, 17 significant "
         "digits"},
        {"json", nullptr, nullptr, "default: the table",
         "prints capital, leftover, distance, status, bound, gap, nodes and "
         "the allocation as one JSON object"},
    }};

}  // namespace

// The order of the groups is both the order of the help and the order find_flag searches. The
// usage text carries its own line breaks and indent, because print_command_help prints it as it
// stands.
const Command kEstimateCommand{
    "estimate",
    "INPUT [--market-weights FILE [--views FILE] [--tau T]\n"
    "         [--market-risk-aversion D]] --out DIR",
    "Estimates annualised expected returns and covariance and writes them.",
    {&kInputFlags, &kTableFlags, &kEstimationFlags, &kEstimateOutputFlags,
     &kBlackLittermanFlags, &kConfigFlags}};

// The one command with both the objective and the cost flags, so here --cost is in the estimates'
// units.
const Command kOptimizeCommand{
    "optimize",
    "INPUT --objective KIND [--risk-aversion L] [--target X]\n"
    "         [--risk-free R] [CONSTRAINTS] [--solver NAME] [--out FILE] "
    "[--json]",
    "Solves one portfolio problem and prints its weights and figures.",
    {&kInputFlags, &kTableFlags, &kEstimationFlags, &kObjectiveFlags,
     &kConstraintFlags, &kCostFlags, &kSolveFlags, &kOptimizeOutputFlags,
     &kConfigFlags}};

// Leaves out kObjectiveFlags, so --objective or --target is refused as an unknown flag: the
// frontier sets its own targets, from minimum variance to the highest return.
const Command kFrontierCommand{
    "frontier",
    "INPUT [--points N] [CONSTRAINTS] --out DIR",
    "Traces the efficient frontier under the constraints, as CSV and a plot.",
    {&kInputFlags, &kTableFlags, &kEstimationFlags, &kConstraintFlags,
     &kCostFlags, &kSolveFlags, &kFrontierFlags, &kConfigFlags}};

// Without kInputFlags, --returns, --mu and --cov are unknown flags here. kBacktestDefinitions has
// no flags: its title is the whole text, printed unwrapped and followed by a colon, so its lines
// have to be kept short by hand. It comes last so that the flags are listed before the formulas.
const Command kBacktestCommand{
    "backtest",
    "--prices FILE --objective KIND [objective flags] [CONSTRAINTS]\n"
    "         [estimation flags] --window W --rebalance "
    "N|weekly|monthly|quarterly\n"
    "         [--cost BPS] [--start DATE] [--end DATE] [--solver NAME] "
    "--out DIR [--json]",
    "Walks the rule forward through the prices, beside equal weights.",
    {&kBacktestFlags, &kTableFlags, &kEstimationFlags, &kObjectiveFlags,
     &kConstraintFlags, &kSolveFlags, &kConfigFlags, &kBacktestDefinitions}};

// For a capital of 1000, a weight of 0.6 aims at 600: at a price of 250, two shares miss it by 100
// and three by 150, so two are nearer. Rounding each asset by itself is not enough, as the total
// may not exceed C.
const Command kAllocateCommand{
    "allocate",
    "--weights FILE --capital C (--prices FILE | --latest FILE) [--lots "
    "FILE]\n"
    "         [--time-limit S] [--node-limit N] [--out FILE] [--json]",
    "Turns weights into whole shares of the capital, nearest in currency: "
    "the least sum of |weight * C - shares * price| over share counts that "
    "cost at most C.",
    {&kAllocateFlags, &kConfigFlags}};

}  // namespace kelvra::cli
