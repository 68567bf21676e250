"""Times CVXOPT's lp on the minimum-CVaR programs cvar_benchmark wrote.

The Rockafellar-Uryasev program over the variables (x, zeta, u):
minimise zeta + sum(u) / ((1 - alpha) T)  s.t.  -R x - zeta - u <= 0,
u >= 0, 0 <= x <= cap, sum(x) = 1, with G sparse (as a caller who knows the
program's structure states it) and tolerances tightened until the CVaR
agrees to 1e-9. For each program in DIR/index.txt ("ID T N ALPHA CAP") it
reads DIR/ID.bin (R, T x N, column-major doubles) and prints
"cvxopt ID SECONDS CVAR ITERATIONS STATUS DUAL": the median of three solves (one
when it takes over 10 s), CVaR recomputed from the scenarios at its
weights, and its dual objective, a lower bound on the optimum.
"""
import statistics
import sys
import time

import numpy
from cvxopt import matrix, solvers, spmatrix

solvers.options["show_progress"] = False
solvers.options["abstol"] = 1e-11
solvers.options["reltol"] = 1e-11
solvers.options["feastol"] = 1e-11
solvers.options["maxiters"] = 200


def program(r, alpha, cap):
    t, n = r.shape
    v = n + 1 + t
    rows, cols, vals = [], [], []
    # -R x - zeta - u <= 0
    for j in range(n):
        rows += range(t)
        cols += [j] * t
        vals += list(-r[:, j])
    rows += range(t)
    cols += [n] * t
    vals += [-1.0] * t
    rows += range(t)
    cols += range(n + 1, v)
    vals += [-1.0] * t
    # -u <= 0, -x <= 0, x <= cap
    rows += range(t, 2 * t)
    cols += range(n + 1, v)
    vals += [-1.0] * t
    rows += range(2 * t, 2 * t + n)
    cols += range(n)
    vals += [-1.0] * n
    rows += range(2 * t + n, 2 * t + 2 * n)
    cols += range(n)
    vals += [1.0] * n
    g = spmatrix(vals, rows, cols, (2 * t + 2 * n, v))
    h = matrix([0.0] * (2 * t + n) + [cap] * n)
    c = matrix([0.0] * n + [1.0] + [1.0 / ((1 - alpha) * t)] * t)
    a = spmatrix([1.0] * n, [0] * n, list(range(n)), (1, v))
    return c, g, h, a, matrix(1.0)


def cvar(r, x, alpha):
    losses = numpy.sort(-(r @ x))
    t = losses.size
    k = int(numpy.ceil(alpha * t * (1 - 1e-12)))
    var = losses[k - 1]
    return var + numpy.maximum(losses - var, 0).sum() / ((1 - alpha) * t)


def main(directory):
    with open(f"{directory}/index.txt") as index:
        for line in index:
            ident, t, n, alpha, cap = line.split()
            t, n, alpha, cap = int(t), int(n), float(alpha), float(cap)
            r = numpy.fromfile(f"{directory}/{ident}.bin", dtype="<f8")
            r = r.reshape((t, n), order="F")
            times = []
            for _ in range(3):
                start = time.perf_counter()
                args = program(r, alpha, cap)
                answer = solvers.lp(*args)
                times.append(time.perf_counter() - start)
                if times[-1] > 10.0:
                    break  # large programs: one timed solve
            x = numpy.array(answer["x"]).ravel()[:n]
            print(f"cvxopt {ident} {statistics.median(times):.6g} "
                  f"{cvar(r, x, alpha):.17g} {answer['iterations']} "
                  f"{answer['status']} {answer['dual objective']:.17g}",
                  flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
