"""kelvra.optimize and kelvra.frontier: one problem, solved, or traced from
minimum variance to the highest return, as `kelvra optimize` and `kelvra
frontier` do."""

import math

import pandas as pd

from . import _kelvra
from ._constraints import build_problem, check_search
from ._inputs import estimates_of, split_keywords
from ._objectives import objective_of
from ._result import Result
from ._tables import by_ticker, whole_number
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


def _limits(time_limit, node_limit):
    # The search's limits as the library takes them: none is inf and 0.
    seconds = math.inf
    if time_limit is not None:
        seconds = float(time_limit)
        if not seconds > 0:
            raise ValueError(f"time_limit must be > 0, not {time_limit}")
    nodes = 0 if node_limit is None else whole_number("node_limit", node_limit, 1)
    return seconds, nodes


# The objectives that run their own algorithm rather than a solver.
_OWN_ALGORITHM = ("risk-parity", "hrp")


def optimize(estimates_or_prices, objective, *, solver=None, risk_budget=None,
             time_limit=None, node_limit=None, **keywords):
    """Solves one problem: ``objective`` (see kelvra.objectives()) with its
    value keyword (risk_aversion, target, risk_free, alpha), the constraint
    keywords (min_weight, max_weight, bounds, budget, groups, sectors with
    sector_limits, turnover and cost with current, l2, max_leverage,
    benchmark, max_tracking_error, max_assets, min_position) on an Estimates
    or on the estimates of a table of prices (the estimation keywords of
    kelvra.estimate apply). risk_budget (by ticker) is risk-parity's;
    time_limit and node_limit bound the search of max_assets and
    min_position. Returns a Result with status "optimal"; raises
    InfeasibleError (the reason and the achievable range) or SolverError
    otherwise (a search stopped by a limit: its best portfolio in the
    error's result), ValueError for bad input."""
    parts = split_keywords("optimize", keywords, ())
    name, value, risk_free, floor = objective_of(objective, parts["values"],
                                                 parts["constraints"])
    constraints = parts["constraints"]
    if name == "min-tracking-error" and constraints.get("benchmark") is None:
        raise ValueError("objective min-tracking-error needs benchmark")
    if risk_budget is not None and name != "risk-parity":
        raise ValueError("risk_budget applies to objective risk-parity only")
    if name in _OWN_ALGORITHM and solver is not None:
        raise ValueError(f"solver does not apply to objective {name}: it runs its own "
                         "algorithm, not a solver's")
    if name == "min-cvar" and float(constraints.get("l2") or 0) > 0:
        raise ValueError("l2 does not apply to objective min-cvar: CVaR plus an L2 penalty "
                         "is no longer a linear program")
    check_search(constraints, name, solver)
    seconds, nodes = _limits(time_limit, node_limit)
    estimates, problem = _problem_of(estimates_or_prices, parts)
    if name == "min-cvar":
        if estimates.returns is None:
            raise ValueError("objective min-cvar measures the loss on the per-period returns "
                             "the estimates come from: give prices or returns (without "
                             "factors), not estimates of your own mu and cov or factor model")
        problem.set_scenarios_of(estimates._inputs)
    budgets = [] if risk_budget is None else by_ticker(risk_budget, estimates._names,
                                                        "risk_budget")
    result = Result(_kelvra.solve(problem, name, value, solver or "auto", risk_free, budgets,
                                  floor, seconds, nodes), estimates._index,
                    getattr(estimates, "factors", None))
    if result.status != "optimal":
        raise _failure(result)
    return result


def frontier(estimates_or_prices, *, points=20, risk_free=None, solver="auto", time_limit=None,
             node_limit=None, **keywords):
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
    check_search(parts["constraints"], None, solver)
    seconds, nodes = _limits(time_limit, node_limit)
    estimates, problem = _problem_of(estimates_or_prices, parts)
    answers = _kelvra.efficient_frontier(problem, points, solver,
                                         float("nan") if risk_free is None else float(risk_free),
                                         seconds, nodes)
    rows = []
    for answer in answers:
        row = {k: answer[k] for k in ("expected_return", "volatility", "sharpe", "status")}
        row.update(zip(estimates.names, answer["weights"]))
        rows.append(row)
    return pd.DataFrame(rows, columns=["expected_return", "volatility", "sharpe", "status",
                                       *estimates.names])
