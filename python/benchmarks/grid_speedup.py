"""A grid of 64 backtests (n = 100, ten years of daily prices, rebalanced
monthly on a 252-day window) run locally one after another, on 4 threads of
one process, and through kelvra.distributed.backtest_grid on LocalClusters
of 1, 2 and 4 worker processes (one thread each, loopback).

Usage: grid_speedup.py   (scripts/run-python-benchmarks.sh; one BLAS thread)
Prints seconds and speed-ups, the cost per task on a worker and Dask's share
of it, and checks every grid result against the local one bit for bit."""

import itertools
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from distributed import Client, LocalCluster, get_task_stream

import kelvra
from kelvra.distributed import backtest_grid

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from conftest import synthetic_prices  # noqa: E402

WORKERS = (1, 2, 4)
COMMON = {"objective": "utility", "window": 252, "rebalance": "monthly"}
GRID = [{"risk_aversion": a, "max_weight": cap, "cost": bps}
        for a, cap, bps in itertools.product((1, 2, 4, 8), (0.03, 0.05, 0.1, 1.0),
                                             (0, 5, 10, 20))]


def identical(ours, theirs):
    return (all(a.equals(b) for a, b in zip(ours[:3], theirs[:3]))
            and ours.summary == theirs.summary)


def main():
    prices = synthetic_prices(2520, 100, seed=1)
    start = time.perf_counter()
    local = [kelvra.backtest(prices, **COMMON, **plan) for plan in GRID]
    sequential = time.perf_counter() - start
    with ThreadPoolExecutor(max_workers=4) as pool:
        start = time.perf_counter()
        threaded = list(pool.map(lambda s: kelvra.backtest(prices, **COMMON, **s), GRID))
        threads = time.perf_counter() - start
    assert all(identical(a, b) for a, b in zip(threaded, local))
    print(f"{len(GRID)} backtests, {prices.shape[1]} assets, {prices.shape[0]} days, "
          f"{local[0].summary['strategy']['rebalances']} rebalances each")
    print(f"local, one after another: {sequential:7.2f} s ({sequential / len(GRID) * 1e3:.1f} ms "
          "a backtest)")
    print(f"local, 4 threads:         {threads:7.2f} s (speed-up {sequential / threads:.2f})")
    walls = {}
    computing = []  # seconds inside each task, on 1 worker
    for workers in WORKERS:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None,
                          worker_dashboard_address=None) as cluster, \
                Client(cluster) as client:
            backtest_grid(client, prices, GRID[:workers * 2], **COMMON)  # warm the workers
            best = float("inf")
            for _ in range(2):
                with get_task_stream(client) as stream:
                    start = time.perf_counter()
                    results = backtest_grid(client, prices, GRID, **COMMON)
                    wall = time.perf_counter() - start
                if wall < best and workers == 1:
                    computing = [sum(s["stop"] - s["start"] for s in task["startstops"]
                                     if s["action"] == "compute") for task in stream.data]
                best = min(best, wall)
            assert len(results) == len(GRID)
            assert all(identical(a, b) for a, b in zip(results, local)), "results differ"
            walls[workers] = best
    for workers, wall in walls.items():
        print(f"Dask, {workers} worker(s):        {wall:7.2f} s (speed-up {walls[1] / wall:.2f} "
              f"over 1 worker, {sequential / wall:.2f} over local)")
    per_task = walls[1] / len(GRID)
    inside = sum(computing) / len(computing)
    print(f"per task on 1 worker: {per_task * 1e3:.1f} ms wall, {inside * 1e3:.1f} ms of it "
          f"in the backtest, {(per_task - inside) * 1e3:.1f} ms Dask's (scheduling, the plan "
          "and the result on the wire)")
    print("every grid result equals the local backtest bit for bit")


if __name__ == "__main__":
    main()
