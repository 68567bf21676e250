"""kelvra.distributed: grids of backtests on a Dask cluster, one task per
plan, the prices sent once to every worker.

    from dask.distributed import Client
    from kelvra.distributed import backtest_grid
    client = Client("tcp://scheduler:8786")
    grid = [{"objective": "utility", "risk_aversion": a} for a in (1, 2, 4, 8)]
    results = backtest_grid(client, prices, grid, window=252, rebalance="monthly")
"""

from ._backtest import backtest


def _run(prices, plan):
    # What a worker runs: the prices arrive once, scattered.
    return backtest(prices, **plan)


def backtest_grid(client, prices, grid, **common):
    """kelvra.backtest(prices, **common, **plan) for every plan (a dict) of
    ``grid`` on the cluster behind ``client`` (a dask.distributed Client),
    the prices broadcast to every worker first; returns the BacktestResults in
    grid order, each equal to the local backtest. A task on a worker that dies
    is run again elsewhere (Dask's own rescheduling). Raises the first
    failing plan's error, as the local call would."""
    plans = [{**common, **dict(plan)} for plan in grid]
    for plan in plans:
        if "objective" not in plan:
            raise ValueError("every grid plan, or common, needs an objective")
    # A key of its own (hash=False): the same prices scattered by an earlier
    # call, whose release is still on its way, would cancel this call's tasks.
    shipped = client.scatter(prices, broadcast=True, hash=False)
    futures = [client.submit(_run, shipped, plan, pure=False) for plan in plans]
    try:
        return client.gather(futures)
    finally:
        for future in futures:
            future.release()
        shipped.release()
