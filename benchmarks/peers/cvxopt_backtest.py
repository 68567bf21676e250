"""The loop of benchmarks/backtest_benchmark.cpp through CVXOPT.

Ten years of daily prices (2,520 rows) from the same seeded generator,
rebalanced on the last row of each month with 252 returns behind it:
estimates in numpy (sample mean and covariance of the window, annualised by
252), then minimise x'Sx s.t. sum(x) = 1, 0 <= x <= 3/n and, after the first
date, sum|x - h| <= 0.5 through t >= |x - h|, with CVXOPT's qp and its default
tolerances; the holdings drift between dates. Prints one line per size:
"cvxopt_backtest N SECONDS estimating% solving% walking% solves failed
final_wealth" (the wealth only when every solve ran).

usage: python3 cvxopt_backtest.py [N ...] [--solves K]
  With --solves K only the first K rebalances are solved and the time of the
  whole loop is the measured one scaled by solves/K (said on the line).
"""
import sys
import time
from datetime import date, timedelta

import numpy
from cvxopt import matrix, solvers

solvers.options["show_progress"] = False

ROWS = 2520
WINDOW = 252
TURNOVER = 0.5
MASK = (1 << 64) - 1


class Draws:
    """xorshift64*, as the C++ benchmark draws."""

    def __init__(self):
        self.state = 88172645463325252

    def uniform(self):
        s = self.state
        s ^= s >> 12
        s ^= (s << 25) & MASK
        s ^= s >> 27
        self.state = s
        return (((s * 2685821657736338717) & MASK) >> 11) * 2.0 ** -53


def seeded_prices(n):
    draws = Draws()
    beta = numpy.array([0.5 + draws.uniform() for _ in range(n)])
    prices = numpy.empty((ROWS, n))
    prices[0] = 100.0
    root12 = 12 ** 0.5
    for t in range(1, ROWS):
        f = 0.01 * root12 * (draws.uniform() - 0.5)
        e = numpy.array([0.015 * root12 * (draws.uniform() - 0.5)
                         for _ in range(n)])
        prices[t] = prices[t - 1] * (1 + 0.0003 + beta * f + e)
    days, day = [], date(2010, 1, 4)
    while len(days) < ROWS:
        if day.weekday() < 5:
            days.append(day)
        day += timedelta(days=1)
    return prices, days


def month_ends(days):
    return [t for t in range(WINDOW, ROWS - 1)
            if (days[t].year, days[t].month) !=
            (days[t + 1].year, days[t + 1].month)]


def solve(sigma, held, n, bounded):
    cap = 3.0 / n
    if not bounded:
        g = numpy.vstack([-numpy.eye(n), numpy.eye(n)])
        h = numpy.concatenate([numpy.zeros(n), numpy.full(n, cap)])
        result = solvers.qp(matrix(2 * sigma), matrix(numpy.zeros(n)),
                            matrix(g), matrix(h), matrix(1.0, (1, n)),
                            matrix(1.0))
        return result["status"], numpy.array(result["x"]).ravel()
    # Variables (x, t): t >= x - h, t >= h - x, sum t <= limit.
    eye, zero = numpy.eye(n), numpy.zeros((n, n))
    g = numpy.vstack([
        numpy.hstack([-eye, zero]), numpy.hstack([eye, zero]),
        numpy.hstack([eye, -eye]), numpy.hstack([-eye, -eye]),
        numpy.hstack([numpy.zeros((1, n)), numpy.ones((1, n))])])
    h = numpy.concatenate([numpy.zeros(n), numpy.full(n, cap), held, -held,
                           [TURNOVER]])
    p = numpy.zeros((2 * n, 2 * n))
    p[:n, :n] = 2 * sigma
    a = numpy.hstack([numpy.ones((1, n)), numpy.zeros((1, n))])
    result = solvers.qp(matrix(p), matrix(numpy.zeros(2 * n)), matrix(g),
                        matrix(h), matrix(a), matrix(1.0))
    return result["status"], numpy.array(result["x"]).ravel()[:n]


def backtest(prices, days, limit):
    n = prices.shape[1]
    returns = prices[1:] / prices[:-1] - 1
    dates = month_ends(days)
    solved = dates[:limit] if limit else dates
    held = numpy.zeros(n)
    wealth = 1.0
    estimating = solving = 0.0
    failed = 0
    start = time.perf_counter()
    k = 0
    for t in range(dates[0], ROWS):
        if t > dates[0]:
            r = returns[t - 1]
            gross = held @ r
            wealth *= 1 + gross
            held = held * (1 + r) / (1 + gross)
        if k < len(solved) and solved[k] == t:
            clock = time.perf_counter()
            window = returns[t - WINDOW:t]
            mu = 252 * window.mean(axis=0)
            sigma = 252 * numpy.cov(window, rowvar=False)
            estimating += time.perf_counter() - clock
            clock = time.perf_counter()
            status, x = solve(sigma, held, n, k > 0)
            solving += time.perf_counter() - clock
            if status == "optimal":
                held = x
            else:
                failed += 1
            k += 1
            del mu
        if limit and k == len(solved):
            break
    total = time.perf_counter() - start
    return total, estimating, solving, len(dates), len(solved), failed, wealth


def main(argv):
    limit = 0
    sizes = []
    args = iter(argv)
    for a in args:
        if a == "--solves":
            limit = int(next(args))
        else:
            sizes.append(int(a))
    for n in sizes or [30, 250, 1000]:
        prices, days = seeded_prices(n)
        total, est, sol, dates, solved, failed, wealth = backtest(
            prices, days, limit)
        scale = dates / solved
        walking = total - est - sol
        note = "" if solved == dates else \
            f" (the first {solved} of {dates} solves, scaled by {scale:.2f})"
        print(f"cvxopt_backtest {n} {total * scale:.3f} "
              f"{100 * est / total:.1f} {100 * sol / total:.1f} "
              f"{100 * walking / total:.1f} {dates} {failed} "
              f"{wealth:.6f}{note}",
              flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
