"""Times CVXOPT's qp on the problems dense_qp_benchmark --write-problems wrote.

minimise (lambda/2) x'Sx - mu'x  s.t.  sum(x) = 1,  0 <= x <= upper, with the
bounds as a sparse G (as a caller would state them) and CVXOPT's default
tolerances. Prints "cvxopt ID SECONDS OBJECTIVE" per problem: the median time
of one solve over batches of at least 20 ms.
"""
import statistics
import sys
import time

import numpy
from cvxopt import matrix, solvers, spmatrix

solvers.options["show_progress"] = False


def load(directory, name, n):
    sigma = numpy.fromfile(f"{directory}/{name}/sigma.bin", dtype="<f8")
    mu = numpy.fromfile(f"{directory}/{name}/mu.bin", dtype="<f8")
    return sigma.reshape((n, n), order="F"), mu


def problem(sigma, mu, lam, upper):
    n = mu.size
    ones = [1.0] * n
    minus = [-1.0] * n
    rows = list(range(2 * n))
    cols = list(range(n)) * 2
    g = spmatrix(minus + ones, rows, cols, (2 * n, n))
    h = matrix([0.0] * n + [upper] * n)
    return (matrix(lam * sigma), matrix(-mu), g, h, matrix(1.0, (1, n)),
            matrix(1.0))


def median_seconds(solve, budget=0.02, batches=5):
    start = time.perf_counter()
    solve()
    once = time.perf_counter() - start
    if once > 1.0:
        return once  # large problems: one timed solve
    per_batch = max(1, int(budget / max(once, 1e-6)))
    times = []
    for _ in range(batches):
        start = time.perf_counter()
        for _ in range(per_batch):
            solve()
        times.append((time.perf_counter() - start) / per_batch)
    return statistics.median(times)


def main(directory):
    cache = {}
    with open(f"{directory}/index.txt") as index:
        for line in index:
            ident, name, n, lam, upper = line.split()
            n, lam, upper = int(n), float(lam), float(upper)
            if name not in cache:
                cache[name] = load(directory, name, n)
            args = problem(*cache[name], lam, upper)
            result = {}

            def solve():
                result["sol"] = solvers.qp(*args)

            seconds = median_seconds(solve)
            sol = result["sol"]
            objective = sol["primal objective"] if sol["status"] == "optimal" else float("nan")
            print(f"cvxopt {ident} {seconds:.6e} {objective:.17g}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
