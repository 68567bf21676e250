"""backtest_grid on a LocalCluster of two worker processes (loopback): the
results in grid order, each bit for bit the local backtest, also when a
worker is killed mid-grid."""

import os
import signal
import threading
import time

import pandas as pd
import pytest
from distributed import Client, LocalCluster

import kelvra
from conftest import synthetic_prices
from kelvra.distributed import backtest_grid

PRICES = synthetic_prices(700, 10, seed=31)
COMMON = {"window": 120, "rebalance": "monthly"}
GRID = [{"objective": "utility", "risk_aversion": a, "max_weight": cap}
        for a in (1, 4, 16) for cap in (0.3, 1.0)] + [
    {"objective": "min-variance", "cost": 20, "turnover": 0.5},
    {"objective": "max-sharpe", "cov_estimator": "ledoit-wolf", "rebalance": 21}]
# Seconds the cluster gets for any one step; far above what a step takes.
PATIENCE = 120


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None,
                           worker_dashboard_address=None)
    with cluster, Client(cluster, timeout=PATIENCE) as connected:
        yield connected


def assert_identical(ours, theirs):
    for a, b in zip(ours[:3], theirs[:3]):
        pd.testing.assert_frame_equal(a, b, check_exact=True)
    assert ours.summary == theirs.summary


def local(grid):
    return [kelvra.backtest(PRICES, **{**COMMON, **plan}) for plan in grid]


def test_grid_results_are_the_local_backtests_in_grid_order(client):
    results = backtest_grid(client, PRICES, GRID, **COMMON)
    assert len(results) == len(GRID)
    for ours, theirs in zip(results, local(GRID)):
        assert_identical(ours, theirs)


def test_calls_in_a_row_on_the_same_prices_each_get_every_result(client):
    grid = GRID[:3]
    expected = local(grid)
    for _ in range(3):
        results = backtest_grid(client, PRICES, grid, **COMMON)
        assert len(results) == len(grid)
        for ours, theirs in zip(results, expected):
            assert_identical(ours, theirs)


def test_a_failing_specification_raises_its_error(client):
    with pytest.raises(ValueError, match="objective target-return needs target"):
        backtest_grid(client, PRICES, [{"objective": "min-variance"},
                                       {"objective": "target-return"}], **COMMON)
    with pytest.raises(ValueError, match="needs an objective"):
        backtest_grid(client, PRICES, [{"window": 50}], rebalance=10)


def test_a_worker_killed_mid_grid_loses_and_duplicates_nothing(client):
    # Slower tasks (weekly rebalances on a longer table), so that the kill
    # lands while most of the grid is still to run.
    prices = synthetic_prices(1500, 30, seed=32)
    grid = [{"objective": "utility", "risk_aversion": a, "rebalance": 5}
            for a in (0.5, 1, 2, 3, 4, 6, 8, 12, 16, 24)]
    outcome = {}
    runner = threading.Thread(
        target=lambda: outcome.update(results=backtest_grid(client, prices, grid, window=250)))
    runner.start()
    deadline = time.monotonic() + PATIENCE
    while not any(client.processing().values()):
        assert time.monotonic() < deadline, "no task started"
        time.sleep(0.05)
    busy = next(w for w, tasks in client.processing().items() if tasks)
    pid = client.run(os.getpid, workers=[busy])[busy]
    os.kill(pid, signal.SIGKILL)
    killed_mid_grid = runner.is_alive()
    runner.join(PATIENCE)
    assert not runner.is_alive(), "the grid did not finish after the kill"
    assert killed_mid_grid
    results = outcome["results"]
    assert len(results) == len(grid)
    for ours, theirs in zip(results, [kelvra.backtest(prices, window=250, **s) for s in grid]):
        assert_identical(ours, theirs)
    client.wait_for_workers(2, timeout=PATIENCE)
