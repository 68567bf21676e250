"""Every error type, with the library's message: ValueError for bad input,
InfeasibleError (with the achievable range), TypeError for an unknown
keyword, MemoryError for a solve that would not fit; never a crash or a
silently wrong shape."""

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import kelvra
from conftest import synthetic_prices

PRICES = synthetic_prices(300, 4, seed=5)
TICKERS = list(PRICES.columns)


def with_value(row, column, value):
    table = PRICES.copy()
    table.iloc[row, column] = value
    return table


# (what is called, the error, a fragment of its message)
CASES = [
    ("1-D prices", lambda: kelvra.optimize(np.ones(5), "min-variance"), ValueError, "2-D"),
    ("a Series as the table", lambda: kelvra.estimate(PRICES.iloc[:, 0]), ValueError,
     "not a Series"),
    ("an empty table", lambda: kelvra.estimate(PRICES.iloc[:0]), ValueError, "empty"),
    ("an infinite price", lambda: kelvra.estimate(with_value(3, 1, np.inf)), ValueError,
     "infinite"),
    ("a negative price", lambda: kelvra.estimate(with_value(3, 1, -1.0)), ValueError,
     "price"),
    ("a text in the table",
     lambda: kelvra.estimate(PRICES.astype(object).assign(**{TICKERS[0]: "x"})), ValueError,
     "not a number"),
    ("dates out of order", lambda: kelvra.estimate(PRICES.iloc[::-1].iloc[:, :2].iloc[[0, 2, 1]]),
     ValueError, "date"),
    ("a ticker twice", lambda: kelvra.estimate(PRICES.set_axis(["A", "A", "B", "C"], axis=1)),
     ValueError, "twice"),
    ("an unknown objective", lambda: kelvra.optimize(PRICES, "max-return"), ValueError,
     "objective must be one of"),
    ("an unknown solver", lambda: kelvra.optimize(PRICES, "min-variance", solver="cplex"),
     ValueError, "solver must be"),
    ("an unknown estimator", lambda: kelvra.estimate(PRICES, cov_estimator="shrunk"),
     ValueError, "cov_estimator must be"),
    ("a target missing", lambda: kelvra.optimize(PRICES, "target-return"), ValueError,
     "needs target"),
    ("another objective's value",
     lambda: kelvra.optimize(PRICES, "min-variance", risk_aversion=2), ValueError,
     "risk_aversion applies to objective utility only"),
    ("a negative volatility target",
     lambda: kelvra.optimize(PRICES, "target-volatility", target=-0.1), ValueError, "target"),
    ("max-sharpe without a budget",
     lambda: kelvra.optimize(PRICES, "max-sharpe", budget=0, min_weight=-1), ValueError,
     "budget must be > 0"),
    ("a NaN bound", lambda: kelvra.optimize(PRICES, "min-variance", max_weight=np.nan),
     ValueError, "min_weight and max_weight"),
    ("an unknown ticker in a group",
     lambda: kelvra.optimize(PRICES, "min-variance", groups={"g": (0, 0.5, ["ZZZ"])}),
     ValueError, "ZZZ"),
    ("a group of a text",
     lambda: kelvra.optimize(PRICES, "min-variance", groups={"g": (0, 0.5, TICKERS[0])}),
     ValueError, "list of tickers"),
    ("an unknown ticker in bounds",
     lambda: kelvra.optimize(PRICES, "min-variance", bounds={"ZZZ": (0, 0.5)}), ValueError,
     "ZZZ"),
    ("turnover without current", lambda: kelvra.optimize(PRICES, "min-variance", turnover=0.2),
     ValueError, "turnover needs current"),
    ("current naming an unknown ticker",
     lambda: kelvra.optimize(PRICES, "min-variance", turnover=0.2, current={"ZZZ": 1.0}),
     ValueError, "ZZZ is not among"),
    ("a NaN in current",
     lambda: kelvra.optimize(PRICES, "min-variance", turnover=0.2,
                             current={TICKERS[0]: np.nan}), ValueError, "finite"),
    ("current of the wrong length",
     lambda: kelvra.optimize(PRICES, "min-variance", turnover=0.2, current=[1.0, 0.0]),
     ValueError, "needs 4 values"),
    ("span without ewma", lambda: kelvra.estimate(PRICES, span=30), ValueError,
     "span applies"),
    ("max_gap without ffill", lambda: kelvra.estimate(PRICES, max_gap=3), ValueError,
     "max_gap applies"),
    ("estimation keywords with estimates",
     lambda: kelvra.optimize(kelvra.estimate(PRICES), "min-variance", mean="ewma"), ValueError,
     "used as they are"),
    ("an indefinite covariance",
     lambda: kelvra.optimize(kelvra.Estimates(pd.Series([0.1, 0.1], index=["a", "b"]),
                                              pd.DataFrame([[1.0, 2.0], [2.0, 1.0]],
                                                           index=["a", "b"],
                                                           columns=["a", "b"])),
                             "min-variance"), ValueError, "eigenvalue"),
    ("cov naming other assets",
     lambda: kelvra.Estimates(pd.Series([0.1, 0.1], index=["a", "b"]),
                              pd.DataFrame(np.eye(2), index=["a", "c"], columns=["a", "c"])),
     ValueError, "name mu's assets"),
    ("a window longer than the history",
     lambda: kelvra.backtest(PRICES, "min-variance", window=400, rebalance=20), ValueError,
     "window"),
    ("a bad schedule",
     lambda: kelvra.backtest(PRICES, "min-variance", window=100, rebalance="daily"),
     ValueError, "rebalance must be"),
    ("no rows between rebalances",
     lambda: kelvra.backtest(PRICES, "min-variance", window=100, rebalance=0), ValueError,
     "rebalance needs a whole number >= 1"),
    ("current in a backtest",
     lambda: kelvra.backtest(PRICES, "min-variance", window=100, rebalance=20, turnover=0.1,
                             current={TICKERS[0]: 1.0}), ValueError, "starts in cash"),
    ("a start after the end",
     lambda: kelvra.backtest(PRICES, "min-variance", window=100, rebalance=20,
                             start="2011-01-01", end="2010-06-01"), ValueError, "start"),
    ("a window of a fraction",
     lambda: kelvra.backtest(PRICES, "min-variance", window=100.5, rebalance=20), ValueError,
     "window needs a whole number >= 2"),
    ("a rebalance of a fraction",
     lambda: kelvra.backtest(PRICES, "min-variance", window=100, rebalance=20.5), ValueError,
     "rebalance needs a whole number >= 1"),
    ("a gap of a fraction", lambda: kelvra.estimate(PRICES, missing="ffill", max_gap=1.5),
     ValueError, "max_gap needs a whole number"),
    ("a negative turnover limit in a backtest",
     lambda: kelvra.backtest(PRICES, "min-variance", window=100, rebalance=20, turnover=-0.5),
     ValueError, "turnover needs a finite number >= 0"),
    ("a negative cost", lambda: kelvra.backtest(PRICES, "min-variance", window=100,
                                                rebalance=20, cost=-1), ValueError,
     "cost needs a finite number >= 0"),
    ("a bound of a text", lambda: kelvra.optimize(PRICES, "min-variance", max_weight="x"),
     ValueError, "min_weight and max_weight: could not convert"),
    ("a frontier of one point", lambda: kelvra.frontier(PRICES, points=1), ValueError,
     "points"),
    ("an unknown keyword", lambda: kelvra.optimize(PRICES, "min-variance", max_wieght=0.2),
     TypeError, "max_wieght"),
    ("an objective value for the frontier", lambda: kelvra.frontier(PRICES, target=0.1),
     TypeError, "target"),
]


