"""The objectives and constraints beside the mean-variance ones (CVaR, risk
parity, HRP, maximum diversification, tracking error, costs, leverage,
sectors, the cardinality search) equal the program's --json on the sample
(to 1e-12), and refuse what the program refuses."""

import json

import pandas as pd
import pytest

import kelvra
from conftest import SAMPLE_PRICES
from test_program_agreement import assert_same_json, run

BENCHMARK = {"KO": 0.3, "IBM": 0.3, "GE": 0.2, "MSFT": 0.2}
CURRENT = {"AA": 0.25, "MSFT": 0.25, "JNJ": 0.5}
BUDGETS = {t: 1.0 for t in pd.read_csv(SAMPLE_PRICES, nrows=0, index_col=0).columns}
BUDGETS.update(IBM=3.0, KO=2.0)
SECTORS = {"HWP": "tech", "INTC": "tech", "IBM": "tech", "MSFT": "tech", "XOM": "energy",
           "KO": "staples", "PG": "staples", "MO": "staples"}
SECTOR_LIMITS = {"tech": (0.1, 0.2), "staples": (0.0, 0.25)}


def csv_file(path, header, rows):
    path.write_text(header + "\n" + "".join(",".join(map(str, r)) + "\n" for r in rows))
    return path


def files(tmp_path):
    return {
        "benchmark": csv_file(tmp_path / "benchmark.csv", "asset,weight", BENCHMARK.items()),
        "current": csv_file(tmp_path / "current.csv", "asset,weight", CURRENT.items()),
        "budgets": csv_file(tmp_path / "budgets.csv", "asset,budget", BUDGETS.items()),
        "sectors": csv_file(tmp_path / "sectors.csv", "asset,sector", SECTORS.items()),
        "limits": csv_file(tmp_path / "limits.csv", "sector,min,max",
                           [(s, lo, hi) for s, (lo, hi) in SECTOR_LIMITS.items()]),
    }


# (objective, keywords of optimize, the program's flags; {name} a file above)
CASES = [
    ("min-cvar", {}, []),
    ("min-cvar", {"alpha": 0.9, "target": 0.25, "max_weight": 0.2},
     ["--alpha", 0.9, "--target", 0.25, "--max-weight", 0.2]),
    ("risk-parity", {}, []),
    ("risk-parity", {"risk_budget": pd.Series(BUDGETS).iloc[::-1]},
     ["--risk-budget", "{budgets}"]),
    ("hrp", {}, []),
    ("max-diversification", {"max_weight": 0.1}, ["--max-weight", 0.1]),
    ("min-tracking-error", {"benchmark": pd.Series(BENCHMARK), "max_weight": 0.25},
     ["--benchmark", "{benchmark}", "--max-weight", 0.25]),
    ("min-variance", {"benchmark": BENCHMARK, "max_tracking_error": 0.05},
     ["--benchmark", "{benchmark}", "--max-tracking-error", 0.05]),
    ("max-sharpe", {"cost": 0.01, "current": CURRENT, "max_weight": 0.3},
     ["--cost", 0.01, "--current", "{current}", "--max-weight", 0.3]),
    ("utility", {"risk_aversion": 3, "min_weight": -0.2, "max_leverage": 1.4},
     ["--risk-aversion", 3, "--min-weight", -0.2, "--max-leverage", 1.4]),
    ("min-variance", {"sectors": SECTORS, "sector_limits": SECTOR_LIMITS},
     ["--sectors", "{sectors}", "--sector-limits", "{limits}"]),
    ("max-sharpe", {"max_assets": 5, "min_position": 0.05},
     ["--max-assets", 5, "--min-position", 0.05]),
]


