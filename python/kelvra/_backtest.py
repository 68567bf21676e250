"""kelvra.backtest: a rule walked forward through prices beside equal
weights, as `kelvra backtest` walks it."""

import math
from typing import NamedTuple

import numpy as np
import pandas as pd

from . import _kelvra
from ._constraints import build_problem
from ._inputs import split_keywords
from ._objectives import objective_of
from ._tables import dates_index, non_negative, table, whole_number

_WALK_KEYWORDS = ("cost", "start", "end")
# Constraint keywords of optimize that the walk does not take.
_UNWALKED = ("max_leverage", "benchmark", "max_tracking_error", "sectors", "sector_limits",
             "max_assets", "min_position")


class BacktestResult(NamedTuple):
    """returns: per period, the net return and wealth of the strategy and of
    the benchmark; weights: the target weights at each rebalance (NaN where it
    failed); rebalances: status, turnover, cost and message at each; summary:
    summary.json's {"strategy": {...}, "benchmark": {...}}."""

    returns: pd.DataFrame
    weights: pd.DataFrame
    rebalances: pd.DataFrame
    summary: dict


def _index(labels, index):
    if index is None:  # a NumPy array: rows by number
        return pd.Index([int(label) for label in labels])
    return dates_index(labels, index)


def backtest(prices, objective, *, window, rebalance, solver="auto", **keywords):
    """Walks ``objective`` (with its value keyword and the constraint
    keywords of optimize, but no current: the walk starts in cash) through a
    DataFrame of prices (dates x tickers, oldest first): estimated on
    ``window`` returns, rebalanced every ``rebalance`` rows or "weekly",
    "monthly", "quarterly"; turnover bounds every rebalance after the first,
    cost is in basis points of turnover, start and end are dates
    "YYYY-MM-DD", risk_free the summary's annual rate. Estimation keywords as
    for kelvra.estimate (prices only). Returns a BacktestResult; raises
    ValueError for bad input. A failed rebalance keeps the holdings and is
    reported in ``rebalances``."""
    parts = split_keywords("backtest", keywords, _WALK_KEYWORDS)
    constraints = dict(parts["constraints"])
    if constraints.get("current") is not None:
        raise ValueError("current does not apply to backtest: it starts in cash and its "
                         "turnover is counted from its own holdings")
    constraints.pop("current", None)
    unwalked = [k for k in _UNWALKED if constraints.get(k) is not None]
    if unwalked:
        raise ValueError(f"{unwalked[0]} does not apply to backtest")
    if constraints.get("cost") is not None:
        parts["other"]["cost"] = constraints.pop("cost")
    turnover = constraints.pop("turnover", None)
    estimation = dict(parts["estimation"])
    for keyword in ("factors", "market_weights", "views", "tau", "market_risk_aversion"):
        if estimation.pop(keyword, None) is not None:
            raise ValueError(f"{keyword} does not apply to backtest")
    if estimation.pop("kind", "prices") != "prices":
        raise ValueError("backtest takes prices")
    if estimation.get("span") is not None and "ewma" not in (
            estimation.get("mean"), estimation.get("cov_estimator")):
        raise ValueError("span applies to mean='ewma' and cov_estimator='ewma'")
    if estimation.get("max_gap") is not None and estimation.get("missing") != "ffill":
        raise ValueError("max_gap applies to missing='ffill'")
    name, value, _, _ = objective_of(objective, parts["values"], constraints)
    given_rate = parts["values"].get("risk_free")

    values, columns, labels, index = table(prices, "prices")
    n = len(columns)
    # μ and Σ are placeholders: each rebalance estimates its own.
    problem = build_problem(_kelvra.Inputs(columns, np.zeros(n), np.eye(n)), columns,
                            constraints)
    settings = {k: v for k, v in {**estimation, **parts["other"]}.items() if v is not None}
    if not isinstance(rebalance, str):
        rebalance = whole_number("rebalance", rebalance, 1)
    if "max_gap" in settings:
        settings["max_gap"] = whole_number("max_gap", settings["max_gap"], 0)
    settings.update(window=whole_number("window", window, 2), rebalance=rebalance,
                    risk_free=0.0 if given_rate is None else float(given_rate))
    if turnover is not None:
        settings["turnover"] = non_negative("turnover", turnover)
    if "cost" in settings:
        settings["cost"] = non_negative("cost", settings["cost"])
    for key in ("frequency", "span"):
        if key in settings:
            settings[key] = float(settings[key])
    walk = _kelvra.run_backtest(values, columns, labels, problem, name, value, solver,
                                math.nan if given_rate is None else float(given_rate),
                                settings)

    periods = _index(walk["dates"], index)
    returns = pd.DataFrame({"return": walk["returns"], "benchmark": walk["benchmark_returns"],
                            "wealth": walk["wealth"],
                            "benchmark_wealth": walk["benchmark_wealth"]}, index=periods)
    dates = _index(walk["rebalances"]["date"], index)
    weights = pd.DataFrame(walk["weights"], index=dates, columns=walk["names"])
    rebalances = pd.DataFrame({k: walk["rebalances"][k]
                               for k in ("row", "status", "turnover", "cost", "message")},
                              index=dates)
    return BacktestResult(returns, weights, rebalances, walk["summary"])