@pytest.mark.parametrize("what,call,error,fragment", CASES, ids=[c[0] for c in CASES])
def test_bad_input_raises_with_its_reason(what, call, error, fragment):
    with pytest.raises(error) as raised:
        call()
    assert fragment in str(raised.value), what


@pytest.mark.parametrize("keywords,reason", [
    ({"min_weight": 0.5}, "the budget 1 lies outside the range [2, 4]"),
    ({"groups": {"all": (0, 0.5, TICKERS)}}, "all"),
    ({"target": 10.0}, "achievable ["),
])
def test_impossible_problems_raise_infeasible_with_the_range(keywords, reason):
    objective = "target-return" if "target" in keywords else "min-variance"
    with pytest.raises(kelvra.InfeasibleError) as raised:
        kelvra.optimize(PRICES, objective, **keywords)
    assert reason in str(raised.value)
    assert isinstance(raised.value, ValueError)
    assert raised.value.result.status == "infeasible"
    assert raised.value.result.to_dict()["expected_return"] is None


def test_a_failed_rebalance_is_reported_not_raised():
    walk = kelvra.backtest(PRICES, "target-return", target=10.0, window=100, rebalance=50)
    assert set(walk.rebalances["status"]) == {"infeasible"}
    assert walk.weights.isna().all().all()
    assert walk.summary["strategy"]["failed_rebalances"] == len(walk.rebalances)
    assert (walk.returns["return"] == 0).all()


def test_a_solve_past_the_memory_limit_is_a_memory_error(tmp_path):
    # In a process of its own: the library measures its room against the
    # address-space limit before it allocates, and says so.
    code = """
import resource, numpy as np, pandas as pd, kelvra
n = 2000
names = [f"a{i}" for i in range(n)]
estimates = kelvra.Estimates(pd.Series(np.full(n, 0.05), index=names),
                             pd.DataFrame(np.eye(n) * 0.04, index=names, columns=names))
used = int(next(l for l in open("/proc/self/status") if l.startswith("VmSize")).split()[1])
resource.setrlimit(resource.RLIMIT_AS, ((used << 10) + (300 << 20),) * 2)
try:
    kelvra.optimize(estimates, "min-variance")
except MemoryError as error:
    print("MemoryError:", error)
"""
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("MemoryError:")
    assert "RLIMIT_AS" in done.stdout
