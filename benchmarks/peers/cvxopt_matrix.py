"""Times CVXOPT's qp on the programs engine_matrix_benchmark --write-problems
wrote: minimise (1/2) x'Qx + c'x  s.t.  rowLower <= Ax <= rowUpper,
lower <= x <= upper, with the equal-sided rows as CVXOPT's A and every finite
other side (rows and bounds) as a row of a sparse G, CVXOPT's default
tolerances. Prints "cvxopt-first ID SECONDS OBJECTIVE ITERATIONS" (the first
solve of the program in this process) and "cvxopt-repeat ..." (the median of
the solves after it, over batches of at least 20 ms; one more solve when the
first took over a second).
Usage: python3 cvxopt_matrix.py DIR
"""
import statistics
import sys
import time

import numpy
from cvxopt import matrix, solvers, spmatrix

solvers.options["show_progress"] = False


def read(directory, ident, name, shape):
    values = numpy.fromfile(f"{directory}/{ident}/{name}.bin", dtype="<f8")
    return values.reshape(shape, order="F") if len(shape) == 2 else values


def program(directory, ident, n, m):
    q = read(directory, ident, "Q", (n, n))
    c = read(directory, ident, "c", (n,))
    a = read(directory, ident, "A", (m, n)) if m else numpy.zeros((0, n))
    row_lower = read(directory, ident, "rowLower", (m,))
    row_upper = read(directory, ident, "rowUpper", (m,))
    lower = read(directory, ident, "lower", (n,))
    upper = read(directory, ident, "upper", (n,))
    equal = row_lower == row_upper
    values, rows, cols, h = [], [], [], []

    def add(sign, coefficients, columns, side):
        values.extend(sign * coefficients)
        rows.extend([len(h)] * len(columns))
        cols.extend(columns)
        h.append(sign * side)

    for i in range(m):
        if equal[i]:
            continue
        nonzero = numpy.flatnonzero(a[i])
        if numpy.isfinite(row_upper[i]):
            add(1.0, a[i, nonzero], nonzero, row_upper[i])
        if numpy.isfinite(row_lower[i]):
            add(-1.0, a[i, nonzero], nonzero, row_lower[i])
    for j in range(n):
        if numpy.isfinite(lower[j]):
            add(-1.0, numpy.ones(1), [j], lower[j])
        if numpy.isfinite(upper[j]):
            add(1.0, numpy.ones(1), [j], upper[j])
    g = spmatrix([float(v) for v in values], [int(r) for r in rows],
                 [int(k) for k in cols], (len(h), n))
    return (matrix(q), matrix(c), g, matrix([float(v) for v in h]),
            matrix(a[equal]), matrix(row_lower[equal]))


def main(directory):
    with open(f"{directory}/index.txt") as index:
        for line in index:
            ident, n, m = line.split()
            args = program(directory, ident, int(n), int(m))
            found = {}

            def solve():
                found["sol"] = solvers.qp(*args)

            start = time.perf_counter()
            solve()
            first = time.perf_counter() - start
            sol = found["sol"]
            report("cvxopt-first", ident, first, sol)
            if first > 1.0:
                start = time.perf_counter()
                solve()
                repeat = time.perf_counter() - start
            else:
                per_batch = max(1, int(0.02 / max(first, 1e-6)))
                times = []
                for _ in range(5):
                    start = time.perf_counter()
                    for _ in range(per_batch):
                        solve()
                    times.append((time.perf_counter() - start) / per_batch)
                repeat = statistics.median(times)
            report("cvxopt-repeat", ident, repeat, found["sol"])


def report(peer, ident, seconds, sol):
    objective = sol["primal objective"] if sol["status"] == "optimal" else float("nan")
    print(f"{peer} {ident} {seconds:.6e} {objective:.17g} {sol['iterations']}",
          flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
