"""kelvra.sklearn.PortfolioOptimizer under scikit-learn's conventions:
fit/predict/score against the sums done here, parameters and clone, and a
GridSearchCV with TimeSeriesSplit that picks what a hand-run search picks."""

import math

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV, TimeSeriesSplit

import kelvra
from conftest import synthetic_prices
from kelvra.sklearn import PortfolioOptimizer

RETURNS = synthetic_prices(600, 8, seed=21).pct_change().dropna()


def sharpe(series, frequency):
    return series.mean() / series.std(ddof=1) * math.sqrt(frequency)


def test_fit_solves_optimize_on_the_estimates_of_the_returns():
    model = PortfolioOptimizer(objective="utility", risk_aversion=3, max_weight=0.4)
    assert model.fit(RETURNS) is model
    direct = kelvra.optimize(kelvra.estimate(RETURNS, kind="returns"), "utility",
                             risk_aversion=3, max_weight=0.4)
    pd.testing.assert_series_equal(model.weights_, direct.weights)
    assert model.result_.status == "optimal"


def test_predict_and_score_are_the_portfolios_returns_and_sharpe():
    model = PortfolioOptimizer(objective="min-variance", frequency=252).fit(RETURNS)
    later = RETURNS.iloc[-100:]
    by_hand = later.to_numpy() @ model.weights_.to_numpy()
    np.testing.assert_allclose(model.predict(later).to_numpy(), by_hand, rtol=1e-14)
    # Columns are matched by ticker, not position.
    shuffled = later[later.columns[::-1]]
    np.testing.assert_allclose(model.predict(shuffled).to_numpy(), by_hand, rtol=1e-14)
    assert model.score(later) == pytest.approx(sharpe(pd.Series(by_hand), 252), rel=1e-12)


def test_arrays_name_their_assets_by_position():
    model = PortfolioOptimizer().fit(RETURNS.to_numpy())
    assert list(model.weights_.index) == [f"asset{i + 1}" for i in range(8)]
    np.testing.assert_array_equal(model.weights_.to_numpy(),
                                  PortfolioOptimizer().fit(RETURNS).weights_.to_numpy())
    with pytest.raises(ValueError, match="columns"):
        model.predict(RETURNS.to_numpy()[:, :5])


def test_predict_needs_fit_and_every_ticker():
    with pytest.raises(ValueError, match="not fitted"):
        PortfolioOptimizer().predict(RETURNS)
    model = PortfolioOptimizer().fit(RETURNS)
    with pytest.raises(ValueError, match=RETURNS.columns[0]):
        model.predict(RETURNS.iloc[:, 1:])


def test_parameters_and_clone():
    model = PortfolioOptimizer(objective="utility", risk_aversion=2, groups={"g": (0, 0.5, ["S000"])})
    params = model.get_params()
    assert params["risk_aversion"] == 2 and params["frequency"] == 252
    assert params["objective"] == "utility" and params["max_weight"] == 1.0
    twin = clone(model)
    assert twin.get_params() == params and twin is not model
    model.set_params(risk_aversion=5, max_weight=0.3)
    assert model.risk_aversion == 5 and twin.risk_aversion == 2
    with pytest.raises(TypeError, match="risk_aversio"):
        PortfolioOptimizer(risk_aversio=2)
    with pytest.raises(ValueError):
        model.set_params(no_such_keyword=1)


def test_grid_search_with_time_series_split_picks_the_best_mean_score():
    grid = {"risk_aversion": [0.5, 2, 8, 32], "max_weight": [0.3, 1.0]}
    splits = TimeSeriesSplit(n_splits=3)
    search = GridSearchCV(PortfolioOptimizer(objective="utility"), grid, cv=splits,
                          error_score="raise").fit(RETURNS)
    # The same search by hand, with optimize and the Sharpe formula.
    scores = {}
    for aversion in grid["risk_aversion"]:
        for cap in grid["max_weight"]:
            fold = []
            for train, test in splits.split(RETURNS):
                w = kelvra.optimize(kelvra.estimate(RETURNS.iloc[train], kind="returns"),
                                    "utility", risk_aversion=aversion, max_weight=cap).weights
                fold.append(sharpe(RETURNS.iloc[test] @ w, 252))
            scores[(aversion, cap)] = np.mean(fold)
    best = max(scores, key=scores.get)
    assert (search.best_params_["risk_aversion"], search.best_params_["max_weight"]) == best
    assert search.best_score_ == pytest.approx(scores[best], rel=1e-12)
    assert search.best_estimator_.weights_.index.tolist() == RETURNS.columns.tolist()