@pytest.mark.parametrize("objective,keywords,flags", CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_optimize_equals_the_programs_json(program, prices, tmp_path, objective, keywords,
                                           flags):
    paths = files(tmp_path)
    done = run(program, "optimize", "--prices", SAMPLE_PRICES, "--objective", objective,
               *[str(f).format(**paths) for f in flags], "--json")
    assert done.returncode == 0, done.stderr
    assert_same_json(kelvra.optimize(prices, objective, **keywords).to_dict(),
                     json.loads(done.stdout))


def test_a_stopped_search_raises_with_its_best_portfolio(program, prices):
    done = run(program, "optimize", "--prices", SAMPLE_PRICES, "--objective", "min-variance",
               "--max-assets", 4, "--node-limit", 1, "--json")
    assert done.returncode == 1
    with pytest.raises(kelvra.SolverError) as raised:
        kelvra.optimize(prices, "min-variance", max_assets=4, node_limit=1)
    assert f"kelvra: {raised.value}" == done.stderr.strip()
    assert_same_json(raised.value.result.to_dict(), json.loads(done.stdout))
    assert (raised.value.result.weights.abs() > 0).sum() <= 4


def test_min_cvar_on_returns_equals_the_program(program, prices, tmp_path):
    returns = prices.pct_change().iloc[1:]
    path = tmp_path / "returns.csv"
    returns.to_csv(path, float_format="%.17g")
    done = run(program, "optimize", "--returns", path, "--objective", "min-cvar", "--alpha",
               0.8, "--json")
    assert done.returncode == 0, done.stderr
    ours = kelvra.optimize(pd.read_csv(path, index_col=0, float_precision="round_trip"),
                           "min-cvar", alpha=0.8, kind="returns")
    assert_same_json(ours.to_dict(), json.loads(done.stdout))


def test_risk_contributions_are_a_series_by_ticker(prices):
    result = kelvra.optimize(prices, "risk-parity")
    assert list(result.risk_contributions.index) == list(prices.columns)
    assert result.risk_contributions.sum() == pytest.approx(1.0, abs=1e-9)


ESTIMATES = kelvra.Estimates(pd.Series({"A": 0.1, "B": 0.2}),
                             pd.DataFrame([[0.04, 0.0], [0.0, 0.09]], index=["A", "B"],
                                          columns=["A", "B"]))

# (what is called, keywords of optimize on the sample, a fragment of the message)
REFUSALS = [
    ("cost without current", ("min-variance", {"cost": 0.01}), "cost needs current"),
    ("current alone", ("min-variance", {"current": CURRENT}), "current needs turnover or cost"),
    ("a cap without a benchmark", ("min-variance", {"max_tracking_error": 0.05}),
     "max_tracking_error needs benchmark"),
    ("min-tracking-error without a benchmark", ("min-tracking-error", {}),
     "objective min-tracking-error needs benchmark"),
    ("a tracking-error cap of 0", ("min-variance", {"benchmark": BENCHMARK,
                                                    "max_tracking_error": 0}), "> 0"),
    ("a benchmark of an unknown asset", ("min-variance", {"benchmark": {"ZZZ": 1.0}}),
     "benchmark: asset ZZZ is not among the input's assets"),
    ("alpha of 1", ("min-cvar", {"alpha": 1}), "alpha must be < 1"),
    ("alpha of another objective", ("min-variance", {"alpha": 0.9}),
     "alpha applies to objective min-cvar only"),
    ("min-cvar with l2", ("min-cvar", {"l2": 0.1}), "no longer a linear program"),
    ("budgets for another objective", ("hrp", {"risk_budget": BUDGETS}),
     "risk_budget applies to objective risk-parity only"),
    ("a budget missing", ("risk-parity", {"risk_budget": {"IBM": 1.0}}),
     "risk_budget has no value for asset"),
    ("a solver for hrp", ("hrp", {"solver": "ipopt"}), "solver does not apply to objective hrp"),
    ("constraints for risk parity", ("risk-parity", {"max_weight": 0.1}), "takes no constraint"),
    ("a search on target volatility", ("target-volatility", {"target": 0.2, "max_assets": 3}),
     "max_assets does not apply to objective target-volatility"),
    ("a search on ipopt", ("min-variance", {"min_position": 0.05, "solver": "ipopt"}),
     "searched on the engine"),
    ("a fractional max_assets", ("min-variance", {"max_assets": 2.5}), "whole number"),
    ("a node limit of 0", ("min-variance", {"max_assets": 3, "node_limit": 0}), "whole number"),
    ("a negative leverage", ("min-variance", {"max_leverage": -1}), "max_leverage"),
    ("sectors without limits", ("min-variance", {"sectors": SECTORS}),
     "sectors and sector_limits go together"),
    ("a sector no asset is in", ("min-variance", {"sectors": SECTORS,
                                                  "sector_limits": {"autos": (0, 0.1)}}),
     "no asset is in sector autos"),
    ("a sector of an unknown asset", ("min-variance", {"sectors": {"ZZZ": "tech"},
                                                       "sector_limits": SECTOR_LIMITS}),
     "sectors: asset ZZZ"),
]


@pytest.mark.parametrize("call,fragment", [c[1:] for c in REFUSALS],
                         ids=[c[0] for c in REFUSALS])
def test_refusals_name_the_keyword(prices, call, fragment):
    objective, keywords = call
    with pytest.raises(ValueError, match=None) as raised:
        kelvra.optimize(prices, objective, **keywords)
    assert fragment in str(raised.value)


def test_min_cvar_needs_the_returns_the_estimates_came_from(prices):
    with pytest.raises(ValueError, match="per-period returns"):
        kelvra.optimize(ESTIMATES, "min-cvar")


def test_min_cvar_on_a_factor_model_reads_the_same_returns(prices):
    # CVaR is the mean of the worst periods' losses: Σ's form cannot move it.
    dense = kelvra.optimize(prices, "min-cvar", alpha=0.9)
    factor = kelvra.optimize(prices, "min-cvar", alpha=0.9, factors=2)
    assert factor.cvar == pytest.approx(dense.cvar, rel=1e-10)


def test_backtest_refuses_what_it_does_not_walk(prices):
    with pytest.raises(ValueError, match="max_assets does not apply to backtest"):
        kelvra.backtest(prices, "min-variance", window=252, rebalance="monthly", max_assets=3)


def test_the_estimator_takes_the_new_objectives_and_keywords(prices):
    from kelvra.sklearn import PortfolioOptimizer
    returns = prices.pct_change().iloc[1:]
    for objective, keywords in (("hrp", {}), ("min-cvar", {"alpha": 0.9}),
                                ("min-variance", {"max_assets": 4})):
        fitted = PortfolioOptimizer(objective=objective, **keywords).fit(returns)
        direct = kelvra.optimize(returns, objective, kind="returns", **keywords)
        pd.testing.assert_series_equal(fitted.weights_, direct.weights, rtol=0, atol=0)


def test_frontier_with_costs_and_leverage_equals_the_programs_csv(program, prices, tmp_path):
    paths = files(tmp_path)
    done = run(program, "frontier", "--prices", SAMPLE_PRICES, "--points", 5, "--min-weight",
               -0.2, "--max-leverage", 1.5, "--cost", 0.005, "--current", paths["current"],
               "--out", tmp_path / "fr")
    assert done.returncode == 0, done.stderr
    theirs = pd.read_csv(tmp_path / "fr" / "frontier.csv", float_precision="round_trip")
    ours = kelvra.frontier(prices, points=5, min_weight=-0.2, max_leverage=1.5, cost=0.005,
                           current=CURRENT)
    assert list(ours.columns) == list(theirs.columns)
    assert list(ours["status"]) == list(theirs["status"])
    numbers = [c for c in theirs.columns if c != "status"]
    pd.testing.assert_frame_equal(ours[numbers], theirs[numbers], check_exact=False,
                                  rtol=1e-12, atol=1e-12)
