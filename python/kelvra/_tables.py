"""Tables in: pandas or NumPy to the arrays the library takes, checked for
shape, numbers and names, so that nothing reaches it in a wrong shape."""

import math

import numpy as np
import pandas as pd


def asset_names(count):
    """The names a NumPy array's columns get: asset1, asset2, ..."""
    return [f"asset{i + 1}" for i in range(count)]


def whole_number(name, value, least):
    """``value`` as an int when it is a whole number >= least (an int, or a
    float without a fraction), as the program's integer flags take it;
    ValueError otherwise, never a truncation."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer, float)) or \
            not math.isfinite(value) or value != int(value) or value < least:
        raise ValueError(f"{name} needs a whole number >= {least}, not {value!r}")
    return int(value)


def non_negative(name, value):
    """``value`` as a float when it is finite and >= 0, as the program's
    --cost and --turnover take it; ValueError otherwise."""
    number = float(value)
    if not (math.isfinite(number) and number >= 0):
        raise ValueError(f"{name} needs a finite number >= 0, not {value!r}")
    return number


def _label(value):
    if isinstance(value, pd.Timestamp):
        if value == value.normalize():
            return value.strftime("%Y-%m-%d")
        return value.strftime("%Y-%m-%d %H:%M:%S")
    return str(value)


def table(data, what):
    """(values, columns, labels, index) of a DataFrame (columns = tickers,
    index = dates or labels) or a 2-D array (asset1..., no labels). NaN marks a
    missing value; an infinite or non-numeric one raises ValueError."""
    if isinstance(data, pd.Series):
        raise ValueError(f"{what} must be a table (periods x assets), not a Series")
    if isinstance(data, pd.DataFrame):
        columns = [str(c) for c in data.columns]
        if len(set(columns)) != len(columns):
            raise ValueError(f"{what} names an asset twice in its columns")
        try:
            values = data.to_numpy(dtype=float)
        except (TypeError, ValueError) as error:
            raise ValueError(f"{what} holds a value that is not a number: {error}") from None
        index = data.index
        labels = [_label(v) for v in index]
    else:
        try:
            values = np.asarray(data, dtype=float)
        except (TypeError, ValueError) as error:
            raise ValueError(f"{what} holds a value that is not a number: {error}") from None
        if values.ndim != 2:
            raise ValueError(
                f"{what} must be 2-D (periods x assets), not of shape {values.shape}")
        columns = asset_names(values.shape[1])
        index = None
        labels = []
    if values.shape[0] == 0 or values.shape[1] == 0:
        raise ValueError(f"{what} is empty (shape {values.shape})")
    if np.isinf(values).any():
        row, column = np.argwhere(np.isinf(values))[0]
        raise ValueError(f"{what} holds an infinite value at row {row}, asset {columns[column]}")
    return np.ascontiguousarray(values), columns, labels, index


def by_ticker(values, names, what, absent=None):
    """A vector of one number per asset, in the order of ``names``: a Series
    or dict is aligned by ticker (none unknown; an unlisted one gets
    ``absent``, or is an error when it is None), a sequence must already be in
    that order."""
    if isinstance(values, (pd.Series, dict)):
        series = pd.Series(values, dtype=float)
        unknown = [str(t) for t in series.index if t not in set(names)]
        if unknown:
            raise ValueError(f"{what}: asset {unknown[0]} is not among the input's assets")
        if series.index.has_duplicates:
            raise ValueError(f"{what} lists an asset twice")
        unlisted = [t for t in names if t not in set(series.index)]
        if unlisted and absent is None:
            raise ValueError(f"{what} has no value for asset {unlisted[0]}")
        vector = series.reindex(names, fill_value=absent).to_numpy(dtype=float)
    else:
        vector = np.asarray(values, dtype=float)
        if vector.shape != (len(names),):
            raise ValueError(
                f"{what} needs {len(names)} values, one per asset, not shape {vector.shape}")
    if not np.isfinite(vector).all():
        missing = [names[i] for i in np.flatnonzero(~np.isfinite(vector))]
        raise ValueError(f"{what} needs a finite number for asset {missing[0]}")
    return vector


def dates_index(labels, index):
    """Row labels back as the caller gave them: dates again when the input's
    index held dates."""
    if isinstance(index, pd.DatetimeIndex):
        return pd.DatetimeIndex(pd.to_datetime(labels), name=index.name)
    name = index.name if index is not None else None
    return pd.Index(labels, name=name)
