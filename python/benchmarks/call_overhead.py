"""The Python module's overhead per call against the same library calls in
C++ (benchmarks/python_call_benchmark), in one run, at n = 10 and n = 250.

Usage: call_overhead.py BENCHMARK_PROGRAM   (scripts/run-python-benchmarks.sh)
Writes seeded μ and Σ, runs the C++ benchmark on them, times
kelvra.optimize on the same estimates, alternating in short rounds, and
prints the best round of each (the median call within it): C++ µs, Python
µs, overhead µs and overhead / C++ call, then the
same with the weights Series read too (pandas makes it on first use)."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

import kelvra

SIZES = (10, 250)
# Short rounds, alternating, and the best of them: the machine's other load
# moves single rounds by far more than the overhead measured.
ROUNDS = 7
ROUND_SECONDS = 0.3
RISK_AVERSION = 2.0


def cap_of(n):
    return 0.3 if n <= 10 else 0.02


def factor_estimates(n, seed):
    """μ and Σ of a three-factor model, annualised-looking figures."""
    rng = np.random.default_rng(seed)
    loadings = rng.normal(0, 1, size=(n, 3))
    factors = np.diag([0.04, 0.01, 0.005])
    specific = rng.uniform(0.01, 0.09, size=n)
    cov = loadings @ factors @ loadings.T + np.diag(specific)
    mu = 0.03 + 0.5 * loadings @ np.array([0.04, 0.02, 0.01]) + rng.normal(0, 0.02, n)
    names = [f"A{i:03d}" for i in range(n)]
    return kelvra.Estimates(pd.Series(mu, index=names), pd.DataFrame(cov, index=names,
                                                                      columns=names))


def write(folder, n, estimates):
    path = os.path.join(folder, str(n))
    os.makedirs(path)
    np.savetxt(os.path.join(path, "mu.csv"), estimates.mu.to_numpy(), fmt="%.17g")
    np.savetxt(os.path.join(path, "cov.csv"), estimates.cov.to_numpy(), fmt="%.17g",
               delimiter=",")
    with open(os.path.join(path, "assets.txt"), "w") as out:
        out.write("\n".join(estimates.names) + "\n")


def cpp_times(program, folder):
    done = subprocess.run([program, "--benchmark_format=json", f"--benchmark_min_time={ROUND_SECONDS}"],
                          env={**os.environ, "KELVRA_CALL_DATA": folder},
                          capture_output=True, text=True, check=True)
    runs = json.loads(done.stdout)["benchmarks"]
    return {int(r["name"].split("/")[1]): r["real_time"] for r in runs
            if r["name"].startswith("BM_SameCall/")}


def python_time(estimates, n, with_weights, seconds=ROUND_SECONDS):
    """Median µs per call of batches of calls filling about ``seconds``."""
    def call():
        result = kelvra.optimize(estimates, "utility", risk_aversion=RISK_AVERSION,
                                 max_weight=cap_of(n))
        return result.weights if with_weights else result

    call()
    start = time.perf_counter()
    call()
    once = time.perf_counter() - start
    batch = max(1, int(0.1 / max(once, 1e-9)))
    samples = []
    deadline = time.perf_counter() + seconds
    while time.perf_counter() < deadline or len(samples) < 5:
        start = time.perf_counter()
        for _ in range(batch):
            call()
        samples.append((time.perf_counter() - start) / batch * 1e6)
    return statistics.median(samples)


def main():
    program = sys.argv[1]
    estimates = {n: factor_estimates(n, seed=n) for n in SIZES}
    with tempfile.TemporaryDirectory() as folder:
        for n in SIZES:
            write(folder, n, estimates[n])
        cpp = {n: [] for n in SIZES}
        py = {(n, w): [] for n in SIZES for w in (False, True)}
        for _ in range(ROUNDS):
            for n, t in cpp_times(program, folder).items():
                cpp[n].append(t)
            for n, with_weights in py:
                py[n, with_weights].append(python_time(estimates[n], n, with_weights))
    print(f"{'n':>5} {'weights':>8} {'C++ us':>10} {'Python us':>10} {'overhead us':>12} "
          f"{'share':>8}")
    for n, with_weights in py:
        c, p = min(cpp[n]), min(py[n, with_weights])
        shown = "Series" if with_weights else "-"
        print(f"{n:>5} {shown:>8} {c:>10.1f} {p:>10.1f} {p - c:>12.1f} {(p - c) / c:>8.1%}")


if __name__ == "__main__":
    main()
