"""The constraint keywords (the program's constraint flags in snake case),
each mapped to the library's setter in one table."""

from . import _kelvra
from ._tables import by_ticker, non_negative, whole_number

CONSTRAINT_DEFAULTS = {
    "min_weight": 0.0,
    "max_weight": 1.0,
    "bounds": None,
    "budget": 1.0,
    "groups": None,
    "turnover": None,
    "current": None,
    "l2": 0.0,
    "cost": None,
    "max_leverage": None,
    "benchmark": None,
    "max_tracking_error": None,
    "sectors": None,
    "sector_limits": None,
    "max_assets": None,
    "min_position": None,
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


def _sectors(problem, names, sectors, limits):
    # sectors {"AA": "materials"}, limits {"materials": (lower, upper)}: one
    # group per sector with limits; an asset in no sector binds nothing.
    if sectors is None or limits is None:
        raise ValueError("sectors and sector_limits go together")
    members = {}
    for asset, sector in dict(sectors).items():
        if str(asset) not in set(names):
            raise ValueError(f"sectors: asset {asset} is not among the input's assets")
        members.setdefault(str(sector), []).append(str(asset))
    groups = []
    for sector, (lower, upper) in dict(limits).items():
        if str(sector) not in members:
            raise ValueError(f"sector_limits: no asset is in sector {sector}")
        groups.append((str(sector), members[str(sector)], float(lower), float(upper)))
    problem.add_groups(groups)


def _cost(problem, names, cost, current):
    if cost is not None:
        problem.set_transaction_cost(by_ticker(current, names, "current", absent=0.0),
                                     non_negative("cost", cost))


def _benchmark(problem, names, weights):
    problem.set_benchmark(by_ticker(weights, names, "benchmark", absent=0.0))


def _max_tracking_error(problem, names, limit):
    if not float(limit) > 0:
        raise ValueError(f"max_tracking_error must be > 0, not {limit}")
    problem.set_max_tracking_error(float(limit))


# (keywords, setter): each setter runs when any of its keywords is given,
# with the tickers and all its keywords' values, in this order, as the
# program applies its flags.
_SETTERS = (
    (("min_weight", "max_weight"), _weights),
    (("bounds",), _bounds),
    (("budget",), lambda problem, names, budget: problem.set_budget(float(budget))),
    (("groups",), _groups),
    (("sectors", "sector_limits"), _sectors),
    (("turnover", "current"), _turnover),
    (("l2",), lambda problem, names, gamma: problem.set_l2_penalty(float(gamma))),
    (("cost", "current"), _cost),
    (("max_leverage",),
     lambda problem, names, limit: problem.set_max_leverage(non_negative("max_leverage", limit))),
    (("benchmark",), _benchmark),
    (("max_tracking_error",), _max_tracking_error),
    (("max_assets",), lambda problem, names, k: problem.set_max_assets(
        whole_number("max_assets", k, 0))),
    (("min_position",),
     lambda problem, names, p: problem.set_min_position(non_negative("min_position", p))),
)


_SETTER_PREFIX = "PortfolioProblem::"


def build_problem(inputs, names, constraints):
    """The library's problem on ``inputs`` (a _kelvra.Inputs: μ and Σ of the
    tickers ``names``) with the constraints of the keywords (a dict of
    CONSTRAINT_DEFAULTS' keys). Raises ValueError naming the keyword with the
    library's reason."""
    given = {**CONSTRAINT_DEFAULTS, **constraints}
    traded = [k for k in ("turnover", "cost") if given[k] is not None]
    if given["current"] is not None and not traded:
        raise ValueError("current needs turnover or cost")
    if traded and given["current"] is None:
        raise ValueError(f"{traded[0]} needs current")
    if given["max_tracking_error"] is not None and given["benchmark"] is None:
        raise ValueError("max_tracking_error needs benchmark")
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


def check_search(constraints, objective, solver):
    """max_assets and min_position are searched on the engine, for every
    objective but target-volatility. Raises ValueError otherwise."""
    keyword = next((k for k in ("max_assets", "min_position")
                    if constraints.get(k) is not None), None)
    if keyword is None:
        return
    if objective == "target-volatility":
        raise ValueError(f"{keyword} does not apply to objective target-volatility")
    if solver not in (None, "auto", "dense-qp"):
        raise ValueError(f"{keyword} is searched on the engine: solver auto or dense-qp, "
                         f"not {solver}")


def check_budget_positive(constraints, objective):
    """The Sharpe ratio of a book that invests nothing has no scale."""
    budget = constraints.get("budget", CONSTRAINT_DEFAULTS["budget"])
    if not float(budget) > 0:
        raise ValueError(f"budget must be > 0 for objective {objective}, not {budget}")
