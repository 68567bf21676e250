"""Result: one solve's answer, its figures as attributes and as the
program's --json object."""

import math

import pandas as pd


def _json_value(value):
    # JSON has no NaN or infinity: the program writes null.
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


class Result:
    """weights (a Series by ticker), status (the library's status name) and
    every figure of `kelvra optimize --json` (message, solver, solver_status,
    objective, expected_return, volatility, sharpe, seconds, ...) as an
    attribute; risk parity's risk_contributions a Series by ticker. Weights
    and figures are NaN unless status is "optimal"."""

    def __init__(self, answer, index, factors=None):
        """``answer``: the module's dict of one solve; ``index``: the tickers
        (a pandas Index) in the order of its weights; ``factors``: k of a
        solve in factor form (a figure the program reports after nodes)."""
        self._keys = list(answer)
        if factors is not None:
            self._keys.insert(self._keys.index("nodes") + 1, "factors")
            self.factors = factors
        self._index = index
        self._weights = None
        self.__dict__.update(answer)
        self._values = self.__dict__.pop("weights")
        if "risk_contributions" in answer:
            self.risk_contributions = pd.Series(answer["risk_contributions"], index=index,
                                                name="risk_contribution")

    @property
    def weights(self):
        """The weights, a Series by ticker (made on first use)."""
        if self._weights is None:
            self._weights = pd.Series(self._values, index=self._index, name="weight")
        return self._weights

    def to_dict(self):
        """The program's --json object: the same keys in the same order, NaN
        as None, weights a dict by ticker."""
        out = {}
        for key in self._keys:
            if key in ("weights", "risk_contributions"):
                series = self.weights if key == "weights" else self.risk_contributions
                out[key] = {t: _json_value(float(w)) for t, w in series.items()}
            else:
                out[key] = _json_value(getattr(self, key))
        return out

    def __repr__(self):
        return (f"Result(status={self.status!r}, expected_return={self.expected_return:.6g}, "
                f"volatility={self.volatility:.6g})")
