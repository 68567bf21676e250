"""kelvra.allocate: weights as whole shares of a capital, the nearest in
currency, as `kelvra allocate` finds them."""

import math

import numpy as np
import pandas as pd

from . import _kelvra
from ._tables import table
from .errors import InfeasibleError, SolverError

# Rounding that optimize leaves on a weight of 0.
_ZERO_WEIGHT = 1e-9
# The most search nodes node_limit takes: a billion runs for hours.
_MOST_NODES = 1000000000


def _exact(value):
    return f"{value:.17g}"


def _by_asset(values, what):
    # A Series or mapping asset -> number, each asset once.
    series = pd.Series(values, dtype=float) if not isinstance(values, pd.Series) \
        else values.astype(float)
    series.index = [str(t) for t in series.index]
    if series.index.has_duplicates:
        twice = series.index[series.index.duplicated()][0]
        raise ValueError(f"{what}: asset {twice} is listed twice")
    for asset, value in series.items():
        if not math.isfinite(value):
            raise ValueError(f"{what}: asset {asset} needs a number")
    return series


def _prices_of(prices, latest):
    if (prices is None) == (latest is None):
        raise ValueError("give one of prices and latest")
    if latest is not None:
        return _by_asset(latest, "latest")
    values, columns, _, _ = table(prices, "prices")
    return pd.Series(values[-1], index=columns)


class Allocation:
    """allocation: a DataFrame by asset of shares, price, value and weight
    (value / capital); capital, leftover (capital - spent), distance (the
    sum of |weight * capital - value|), status, bound, gap, nodes and seconds
    as attributes; to_dict() is `kelvra allocate --json`."""

    def __init__(self, names, prices, capital, answer):
        """``names`` and ``prices`` of the order, ``answer`` the module's
        dict of the search."""
        self.capital = capital
        self.allocation = pd.DataFrame(
            {"shares": np.asarray(answer["shares"], dtype=np.int64),
             "price": prices, "value": answer["values"],
             "weight": np.asarray(answer["values"]) / capital},
            index=pd.Index(names, name="asset"))
        for key in ("leftover", "distance", "status", "bound", "gap", "nodes", "seconds",
                    "spent"):
            setattr(self, key, answer[key])

    def to_dict(self):
        """The program's --json object: the same keys in the same order."""
        out = {key: getattr(self, key) for key in ("capital", "leftover", "distance", "status",
                                                   "bound", "gap", "nodes", "seconds")}
        out["allocation"] = [
            {"asset": asset, "shares": int(row.shares), "price": float(row.price),
             "value": float(row.value), "weight": float(row.weight)}
            for asset, row in self.allocation.iterrows()]
        return out

    def __repr__(self):
        return (f"Allocation(status={self.status!r}, leftover={self.leftover:.2f}, "
                f"distance={self.distance:.2f})")


def allocate(weights, capital, *, prices=None, latest=None, lots=None, time_limit=None,
             node_limit=None):
    """Whole shares nearest ``weights`` (a Series by ticker, or a Result) in
    currency for ``capital``: priced at the last row of ``prices`` (a
    DataFrame) or at ``latest`` (a Series by ticker), in multiples of
    ``lots`` (by ticker, 1 for the others). An asset without a price and
    without weight is left out. Returns an Allocation; raises ValueError for
    bad input, InfeasibleError when the capital buys no share, SolverError
    (the best allocation in its result) when a limit stopped the search."""
    if hasattr(weights, "weights") and not isinstance(weights, (pd.Series, dict)):
        weights = weights.weights
    weights = _by_asset(weights, "weights")
    price_of = _prices_of(prices, latest)
    lot_of = _by_asset({} if lots is None else lots, "lots")
    for asset, lot in lot_of.items():
        if asset not in weights.index:
            raise ValueError(f"lots: asset {asset} is not among the weights' assets")
        if not (1 <= lot <= 1e15 and math.floor(lot) == lot):
            raise ValueError(f"lots: the lot of {asset} is {_exact(lot)}, expected a whole "
                             "number >= 1")
    seconds = math.inf
    if time_limit is not None:
        seconds = float(time_limit)
        if not seconds > 0:
            raise ValueError(f"time_limit must be > 0, not {time_limit}")
    nodes = 0
    if node_limit is not None:
        if isinstance(node_limit, bool) or not float(node_limit).is_integer() or \
                not 1 <= node_limit <= _MOST_NODES:
            raise ValueError(f"node_limit needs a whole number from 1 to {_MOST_NODES}, "
                             f"not {node_limit!r}")
        nodes = int(node_limit)
    capital = float(capital)
    source = "prices" if latest is None else "latest"
    names, w, p, lot_list = [], [], [], []
    for asset, weight in weights.items():
        if weight < -_ZERO_WEIGHT:
            raise ValueError(f"weights: asset {asset} has the weight {_exact(weight)}: whole "
                             "shares are bought, not sold short")
        held = weight > _ZERO_WEIGHT
        price = price_of.get(asset)
        if price is None or not (math.isfinite(price) and price > 0):
            if not held:
                continue
            fault = f"no price for {asset}" if price is None else \
                f"the price of {asset} is {_exact(price)}"
            raise ValueError(f"{source}: {fault}, which weights holds")
        names.append(asset)
        w.append(weight if held else 0.0)
        p.append(float(price))
        lot_list.append(int(lot_of.get(asset, 1)))
    answer = _kelvra.allocate_whole_shares(names, np.array(w, dtype=float),
                                           np.array(p, dtype=float), lot_list, capital,
                                           seconds, nodes)
    result = Allocation(names, p, capital, answer)
    if answer["spent"] == 0:
        cheapest = min((pi * li for wi, pi, li in zip(w, p, lot_list) if wi > 0),
                       default=math.inf)
        raise InfeasibleError(f"the capital {_exact(capital)} buys no share of the weights' "
                              f"assets (the cheapest lot held costs {_exact(cheapest)})", result)
    if answer["status"] != "optimal":
        limit = "time limit" if answer["status"] == "time_limit" else "node limit"
        raise SolverError(f"the search stopped at its {limit} after {answer['nodes']} nodes: "
                          f"the allocation is the best found, within {_exact(answer['gap'])} "
                          f"of the proven bound {_exact(answer['bound'])}", result)
    return result
