"""The keywords a call takes, split by what they set, and the estimates
from whatever input a call was given."""

from ._constraints import CONSTRAINT_DEFAULTS
from ._estimates import ESTIMATION_DEFAULTS, Estimates, FactorEstimates, estimate
from ._objectives import VALUE_KEYWORDS


def split_keywords(call, keywords, allowed):
    """The keywords by kind: objective values, constraints, estimation and the
    rest (in ``allowed``). Raises TypeError for any other, as Python does."""
    parts = {"values": {}, "constraints": {}, "estimation": {}, "other": {}}
    for key, value in keywords.items():
        if key in VALUE_KEYWORDS:
            parts["values"][key] = value
        elif key in CONSTRAINT_DEFAULTS:
            parts["constraints"][key] = value
        elif key in ESTIMATION_DEFAULTS:
            parts["estimation"][key] = value
        elif key in allowed:
            parts["other"][key] = value
        else:
            raise TypeError(f"{call}() got an unexpected keyword argument '{key}'")
    return parts


def estimates_of(data, estimation):
    """``data`` when it is an Estimates or FactorEstimates (then no
    estimation keyword applies), else the estimates of its table."""
    if isinstance(data, (Estimates, FactorEstimates)):
        if estimation:
            raise ValueError(f"{next(iter(estimation))} applies to prices or returns; "
                             "estimates are used as they are")
        return data
    return estimate(data, **estimation)
