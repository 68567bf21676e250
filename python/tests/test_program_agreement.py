"""The module's results equal the program's on the sample: --json for
optimize, the files of estimate, frontier and backtest (to 1e-12)."""

import json
import subprocess

import numpy as np
import pandas as pd
import pytest

import kelvra
from conftest import SAMPLE_PRICES

TOLERANCE = 1e-12
TECH = ["HWP", "INTC", "IBM", "MSFT"]


def run(program, *args):
    done = subprocess.run([program, *map(str, args)], capture_output=True, text=True,
                          timeout=120)
    return done


def assert_close(ours, theirs, what):
    if theirs is None:
        assert ours is None or np.isnan(ours), what
        return
    assert ours == pytest.approx(theirs, rel=TOLERANCE, abs=TOLERANCE), what


def assert_same_json(ours, theirs):
    """A Result's to_dict() against the program's --json: the same members in
    the same order, every number to TOLERANCE (seconds aside)."""
    assert list(ours) == list(theirs)
    for key, value in theirs.items():
        if key == "seconds":
            continue
        if isinstance(value, dict):
            assert list(ours[key]) == list(value), key
            for ticker, number in value.items():
                assert_close(ours[key][ticker], number, f"{key} {ticker}")
        elif isinstance(value, (str, list)):
            assert ours[key] == value, key
        else:
            assert_close(ours[key], value, key)


# (objective, keywords of optimize, the program's flags for the same problem)
OPTIMIZE_CASES = [
    ("min-variance", {}, []),
    ("max-sharpe", {"max_weight": 0.2}, ["--max-weight", 0.2]),
    ("utility", {"risk_aversion": 4, "max_weight": 0.15, "groups": {"tech": (0, 0.25, TECH)}},
     ["--risk-aversion", 4, "--max-weight", 0.15, "--group", "tech=0:0.25:" + ",".join(TECH)]),
    ("target-return", {"target": 0.3, "l2": 0.01}, ["--target", 0.3, "--l2", 0.01]),
    ("target-volatility", {"target": 0.15, "cov_estimator": "ledoit-wolf"},
     ["--target", 0.15, "--cov-estimator", "ledoit-wolf"]),
    ("min-variance", {"min_weight": -0.1, "budget": 0.5, "risk_free": 0.02, "log_returns": True},
     ["--min-weight", -0.1, "--budget", 0.5, "--risk-free", 0.02, "--log-returns"]),
    ("max-sharpe", {"risk_free": 0.03, "mean": "ewma", "span": 120, "solver": "ipopt"},
     ["--risk-free", 0.03, "--mean", "ewma", "--span", 120, "--solver", "ipopt"]),
]


@pytest.mark.parametrize("objective,keywords,flags", OPTIMIZE_CASES)
def test_optimize_equals_the_programs_json(program, prices, objective, keywords, flags):
    done = run(program, "optimize", "--prices", SAMPLE_PRICES, "--objective", objective,
               *flags, "--json")
    assert done.returncode == 0, done.stderr
    assert_same_json(kelvra.optimize(prices, objective, **keywords).to_dict(),
                     json.loads(done.stdout))


def test_turnover_against_reordered_current_equals_the_program(program, prices, tmp_path):
    # Current holdings listed in another order than the table's columns,
    # and some assets left out (they hold 0).
    current = pd.Series({"MSFT": 0.3, "KO": 0.2, "AA": 0.25, "GE": 0.25})
    path = tmp_path / "current.csv"
    path.write_text("asset,weight\n" + "".join(f"{t},{w}\n" for t, w in current.items()))
    done = run(program, "optimize", "--prices", SAMPLE_PRICES, "--objective", "max-sharpe",
               "--turnover", 0.5, "--current", path, "--json")
    assert done.returncode == 0, done.stderr
    theirs = json.loads(done.stdout)["weights"]
    ours = kelvra.optimize(prices, "max-sharpe", turnover=0.5, current=current).weights
    for ticker, weight in theirs.items():
        assert_close(float(ours[ticker]), weight, ticker)
    held = current.reindex(ours.index, fill_value=0.0)
    assert (ours - held).abs().sum() <= 0.5 + 1e-8


