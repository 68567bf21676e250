"""The whole-process peer of `kelvra optimize --mu MU --cov COV
--objective min-variance --max-weight W`: reads the same files with numpy
(one number a line; n lines of n comma-separated numbers) and solves
minimise x'Sx  s.t.  sum(x) = 1, 0 <= x <= W  with CVXOPT's qp, default
tolerances, the bounds as a sparse G. Prints the weights' sum, the
variance and CVXOPT's status and iterations.
Usage: python3 cvxopt_whole_process.py MU COV W
"""
import sys

import numpy
from cvxopt import matrix, solvers, spmatrix

solvers.options["show_progress"] = False


def main(mu_file, cov_file, cap):
    mu = numpy.loadtxt(mu_file, ndmin=1)
    sigma = numpy.loadtxt(cov_file, delimiter=",", ndmin=2)
    n = mu.size
    if sigma.shape != (n, n):
        sys.exit(f"{cov_file}: {sigma.shape} for {n} assets")
    rows = list(range(2 * n))
    columns = list(range(n)) * 2
    values = [-1.0] * n + [1.0] * n
    g = spmatrix(values, rows, columns, (2 * n, n))
    h = matrix(numpy.concatenate([numpy.zeros(n), numpy.full(n, cap)]))
    a = matrix(numpy.ones((1, n)))
    b = matrix(1.0)
    answer = solvers.qp(matrix(2.0 * sigma), matrix(numpy.zeros(n)), g, h, a, b)
    x = numpy.array(answer["x"]).ravel()
    print(f"sum {x.sum():.10f} variance {x @ sigma @ x:.10e} "
          f"status {answer['status']} iterations {answer['iterations']}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]))
