"""kelvra.optimize and kelvra.frontier: one problem, solved, or traced from
minimum variance to the highest return, as `kelvra optimize` and `kelvra
frontier` do."""

import pandas as pd

from . import _kelvra
from ._constraints import build_problem
from ._inputs import estimates_of, split_keywords
from ._objectives import objective_of
from ._result import Result
from .errors import InfeasibleError, SolverError


def _failure(result):
    # The program's words for a solve without an answer.
    solver_failed = result.status in ("iteration limit", "numerical failure")
    text = (f"solver {result.solver} failed: " if solver_failed else "no solution: ") + result.status
    if solver_failed and result.solver_status and result.solver_status not in result.message:
        text += f" ({result.solver_status})"
    if result.message:
        text += ": " + result.message
    error = InfeasibleError if result.status == "infeasible" else SolverError
    return error(text, result)


def _problem_of(data, parts):
    estimates = estimates_of(data, parts["estimation"])
    return estimates, build_problem(estimates._inputs, estimates._names, parts["constraints"])


def optimize(estimates_or_prices, objective, *, solver="auto", **keywords):
    """Solves one problem: ``objective`` (see kelvra.objectives()) with its
    value keyword (risk_aversion, target, risk_free), the constraint keywords
    (min_weight, max_weight, bounds, budget, groups, turnover with current,
    l2) on an Estimates or on the estimates of a table of prices (the
    estimation keywords of kelvra.estimate apply). Returns a Result with
    status "optimal"; raises InfeasibleError (the reason and the achievable
    range) or SolverError otherwise, ValueError for bad input."""
    parts = split_keywords("optimize", keywords, ())
    name, value, risk_free = objective_of(objective, parts["values"], parts["constraints"])
    estimates, problem = _problem_of(estimates_or_prices, parts)
    result = Result(_kelvra.solve(problem, name, value, solver, risk_free), estimates._index)
    if result.status != "optimal":
        raise _failure(result)
    return result


def frontier(estimates_or_prices, *, points=20, risk_free=None, solver="auto", **keywords):
    """``points`` portfolios (2 to 10000) from minimum variance to the highest
    return the constraint keywords allow: a DataFrame with columns
    expected_return, volatility, sharpe, status, then one per ticker (NaN
    where a point has no answer). Raises ValueError for bad input."""
    parts = split_keywords("frontier", keywords, ())
    if parts["values"]:
        raise TypeError(f"frontier() got an unexpected keyword argument "
                        f"'{next(iter(parts['values']))}'")
    if not isinstance(points, int) or not 2 <= points <= 10000:
        raise ValueError(f"points must be a whole number from 2 to 10000, not {points}")
    estimates, problem = _problem_of(estimates_or_prices, parts)
    answers = _kelvra.efficient_frontier(problem, points, solver,
                                         float("nan") if risk_free is None else float(risk_free))
    rows = []
    for answer in answers:
        row = {k: answer[k] for k in ("expected_return", "volatility", "sharpe", "status")}
        row.update(zip(estimates.names, answer["weights"]))
        rows.append(row)
    return pd.DataFrame(rows, columns=["expected_return", "volatility", "sharpe", "status",
                                       *estimates.names])
