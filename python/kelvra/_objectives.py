"""The objective and its value from the keywords, as the program reads
--objective and its value flags: every spelling comes from the library."""

import math

from . import _kelvra
from ._constraints import check_budget_positive

SPELLINGS = {s["name"]: s for s in _kelvra.objective_spellings()}


def _keyword(flag):
    return flag.replace("-", "_")


# Each objective's value keyword (risk_aversion, target, risk_free, ...).
VALUE_KEYWORDS = sorted({_keyword(s[k]) for s in SPELLINGS.values()
                         for k in ("parameter", "floor_parameter") if s[k]})


def _users(keyword):
    return [n for n, s in SPELLINGS.items()
            if keyword in (_keyword(s["parameter"] or ""), _keyword(s["floor_parameter"] or ""))]


def objectives():
    """The objectives' names, as the library spells them."""
    return list(SPELLINGS)


def objective_of(objective, values, constraints):
    """(name, value, risk-free rate of the Sharpe figure, floor on the
    expected return) for the objective and the value keywords given (a dict,
    None for absent). Raises ValueError for an unknown objective, a value
    keyword of another objective, a missing or non-positive value, min-cvar's
    alpha not below 1, or a budget not above 0 where it must be."""
    if objective not in SPELLINGS:
        raise ValueError(f"objective must be one of {', '.join(SPELLINGS)}, not '{objective}'")
    chosen = SPELLINGS[objective]
    own = _keyword(chosen["parameter"]) if chosen["parameter"] else None
    floor = _keyword(chosen["floor_parameter"]) if chosen["floor_parameter"] else None
    for keyword, given in values.items():
        if given is None or keyword in (own, floor, "risk_free"):
            continue
        raise ValueError(f"{keyword} applies to objective {' and '.join(_users(keyword))} only")
    value = 0.0
    if own:
        given = values.get(own)
        if given is None and not math.isnan(chosen["absent_value"]):
            value = chosen["absent_value"]
        elif given is None:
            raise ValueError(f"objective {objective} needs {own}")
        else:
            value = float(given)
            if chosen["positive_value"] and not value > 0:
                raise ValueError(f"{own} must be > 0 for objective {objective}, not {given}")
    if objective == "min-cvar" and not value < 1:
        raise ValueError(f"alpha must be < 1 for objective min-cvar, not {values.get(own)}")
    if chosen["positive_budget"]:
        check_budget_positive(constraints, objective)
    # An objective whose value is the risk-free rate has that rate; the
    # others one only when given.
    if own == "risk_free":
        risk_free = value
    else:
        risk_free = math.nan if values.get("risk_free") is None else float(values["risk_free"])
    return_floor = -math.inf if floor is None or values.get(floor) is None \
        else float(values[floor])
    return objective, value, risk_free, return_floor
