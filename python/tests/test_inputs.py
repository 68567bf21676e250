"""pandas in and out: alignment by ticker, NumPy arrays, and the numbers
against closed forms."""

import numpy as np
import pandas as pd
import pytest

import kelvra
from conftest import synthetic_prices

INF = float("inf")


@pytest.fixture(scope="module")
def small():
    return synthetic_prices(400, 6, seed=3)


def test_unbounded_min_variance_is_the_closed_form():
    # w = Σ⁻¹1 / 1ᵀΣ⁻¹1 when only the budget binds.
    names = ["X", "Y", "Z"]
    cov = pd.DataFrame([[0.04, 0.006, -0.004], [0.006, 0.09, 0.01], [-0.004, 0.01, 0.0625]],
                       index=names, columns=names)
    mu = pd.Series([0.05, 0.08, 0.06], index=names)
    inverse_ones = np.linalg.solve(cov.to_numpy(), np.ones(3))
    expected = inverse_ones / inverse_ones.sum()
    result = kelvra.optimize(kelvra.Estimates(mu, cov), "min-variance", min_weight=-INF,
                             max_weight=INF)
    np.testing.assert_allclose(result.weights.to_numpy(), expected, rtol=1e-8, atol=1e-10)
    assert result.expected_return == pytest.approx(mu.to_numpy() @ expected, rel=1e-8)
    assert result.volatility == pytest.approx(np.sqrt(expected @ cov.to_numpy() @ expected),
                                              rel=1e-8)


def test_estimates_align_by_ticker():
    names = ["X", "Y", "Z"]
    cov = pd.DataFrame([[0.04, 0.006, 0.0], [0.006, 0.09, 0.01], [0.0, 0.01, 0.0625]],
                       index=names, columns=names)
    mu = pd.Series([0.05, 0.08, 0.06], index=names)
    shuffled = cov.loc[["Z", "X", "Y"], ["Y", "Z", "X"]]
    ordered = kelvra.optimize(kelvra.Estimates(mu, cov), "max-sharpe")
    aligned = kelvra.optimize(kelvra.Estimates(mu, shuffled), "max-sharpe")
    pd.testing.assert_series_equal(ordered.weights, aligned.weights)


def test_current_is_aligned_by_ticker_and_unlisted_assets_hold_nothing(small):
    names = list(small.columns)
    in_order = pd.Series([0.5, 0.5, 0, 0, 0, 0], index=names)
    reordered = pd.Series({names[1]: 0.5, names[0]: 0.5})
    as_array = in_order.to_numpy()
    results = [kelvra.optimize(small, "max-sharpe", turnover=0.3, current=c).weights
               for c in (in_order, reordered, dict(reordered), as_array)]
    for other in results[1:]:
        pd.testing.assert_series_equal(results[0], other)
    assert (results[0] - in_order).abs().sum() <= 0.3 + 1e-8


def test_columns_and_dates_come_back_as_given(small):
    result = kelvra.optimize(small[small.columns[::-1]], "min-variance")
    assert list(result.weights.index) == list(small.columns[::-1])
    walk = kelvra.backtest(small, "min-variance", window=100, rebalance="monthly")
    assert isinstance(walk.returns.index, pd.DatetimeIndex)
    assert walk.returns.index[-1] == small.index[-1]
    assert list(walk.weights.columns) == list(small.columns)
    assert walk.weights.index.equals(walk.rebalances.index)


def test_numpy_arrays_are_assets_by_position(small):
    from_frame = kelvra.optimize(small, "utility", risk_aversion=2)
    from_array = kelvra.optimize(small.to_numpy(), "utility", risk_aversion=2)
    assert list(from_array.weights.index) == [f"asset{i + 1}" for i in range(6)]
    np.testing.assert_array_equal(from_frame.weights.to_numpy(), from_array.weights.to_numpy())
    walk = kelvra.backtest(small.to_numpy(), "min-variance", window=100, rebalance=50)
    assert walk.rebalances.index[0] == 100


def test_missing_prices_are_dropped_or_filled(small):
    gappy = small.copy()
    gappy.iloc[10, 2] = np.nan
    dropped = kelvra.estimate(gappy)
    # A dropped price row removes the two returns around it.
    assert dropped.periods == len(small) - 2
    filled = kelvra.estimate(gappy, missing="ffill")
    assert filled.periods == len(small) - 1
    by_hand = gappy.ffill().pct_change().dropna()
    np.testing.assert_allclose(filled.mu.to_numpy(), by_hand.mean().to_numpy() * 252,
                               rtol=1e-12)
    np.testing.assert_allclose(filled.cov.to_numpy(), by_hand.cov().to_numpy() * 252,
                               rtol=1e-12)


def test_estimate_of_returns_is_the_sample_moments(small):
    returns = small.pct_change().dropna()
    found = kelvra.estimate(returns, kind="returns", frequency=12)
    np.testing.assert_allclose(found.mu.to_numpy(), returns.mean().to_numpy() * 12, rtol=1e-12)
    np.testing.assert_allclose(found.cov.to_numpy(), returns.cov().to_numpy() * 12, rtol=1e-12)
    assert found.periods == len(returns)


def test_estimates_refuse_changes_the_library_would_not_see(small):
    estimates = kelvra.estimate(small)
    with pytest.raises(ValueError, match="read-only"):
        estimates.mu.iloc[0] = 1.0
    with pytest.raises(ValueError, match="read-only"):
        estimates.cov.iloc[0, 0] = 1.0
