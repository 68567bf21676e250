"""kelvra.sklearn: a portfolio as a scikit-learn estimator, so that
GridSearchCV (with TimeSeriesSplit) tunes optimize's keywords.

    from kelvra.sklearn import PortfolioOptimizer
    model = PortfolioOptimizer(objective="utility", risk_aversion=4).fit(returns)
    model.weights_, model.score(later_returns)
"""

import inspect
import math

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator

from ._constraints import CONSTRAINT_DEFAULTS
from ._estimates import ESTIMATION_DEFAULTS, estimate
from ._objectives import VALUE_KEYWORDS
from ._optimize import optimize
from ._tables import asset_names

# Every keyword of optimize with its default; the estimation keywords but
# kind (fit takes returns) and those of prices.
_PARAMETERS = {
    "objective": "min-variance",
    **{k: None for k in VALUE_KEYWORDS},
    **CONSTRAINT_DEFAULTS,
    "solver": None,
    "risk_budget": None,
    "time_limit": None,
    "node_limit": None,
    **{k: v for k, v in ESTIMATION_DEFAULTS.items()
       if k not in ("kind", "log_returns", "missing", "max_gap")},
}


def _returns_frame(X, names=None):
    if isinstance(X, pd.DataFrame):
        return X
    values = np.asarray(X, dtype=float)
    if values.ndim != 2:
        raise ValueError(f"X must be 2-D (periods x assets), not of shape {values.shape}")
    if names is not None and values.shape[1] != len(names):
        raise ValueError(f"X has {values.shape[1]} columns, the portfolio {len(names)} assets")
    return pd.DataFrame(values, columns=names or asset_names(values.shape[1]))


class PortfolioOptimizer(BaseEstimator):
    """fit(X) solves optimize's problem on the estimates of X, asset returns
    (a DataFrame, periods x tickers; an array names them asset1...), setting
    weights_ (a Series by ticker) and result_; predict(X) is the portfolio's
    returns X·w (a Series); score(X) their annualised Sharpe ratio, mean /
    sample deviation × √frequency (risk-free 0). Keywords as for
    kelvra.optimize and kelvra.estimate."""

    def __init__(self, **params):
        unknown = set(params) - set(_PARAMETERS)
        if unknown:
            raise TypeError(f"PortfolioOptimizer got an unexpected keyword argument "
                            f"'{sorted(unknown)[0]}'")
        for key, default in _PARAMETERS.items():
            setattr(self, key, params.get(key, default))

    # scikit-learn reads the parameters from __init__'s signature.
    __init__.__signature__ = inspect.Signature(
        [inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
        + [inspect.Parameter(k, inspect.Parameter.KEYWORD_ONLY, default=v)
           for k, v in _PARAMETERS.items()])

    def fit(self, X, y=None):
        """Estimates μ and Σ from the returns X and solves; raises as
        kelvra.optimize does when there is no answer."""
        returns = _returns_frame(X)
        params = self.get_params()
        estimation = {k: params.pop(k) for k in list(params)
                      if k in ESTIMATION_DEFAULTS}
        objective = params.pop("objective")
        keywords = {k: v for k, v in params.items()
                    if k not in VALUE_KEYWORDS or v is not None}
        estimates = estimate(returns, kind="returns", **estimation)
        self.result_ = optimize(estimates, objective, **keywords)
        self.weights_ = self.result_.weights
        self.n_features_in_ = returns.shape[1]
        self.feature_names_in_ = np.asarray(self.weights_.index, dtype=object)
        return self

    def predict(self, X):
        """The portfolio's return in each period of X, columns matched to the
        fitted tickers by name (a DataFrame) or by position (an array)."""
        if not hasattr(self, "weights_"):
            raise ValueError("PortfolioOptimizer is not fitted: call fit first")
        returns = _returns_frame(X, list(self.weights_.index))
        missing = [t for t in self.weights_.index if t not in returns.columns]
        if missing:
            raise ValueError(f"X has no column for asset {missing[0]}")
        aligned = returns[list(self.weights_.index)].to_numpy(dtype=float)
        return pd.Series(aligned @ self.weights_.to_numpy(), index=returns.index,
                         name="portfolio")

    def score(self, X, y=None):
        """The annualised Sharpe ratio of predict(X), risk-free 0; NaN when
        the returns do not vary."""
        portfolio = self.predict(X).to_numpy()
        deviation = portfolio.std(ddof=1)
        if not deviation > 0:
            return math.nan
        return float(portfolio.mean() / deviation * math.sqrt(self.frequency))
