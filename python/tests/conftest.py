"""Shared inputs: the sample's prices read as pandas reads them to the last
bit, the kelvra program the test command built, and small synthetic
tables."""

import os
import shutil
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

DATA = Path(__file__).resolve().parents[2] / "data"
SAMPLE_PRICES = DATA / "DowJones30" / "prices.csv"


def read_prices(path=SAMPLE_PRICES):
    # round_trip: the same doubles as the program's C-locale reader.
    return pd.read_csv(path, index_col=0, parse_dates=True, float_precision="round_trip")


@pytest.fixture(scope="session")
def prices():
    return read_prices()


@pytest.fixture(scope="session")
def program():
    """The kelvra program: KELVRA_PROGRAM (the test command sets it), else
    one on PATH; the tests that compare with it are skipped without one."""
    path = os.environ.get("KELVRA_PROGRAM") or shutil.which("kelvra")
    if not path:
        pytest.skip("no kelvra program: set KELVRA_PROGRAM")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        pytest.fail(f"KELVRA_PROGRAM={path} is not an executable")
    return path


def synthetic_prices(periods, assets, seed, start="2010-01-01"):
    """A business-day table of positive prices from normal daily returns."""
    rng = np.random.default_rng(seed)
    returns = rng.normal(0.0004, 0.012, size=(periods, assets))
    returns += rng.normal(0, 0.006, size=(periods, 1))  # a common factor
    values = 100 * np.cumprod(1 + returns, axis=0)
    index = pd.bdate_range(start, periods=periods, name="date")
    return pd.DataFrame(values, index=index, columns=[f"S{i:03d}" for i in range(assets)])
