"""kelvra.estimate: annualised expected returns and covariance of a table of
prices or returns, as `kelvra estimate` makes them."""

import math

import numpy as np
import pandas as pd

from . import _kelvra
from ._tables import table, whole_number

# The estimation keywords and their defaults, the program's flags in snake
# case (None: the flag's own default, given only with what it applies to).
ESTIMATION_DEFAULTS = {
    "kind": "prices",
    "log_returns": False,
    "mean": "arithmetic",
    "cov_estimator": "sample",
    "span": None,
    "frequency": 252,
    "missing": "drop",
    "max_gap": None,
}
_SPAN = 60
_MAX_GAP = 5


class Estimates:
    """μ (a Series by ticker) and Σ (a DataFrame), annualised, with what the
    estimate rested on (its complete rows of returns in ``returns``). Made by estimate(), or from a caller's own μ and Σ
    (aligned by ticker when both are pandas objects). Read-only: the library
    keeps its own copy, so mu and cov refuse changes in place."""

    def __init__(self, mu, cov, shrinkage=math.nan, periods=0, dropped_rows=0, returns=None):
        if isinstance(mu, pd.Series):
            names = [str(t) for t in mu.index]
        elif isinstance(cov, pd.DataFrame):
            names = [str(t) for t in cov.columns]
        else:
            names = [f"asset{i + 1}" for i in range(np.asarray(mu).shape[0])]
        if isinstance(cov, pd.DataFrame):
            rows = [str(t) for t in cov.index]
            columns = [str(t) for t in cov.columns]
            if sorted(rows) != sorted(names) or sorted(columns) != sorted(names):
                raise ValueError("cov's rows and columns must name mu's assets")
            cov = cov.set_axis(rows, axis=0).set_axis(columns, axis=1)
            cov = cov.loc[names, names]
        mu_values = np.array(mu, dtype=float)
        cov_values = np.array(cov, dtype=float, order="F")
        if mu_values.shape != (len(names),):
            raise ValueError(f"mu must hold one value per asset, not shape {mu_values.shape}")
        if cov_values.shape != (len(names), len(names)):
            raise ValueError(
                f"cov must be {len(names)}x{len(names)}, not of shape {cov_values.shape}")
        mu_values.flags.writeable = False
        cov_values.flags.writeable = False
        self._index = pd.Index(names)
        self._names = names
        self._inputs = _kelvra.Inputs(names, mu_values, cov_values)
        # The per-period returns estimate() worked on (min-cvar's scenarios);
        # None for a caller's own mu and cov.
        self.returns = None
        if returns is not None:
            self._inputs.set_returns(returns)
            self.returns = pd.DataFrame(returns, columns=self._index)
        self.mu = pd.Series(mu_values, index=self._index, name="mu", copy=False)
        self.cov = pd.DataFrame(cov_values, index=self._index, columns=self._index, copy=False)
        self.shrinkage = shrinkage
        self.periods = periods
        self.dropped_rows = dropped_rows

    @property
    def names(self):
        """The tickers, in the order of mu and cov."""
        return list(self._names)

    def __repr__(self):
        return f"Estimates({len(self._names)} assets, {self.periods} periods)"


def returns_of(data, kind, log_returns, missing, max_gap, what="prices"):
    """(values, columns, labels, index) of the returns of a table: its own
    values when kind is "returns", else the returns of its prices."""
    values, columns, labels, index = table(data, what)
    if kind not in ("prices", "returns"):
        raise ValueError(f"kind must be prices or returns, not '{kind}'")
    if kind == "returns":
        for name, given in (("log_returns", log_returns), ("missing", missing != "drop"),
                            ("max_gap", max_gap is not None)):
            if given:
                raise ValueError(f"{name} applies to prices")
        return values, columns, labels, index
    if max_gap is not None and missing != "ffill":
        raise ValueError("max_gap applies to missing='ffill'")
    returns, return_labels, _, _ = _kelvra.returns_from_prices(
        values, columns, labels, bool(log_returns), missing,
        _MAX_GAP if max_gap is None else whole_number("max_gap", max_gap, 0))
    return returns, columns, return_labels, index


def estimate(prices_or_returns, *, kind="prices", log_returns=False, mean="arithmetic",
             cov_estimator="sample", span=None, frequency=252, missing="drop", max_gap=None):
    """Annualised μ and Σ of a DataFrame (periods x tickers; a 2-D array names
    them asset1...) of prices, or of returns with kind="returns". Rows with a
    missing value (NaN) are left out, or carried forward with missing="ffill".
    Raises ValueError with the library's message for bad input."""
    weighted = "ewma" in (mean, cov_estimator)
    if span is not None and not weighted:
        raise ValueError("span applies to mean='ewma' and cov_estimator='ewma'")
    returns, columns, _, _ = returns_of(prices_or_returns, kind, log_returns, missing, max_gap)
    found = _kelvra.estimate(returns, columns, float(frequency), mean, cov_estimator,
                             float(_SPAN if span is None else span))
    return Estimates(pd.Series(found["mu"], index=found["names"]),
                     pd.DataFrame(found["sigma"], index=found["names"],
                                  columns=found["names"]),
                     shrinkage=found["shrinkage"], periods=found["periods"],
                     dropped_rows=found["dropped_rows"], returns=found["returns"])
