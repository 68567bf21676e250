"""The constraint keywords (the program's constraint flags in snake case),
each mapped to the library's setter in one table."""

from . import _kelvra
from ._tables import by_ticker

CONSTRAINT_DEFAULTS = {
    "min_weight": 0.0,
    "max_weight": 1.0,
    "bounds": None,
    "budget": 1.0,
    "groups": None,
    "turnover": None,
    "current": None,
    "l2": 0.0,
}


def _weights(problem, names, lower, upper):
    problem.set_bounds(float(lower), float(upper))


def _bounds(problem, names, bounds):
    # {"A": (lower, upper)}, or a DataFrame with columns lower and upper.
    items = bounds.iterrows() if hasattr(bounds, "iterrows") else bounds.items()
    for asset, limits in items:
        if hasattr(limits, "get") and "lower" in limits:
            lower, upper = limits["lower"], limits["upper"]
        else:
            lower, upper = limits
        problem.set_asset_bounds(str(asset), float(lower), float(upper))


def _groups(problem, names, groups):
    # {"tech": (lower, upper, ["A", "B"])}
    for name, (lower, upper, assets) in groups.items():
        if isinstance(assets, str):
            raise ValueError(f"group {name} needs a list of tickers, not the text '{assets}'")
        problem.add_group(str(name), [str(a) for a in assets], float(lower), float(upper))


def _turnover(problem, names, limit, current):
    if limit is not None:
        problem.set_turnover(by_ticker(current, names, "current", absent=0.0),
                             float(limit))


# (keywords, setter): each setter runs when any of its keywords is given,
# with the tickers and all its keywords' values, in this order, as the
# program applies its flags.
_SETTERS = (
    (("min_weight", "max_weight"), _weights),
    (("bounds",), _bounds),
    (("budget",), lambda problem, names, budget: problem.set_budget(float(budget))),
    (("groups",), _groups),
    (("turnover", "current"), _turnover),
    (("l2",), lambda problem, names, gamma: problem.set_l2_penalty(float(gamma))),
)


_SETTER_PREFIX = "PortfolioProblem::"


def build_problem(inputs, names, constraints):
    """The library's problem on ``inputs`` (a _kelvra.Inputs: μ and Σ of the
    tickers ``names``) with the constraints of the keywords (a dict of
    CONSTRAINT_DEFAULTS' keys). Raises ValueError naming the keyword with the
    library's reason."""
    given = {**CONSTRAINT_DEFAULTS, **constraints}
    if (given["turnover"] is None) != (given["current"] is None):
        raise ValueError("turnover and current go together")
    problem = _kelvra.PortfolioProblem(inputs)
    for keywords, setter in _SETTERS:
        values = [given[k] for k in keywords]
        if all(v is None for v in values):
            continue
        try:
            setter(problem, names, *values)
        except ValueError as error:
            # The library's reason, said of the keyword rather than of the
            # setter the caller never called.
            text = str(error)
            if text.startswith(_SETTER_PREFIX):
                text = text.split(": ", 1)[-1]
            elif any(k in text for k in keywords) or text.startswith("group "):
                raise
            raise ValueError(f"{' and '.join(keywords)}: {text}") from None
    return problem


def check_budget_positive(constraints, objective):
    """The Sharpe ratio of a book that invests nothing has no scale."""
    budget = constraints.get("budget", CONSTRAINT_DEFAULTS["budget"])
    if not float(budget) > 0:
        raise ValueError(f"budget must be > 0 for objective {objective}, not {budget}")
