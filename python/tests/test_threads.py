"""Many threads at once: each answer equals the same call made alone, the
Ipopt solves among them included."""

from concurrent.futures import ThreadPoolExecutor

import pandas as pd
import pytest

import kelvra
from conftest import synthetic_prices

PRICES = synthetic_prices(500, 12, seed=11)


def solve(case):
    solver, aversion = case
    return kelvra.optimize(PRICES, "utility", risk_aversion=aversion, max_weight=0.3,
                           solver=solver).weights


def walk(aversion):
    return kelvra.backtest(PRICES, "utility", risk_aversion=aversion, window=120,
                           rebalance=40).weights


@pytest.mark.parametrize("solver", ["auto", "ipopt", "alglib"])
def test_concurrent_solves_equal_sequential_ones(solver):
    cases = [(solver, a) for a in (0.5, 1, 2, 3, 5, 8, 13, 21)] * 2
    alone = [solve(c) for c in cases]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(solve, cases))
    for a, b in zip(alone, together):
        pd.testing.assert_series_equal(a, b, check_exact=True)


def test_concurrent_backtests_equal_sequential_ones():
    aversions = [1, 2, 4, 8]
    alone = [walk(a) for a in aversions]
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(walk, aversions))
    for a, b in zip(alone, together):
        pd.testing.assert_frame_equal(a, b, check_exact=True)
