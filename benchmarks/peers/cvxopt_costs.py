"""Solves the utility program with transaction costs through CVXOPT beside
kelvra's answer to it, as a second opinion on whether that answer is optimal.

minimise (lambda/2) x'Sx - mu'x + C sum(t)  s.t.  sum(x) = 1,
lo <= x <= hi,  t >= x - x0,  t >= x0 - x,  t >= 0,
with lambda = 2, C = 5e-4, [lo, hi] = [-0.1, 0.3] and x0 equal weights, on
the mu.csv and cov.csv of scripts/make-synthetic-data.py; the answer is the
--json of

    kelvra optimize --mu DIR/mu.csv --cov DIR/cov.csv --objective utility
      --risk-aversion 2 --min-weight -0.1 --max-weight 0.3
      --current EQUAL.csv --cost 0.0005 --json

    cvxopt_costs.py DIR ANSWER.json

Prints both objectives (the same formula, at each answer's weights), their
difference (kelvra's minus CVXOPT's) and the largest weight apart.
"""
import json
import sys

import numpy
from cvxopt import matrix, solvers

LAMBDA, COST, LOW, HIGH = 2.0, 5e-4, -0.1, 0.3


def main():
    directory, answer = sys.argv[1], sys.argv[2]
    mu = numpy.loadtxt(f"{directory}/mu.csv")
    sigma = numpy.loadtxt(f"{directory}/cov.csv", delimiter=",")
    n = mu.size
    x0 = numpy.full(n, 1.0 / n)

    def objective(x):
        return (LAMBDA / 2 * x @ sigma @ x - mu @ x +
                COST * numpy.abs(x - x0).sum())

    P = numpy.zeros((2 * n, 2 * n))
    P[:n, :n] = LAMBDA * sigma
    q = numpy.concatenate([-mu, numpy.full(n, COST)])
    I, Z = numpy.eye(n), numpy.zeros((n, n))
    G = numpy.vstack([numpy.hstack([I, Z]), numpy.hstack([-I, Z]),
                      numpy.hstack([Z, -I]), numpy.hstack([I, -I]),
                      numpy.hstack([-I, -I])])
    h = numpy.concatenate([numpy.full(n, HIGH), numpy.full(n, -LOW),
                           numpy.zeros(n), x0, -x0])
    A = numpy.concatenate([numpy.ones(n), numpy.zeros(n)])[None, :]
    solvers.options.update(show_progress=False, abstol=1e-12, reltol=1e-12,
                           feastol=1e-12)
    r = solvers.qp(matrix(P), matrix(q), matrix(G), matrix(h), matrix(A),
                   matrix([1.0]))
    peer = numpy.array(r["x"]).ravel()[:n]
    weights = json.load(open(answer))["weights"]
    ours = numpy.array(list(weights.values()))
    print(f"n {n} cvxopt status {r['status']} objective {objective(peer):.17g}"
          f" kelvra {objective(ours):.17g}"
          f" difference {objective(ours) - objective(peer):.3g}"
          f" largest weight apart {numpy.abs(ours - peer).max():.3g}")


if __name__ == "__main__":
    main()