def test_infeasible_target_raises_with_the_programs_message(program, prices):
    done = run(program, "optimize", "--prices", SAMPLE_PRICES, "--objective", "target-return",
               "--target", 5, "--json")
    assert done.returncode == 1
    with pytest.raises(kelvra.InfeasibleError) as raised:
        kelvra.optimize(prices, "target-return", target=5)
    assert f"kelvra: {raised.value}" == done.stderr.strip()
    theirs = json.loads(done.stdout)
    ours = raised.value.result.to_dict()
    theirs.pop("seconds"), ours.pop("seconds")
    assert ours == theirs  # nulls where the program writes null
    assert "achievable [" in str(raised.value)
    assert raised.value.result.status == "infeasible"
    assert raised.value.result.weights.isna().all()


def test_estimate_equals_the_programs_files(program, prices, tmp_path):
    done = run(program, "estimate", "--prices", SAMPLE_PRICES, "--cov-estimator",
               "constant-correlation", "--out", tmp_path / "est")
    assert done.returncode == 0, done.stderr
    mu = np.loadtxt(tmp_path / "est" / "mu.csv", delimiter=",")
    cov = np.loadtxt(tmp_path / "est" / "cov.csv", delimiter=",")
    names = (tmp_path / "est" / "assets.txt").read_text().split()
    ours = kelvra.estimate(prices, cov_estimator="constant-correlation")
    assert ours.names == names
    np.testing.assert_allclose(ours.mu.to_numpy(), mu, rtol=TOLERANCE, atol=TOLERANCE)
    np.testing.assert_allclose(ours.cov.to_numpy(), cov, rtol=TOLERANCE, atol=TOLERANCE)
    assert 0 < ours.shrinkage < 1


def test_frontier_equals_the_programs_csv(program, prices, tmp_path):
    done = run(program, "frontier", "--prices", SAMPLE_PRICES, "--points", 6, "--max-weight",
               0.25, "--out", tmp_path / "fr")
    assert done.returncode == 0, done.stderr
    theirs = pd.read_csv(tmp_path / "fr" / "frontier.csv", float_precision="round_trip")
    ours = kelvra.frontier(prices, points=6, max_weight=0.25)
    assert list(ours.columns) == list(theirs.columns)
    assert list(ours["status"]) == list(theirs["status"])
    numbers = [c for c in theirs.columns if c != "status"]
    np.testing.assert_allclose(ours[numbers].to_numpy(dtype=float),
                               theirs[numbers].to_numpy(dtype=float),
                               rtol=TOLERANCE, atol=TOLERANCE)


def test_backtest_equals_the_programs_files(program, prices, tmp_path):
    out = tmp_path / "bt"
    done = run(program, "backtest", "--prices", SAMPLE_PRICES, "--objective", "utility",
               "--risk-aversion", 3, "--max-weight", 0.2, "--window", 252, "--rebalance",
               "monthly", "--cost", 10, "--turnover", 0.6, "--start", "1995-01-01", "--end",
               "1999-12-31", "--json", "--out", out)
    assert done.returncode == 0, done.stderr
    ours = kelvra.backtest(prices, "utility", risk_aversion=3, max_weight=0.2, window=252,
                           rebalance="monthly", cost=10, turnover=0.6, start="1995-01-01",
                           end="1999-12-31")
    summary = json.loads(done.stdout)
    assert summary == json.loads((out / "summary.json").read_text())
    for side in ("strategy", "benchmark"):
        assert list(ours.summary[side]) == list(summary[side])
        for key, value in summary[side].items():
            assert_close(ours.summary[side][key], value, f"{side} {key}")

    returns = pd.read_csv(out / "returns.csv", index_col=0, parse_dates=True,
                          float_precision="round_trip")
    assert list(ours.returns.index) == list(returns.index)
    np.testing.assert_allclose(ours.returns[["return", "benchmark"]].to_numpy(),
                               returns.to_numpy(), rtol=TOLERANCE, atol=TOLERANCE)
    weights = pd.read_csv(out / "weights.csv", index_col=0, parse_dates=True,
                          float_precision="round_trip")
    assert list(ours.weights.columns) == list(weights.columns)
    np.testing.assert_allclose(ours.weights.to_numpy(), weights.to_numpy(),
                               rtol=TOLERANCE, atol=TOLERANCE)
    rebalances = pd.read_csv(out / "rebalances.csv", index_col=0, parse_dates=True,
                             keep_default_na=False, float_precision="round_trip")
    assert list(ours.rebalances["status"]) == list(rebalances["status"])
    np.testing.assert_allclose(ours.rebalances[["turnover", "cost"]].to_numpy(),
                               rebalances[["turnover", "cost"]].to_numpy(),
                               rtol=TOLERANCE, atol=TOLERANCE)
