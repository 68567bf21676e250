#!/usr/bin/python3
"""kelvra allocate beside the same integer program given to a general MILP
solver (HiGHS, through scipy.optimize.milp): for n = 30 and 500 assets and
capitals from 1e4 to 1e7, the distance each finds and its time.

The program, in lots k_i (shares s_i = lot_i * k_i, lot cost q_i = lot_i p_i):
    minimise sum e_i  subject to  e_i >= w_i C - q_i k_i,  e_i >= q_i k_i - w_i C,
    sum q_i k_i <= C,  k_i integer in [0, ceil(w_i C / q_i)].
kelvra's time is its own (the "seconds" of --json, the search alone); the
MILP's is milp()'s wall time. Both are single-threaded.
    OPENBLAS_NUM_THREADS=1 benchmarks/peers/allocate_milp.py build/apps/kelvra
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.optimize import Bounds, LinearConstraint, milp

SEED = 20241225
SIZES = [30, 500]
CAPITALS = [1e4, 1e5, 1e6, 1e7]


def instance(n, rng):
    """Weights of a long-only book (a third of the names at 0) and prices
    between 5 and 500; lots of 1, with every tenth asset in lots of 10."""
    w = rng.exponential(1.0, n)
    w[rng.random(n) < 1 / 3] = 0.0
    w /= w.sum()
    prices = np.round(np.exp(rng.uniform(math.log(5), math.log(500), n)), 2)
    lots = np.where(np.arange(n) % 10 == 9, 10, 1)
    return w, prices, lots


def milp_distance(w, prices, lots, capital):
    n = len(w)
    q = lots * prices
    v = w * capital
    upper = np.minimum(np.ceil(v / q), np.floor(capital / q))
    # Variables: k (n integers), then e (n continuous).
    c = np.concatenate([np.zeros(n), np.ones(n)])
    eye = np.eye(n)
    rows = np.vstack([
        np.hstack([np.diag(q), eye]),    # q k + e >= v
        np.hstack([-np.diag(q), eye]),   # -q k + e >= -v
        np.concatenate([q, np.zeros(n)])[None, :],  # q k <= C
    ])
    lower = np.concatenate([v, -v, [-np.inf]])
    upper_rows = np.concatenate([np.full(2 * n, np.inf), [capital]])
    integrality = np.concatenate([np.ones(n), np.zeros(n)])
    bounds = Bounds(np.zeros(2 * n), np.concatenate([upper, np.full(n, np.inf)]))
    start = time.perf_counter()
    res = milp(c, constraints=LinearConstraint(rows, lower, upper_rows),
               integrality=integrality, bounds=bounds,
               options={"time_limit": 120, "mip_rel_gap": 0})
    seconds = time.perf_counter() - start
    if res.x is None:
        return math.nan, seconds, res.message
    k = np.round(res.x[:n])
    return float(np.abs(v - q * k).sum()), seconds, res.message


def kelvra_distance(program, w, prices, lots, capital, folder):
    names = [f"S{i}" for i in range(len(w))]
    with open(os.path.join(folder, "w.csv"), "w") as f:
        f.write("asset,weight\n")
        f.writelines(f"{a},{x!r}\n" for a, x in zip(names, w))
    with open(os.path.join(folder, "p.csv"), "w") as f:
        f.write("asset,price\n")
        f.writelines(f"{a},{p!r}\n" for a, p in zip(names, prices))
    with open(os.path.join(folder, "lots.csv"), "w") as f:
        f.write("asset,lot\n")
        f.writelines(f"{a},{l}\n" for a, l in zip(names, lots))
    out = subprocess.run(
        [program, "allocate", "--weights", f"{folder}/w.csv", "--latest",
         f"{folder}/p.csv", "--lots", f"{folder}/lots.csv", "--capital",
         repr(capital), "--time-limit", "120", "--json"],
        capture_output=True, text=True)
    answer = json.loads(out.stdout)
    return answer["distance"], answer["seconds"], answer["status"], answer["nodes"]


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/apps/kelvra"
    rng = np.random.default_rng(SEED)
    print(f"{'n':>4} {'capital':>8} {'kelvra distance':>16} {'MILP distance':>14} "
          f"{'kelvra s':>10} {'MILP s':>8} {'ratio':>7} {'nodes':>6} status")
    with tempfile.TemporaryDirectory() as folder:
        for n in SIZES:
            w, prices, lots = instance(n, rng)
            for capital in CAPITALS:
                d, s, status, nodes = kelvra_distance(program, w, prices, lots,
                                                      capital, folder)
                md, ms, _ = milp_distance(w, prices, lots, capital)
                print(f"{n:>4} {capital:>8.0e} {d:>16.6f} {md:>14.6f} "
                      f"{s:>10.2e} {ms:>8.3f} {s / ms:>7.1e} {nodes:>6} {status}")


if __name__ == "__main__":
    main()
