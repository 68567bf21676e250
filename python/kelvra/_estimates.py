"""kelvra.estimate: annualised expected returns and covariance of a table of
prices or returns, as `kelvra estimate` makes them."""

import math

import numpy as np
import pandas as pd

from . import _kelvra
from ._tables import by_ticker, table, whole_number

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
    "factors": None,
    "market_weights": None,
    "views": None,
    "tau": None,
    "market_risk_aversion": None,
}
_SPAN = 60
_MAX_GAP = 5
_TAU = 0.05
_MARKET_RISK_AVERSION = 2.5


class Estimates:
    """μ (a Series by ticker) and Σ (a DataFrame), annualised, with what the
    estimate rested on (its complete rows of returns in ``returns``). Made
    by estimate(), or from a caller's own μ and Σ (aligned by ticker when
    both are pandas objects). Read-only: the library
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
        if returns is not None and len(returns) > 0:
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


class FactorEstimates:
    """μ (a Series by ticker) and Σ in factor form, B F Bᵀ + diag(D), annualised:
    loadings B (a DataFrame, tickers x factor1...), factor_cov F (factors x
    factors) and specific_var D (a Series by ticker); Σ is never formed. Made
    by estimate(..., factors=K), or from a caller's own model (pandas objects
    aligned by ticker). ``returns``: the complete rows it rests on."""

    def __init__(self, mu, loadings, factor_cov, specific_var, periods=0, dropped_rows=0,
                 returns=None):
        names = [str(t) for t in mu.index] if isinstance(mu, pd.Series) else \
            [f"asset{i + 1}" for i in range(np.asarray(mu).shape[0])]
        if isinstance(loadings, pd.DataFrame):
            loadings = loadings.set_axis([str(t) for t in loadings.index], axis=0)
            if sorted(loadings.index) != sorted(names):
                raise ValueError("loadings' rows must name mu's assets")
            loadings = loadings.loc[names]
        if isinstance(specific_var, pd.Series):
            specific_var = by_ticker(specific_var, names, "specific_var")
        mu_values = np.array(mu, dtype=float)
        b = np.array(loadings, dtype=float, order="F")
        if b.ndim != 2:
            raise ValueError(f"loadings must be 2-D (assets x factors), not of shape {b.shape}")
        f = np.array(factor_cov, dtype=float, order="F")
        d = np.array(specific_var, dtype=float)
        self._index = pd.Index(names)
        self._names = names
        self._inputs = _kelvra.FactorInputs(names, mu_values, b, f, d)
        factors = pd.Index([f"factor{j + 1}" for j in range(b.shape[1])])
        self.mu = pd.Series(mu_values, index=self._index, name="mu")
        self.loadings = pd.DataFrame(b, index=self._index, columns=factors)
        self.factor_cov = pd.DataFrame(f, index=factors, columns=factors)
        self.specific_var = pd.Series(d, index=self._index, name="specific_var")
        self.periods = periods
        self.dropped_rows = dropped_rows
        self.returns = None
        if returns is not None and len(returns) > 0:
            self._inputs.set_returns(returns)
            self.returns = pd.DataFrame(returns, columns=self._index)

    @property
    def factors(self):
        """k, the number of factors."""
        return self.loadings.shape[1]

    @property
    def names(self):
        """The tickers, in the order of mu."""
        return list(self._names)

    def __repr__(self):
        return f"FactorEstimates({len(self._names)} assets, {self.factors} factors)"


def _views(views, names):
    # A DataFrame as the program's views file: one row a view (its index the
    # name), columns return, variance (NaN: tau * p'Sp), then tickers (NaN 0).
    if not isinstance(views, pd.DataFrame):
        raise ValueError("views must be a DataFrame: one row a view, columns return, "
                         "variance, then tickers")
    if "return" not in views.columns:
        raise ValueError("views needs the columns return and variance, then tickers")
    tickers = [c for c in views.columns if c not in ("return", "variance")]
    for ticker in tickers:
        if str(ticker) not in set(names):
            raise ValueError(f"views: ticker {ticker} is not among the input's assets")
    out = []
    for name, row in views.iterrows():
        portfolio = pd.Series({str(t): row[t] for t in tickers}, dtype=float)
        portfolio = portfolio.reindex(names).fillna(0.0).to_numpy(dtype=float)
        variance = row.get("variance", math.nan)
        out.append((str(name), portfolio, float(row["return"]),
                    math.nan if pd.isna(variance) else float(variance)))
    return out


def _market_weights(weights, names):
    vector = by_ticker(weights, names, "market_weights", absent=0.0)
    negative = [names[i] for i in np.flatnonzero(vector < 0)]
    if negative:
        raise ValueError(f"market_weights: the weight of {negative[0]} must be a finite "
                         f"number >= 0, not {vector[names.index(negative[0])]}")
    if not vector.sum() > 0:
        raise ValueError("market_weights: the market weights sum to 0")
    return vector / vector.sum()


def _blended(estimates, market_weights, views, tau, market_risk_aversion):
    # μ replaced by Black–Litterman's prior (market weights alone) or
    # posterior (with views); Σ stays the estimate.
    for name, given in (("views", views), ("tau", tau),
                        ("market_risk_aversion", market_risk_aversion)):
        if given is not None and market_weights is None:
            raise ValueError(f"{name} needs market_weights")
    if market_weights is None:
        return estimates
    names = estimates._names
    weights = _market_weights(market_weights, names)
    blend = [] if views is None else _views(views, names)
    try:
        mu = _kelvra.black_litterman(estimates.cov.to_numpy(), weights, blend,
                                     float(_TAU if tau is None else tau),
                                     float(_MARKET_RISK_AVERSION if market_risk_aversion is None
                                           else market_risk_aversion))
    except ValueError as error:
        reason = str(error).removeprefix("black_litterman: ")
        raise ValueError(f"{'views' if views is not None else 'market_weights'}: "
                         f"{reason}") from None
    return Estimates(pd.Series(mu, index=estimates._index), estimates.cov,
                     shrinkage=estimates.shrinkage, periods=estimates.periods,
                     dropped_rows=estimates.dropped_rows,
                     returns=None if estimates.returns is None
                     else estimates.returns.to_numpy())


def estimate(prices_or_returns, *, kind="prices", log_returns=False, mean="arithmetic",
             cov_estimator="sample", span=None, frequency=252, missing="drop", max_gap=None,
             factors=None, market_weights=None, views=None, tau=None,
             market_risk_aversion=None):
    """Annualised μ and Σ of a DataFrame (periods x tickers; a 2-D array names
    them asset1...) of prices, or of returns with kind="returns". Rows with a
    missing value (NaN) are left out, or carried forward with missing="ffill".
    factors=K: a FactorEstimates of the K leading principal components of
    the sample covariance instead. market_weights (by ticker, scaled to sum
    1): μ is Black–Litterman's prior, or with views (a DataFrame, see
    _views) its posterior, with tau and market_risk_aversion. Raises
    ValueError with the library's message for bad input."""
    weighted = "ewma" in (mean, cov_estimator)
    if span is not None and not weighted:
        raise ValueError("span applies to mean='ewma' and cov_estimator='ewma'")
    if factors is not None:
        if cov_estimator != "sample":
            raise ValueError(f"cov_estimator {cov_estimator} does not go with factors: the "
                             "factors are the principal components of the sample covariance")
        if market_weights is not None:
            raise ValueError("market_weights needs a dense covariance, not a factor model")
    returns, columns, _, _ = returns_of(prices_or_returns, kind, log_returns, missing, max_gap)
    spanned = float(_SPAN if span is None else span)
    if factors is not None:
        found = _kelvra.estimate_factor_model(returns, columns,
                                              whole_number("factors", factors, 0),
                                              float(frequency), mean, spanned)
        return FactorEstimates(pd.Series(found["mu"], index=found["names"]), found["loadings"],
                               found["factor_cov"], found["specific_var"],
                               periods=found["periods"], dropped_rows=found["dropped_rows"],
                               returns=found["returns"])
    found = _kelvra.estimate(returns, columns, float(frequency), mean, cov_estimator, spanned)
    estimates = Estimates(pd.Series(found["mu"], index=found["names"]),
                          pd.DataFrame(found["sigma"], index=found["names"],
                                       columns=found["names"]),
                          shrinkage=found["shrinkage"], periods=found["periods"],
                          dropped_rows=found["dropped_rows"], returns=found["returns"])
    return _blended(estimates, market_weights, views, tau, market_risk_aversion)
