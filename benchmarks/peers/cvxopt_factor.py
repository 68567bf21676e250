"""Times CVXOPT's qp on the lifted factor program of factor_benchmark's model.

factor_benchmark --dump-model=DIR --n=N --k=K writes the model; this solves
  minimise  (lambda/2)(x'Dx + y'Fy) - mu'x
  s.t.      B'x - y = 0,  sum(x) = 1,  0 <= x <= 0.01
over (x, y) in sparse form (P diagonal plus the k x k block, A with the n k
loadings, G the box), the best a caller of the free peers can state without
a dense covariance. Prints "cvxopt N K SECONDS OBJECTIVE ITERATIONS" (one
timed solve, CVXOPT's default tolerances, after `export
OPENBLAS_NUM_THREADS=1`).

usage: python3 cvxopt_factor.py DIR [LAMBDA] [UPPER]
"""
import sys
import time

import numpy
from cvxopt import matrix, solvers, spmatrix

solvers.options["show_progress"] = False


def read(path):
    return numpy.loadtxt(path, delimiter=",", ndmin=2)


def lifted(directory, lam, upper):
    b = read(f"{directory}/loadings.csv")
    f = read(f"{directory}/factor_cov.csv")
    d = read(f"{directory}/specific_var.csv").ravel()
    mu = read(f"{directory}/mu.csv").ravel()
    n, k = b.shape
    # P = lambda (D (+) F), the factor block dense.
    p_val = list(lam * d) + list(lam * f.ravel(order="F"))
    p_row = list(range(n)) + [n + i for j in range(k) for i in range(k)]
    p_col = list(range(n)) + [n + j for j in range(k) for i in range(k)]
    p = spmatrix(p_val, p_row, p_col, (n + k, n + k))
    q = matrix(list(-mu) + [0.0] * k)
    # G: -x <= 0 and x <= upper.
    g = spmatrix([-1.0] * n + [1.0] * n, list(range(2 * n)),
                 list(range(n)) * 2, (2 * n, n + k))
    h = matrix([0.0] * n + [upper] * n)
    # A: the budget row, then B'x - y = 0.
    a_val = [1.0] * n
    a_row = [0] * n
    a_col = list(range(n))
    for j in range(k):
        a_val += list(b[:, j]) + [-1.0]
        a_row += [1 + j] * (n + 1)
        a_col += list(range(n)) + [n + j]
    a = spmatrix(a_val, a_row, a_col, (1 + k, n + k))
    rhs = matrix([1.0] + [0.0] * k)
    return (p, q, g, h, a, rhs), n, k


def main():
    directory = sys.argv[1]
    lam = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    upper = float(sys.argv[3]) if len(sys.argv) > 3 else 0.01
    program, n, k = lifted(directory, lam, upper)
    start = time.perf_counter()
    answer = solvers.qp(*program)
    seconds = time.perf_counter() - start
    print(f"cvxopt {n} {k} {seconds:.4f} {answer['primal objective']:.12g} "
          f"{answer['iterations']} {answer['status']}")


if __name__ == "__main__":
    main()
