"""kelvra.allocate equals `kelvra allocate --json` on the sample (to 1e-12,
share counts exactly), its figures hold on their own terms, and it refuses
what the program refuses with the program's words."""

import json

import numpy as np
import pandas as pd
import pytest

import kelvra
from conftest import SAMPLE_PRICES
from test_program_agreement import assert_close, run

LATEST = {"KO": 41.5, "IBM": 96.25, "MSFT": 58.0, "GE": 48.75, "XOM": 87.0}
WEIGHTS = pd.Series({"MSFT": 0.3, "KO": 0.25, "IBM": 0.25, "GE": 0.2, "XOM": 0.0})


def write(path, header, values):
    path.write_text(header + "\n" + "".join(f"{k},{v!r}\n" for k, v in values.items()))
    return path


def assert_same_allocation(ours, theirs):
    assert list(ours) == list(theirs)
    for key, value in theirs.items():
        if key == "seconds":
            continue
        if key == "allocation":
            assert [r["asset"] for r in ours[key]] == [r["asset"] for r in value]
            for mine, row in zip(ours[key], value):
                assert mine["shares"] == row["shares"], row["asset"]
                for column in ("price", "value", "weight"):
                    assert_close(mine[column], row[column], f"{row['asset']} {column}")
        elif isinstance(value, str):
            assert ours[key] == value, key
        else:
            assert_close(ours[key], value, key)


def assert_figures_hold(allocation, weights, capital):
    # Recomputed here: values are shares at their prices, the spend fits the
    # capital, and the distance is the L1 gap to the weights in currency.
    table = allocation.allocation
    np.testing.assert_allclose(table["value"], table["shares"] * table["price"], rtol=1e-15)
    assert table["value"].sum() <= capital * (1 + 1e-12)
    assert allocation.leftover == pytest.approx(capital - table["value"].sum(), rel=1e-12)
    aims = weights.reindex(table.index).clip(lower=0) * capital
    assert allocation.distance == pytest.approx((aims - table["value"]).abs().sum(), rel=1e-9)


def test_optimized_weights_at_the_last_prices_equal_the_program(program, prices, tmp_path):
    weights_csv = tmp_path / "w.csv"
    done = run(program, "optimize", "--prices", SAMPLE_PRICES, "--objective", "max-sharpe",
               "--max-weight", 0.2, "--out", weights_csv)
    assert done.returncode == 0, done.stderr
    done = run(program, "allocate", "--weights", weights_csv, "--capital", 100000,
               "--prices", SAMPLE_PRICES, "--json")
    assert done.returncode == 0, done.stderr
    result = kelvra.optimize(prices, "max-sharpe", max_weight=0.2)
    ours = kelvra.allocate(result, 100000, prices=prices)
    assert_same_allocation(ours.to_dict(), json.loads(done.stdout))
    assert_figures_hold(ours, result.weights, 100000)
    assert ours.status == "optimal" and ours.gap == 0


def test_latest_prices_and_lots_equal_the_program(program, tmp_path):
    lots = {"IBM": 10, "KO": 100}
    done = run(program, "allocate", "--weights", write(tmp_path / "w.csv", "asset,weight",
                                                       WEIGHTS.to_dict()),
               "--capital", 25000, "--latest", write(tmp_path / "p.csv", "asset,price", LATEST),
               "--lots", write(tmp_path / "l.csv", "asset,lot", lots), "--json")
    assert done.returncode == 0, done.stderr
    ours = kelvra.allocate(WEIGHTS, 25000, latest=pd.Series(LATEST).iloc[::-1], lots=lots)
    assert_same_allocation(ours.to_dict(), json.loads(done.stdout))
    assert_figures_hold(ours, WEIGHTS, 25000)
    assert ours.allocation.loc["KO", "shares"] % 100 == 0
    assert ours.allocation.loc["IBM", "shares"] % 10 == 0


def test_a_capital_buying_nothing_raises_with_the_programs_message(program, tmp_path):
    done = run(program, "allocate", "--weights",
               write(tmp_path / "w.csv", "asset,weight", WEIGHTS.to_dict()),
               "--capital", 30, "--latest", write(tmp_path / "p.csv", "asset,price", LATEST),
               "--json")
    assert done.returncode == 1
    with pytest.raises(kelvra.InfeasibleError) as raised:
        kelvra.allocate(WEIGHTS, 30, latest=LATEST)
    assert f"kelvra: {raised.value}" == done.stderr.strip()
    assert_same_allocation(raised.value.result.to_dict(), json.loads(done.stdout))


def test_a_stopped_search_raises_with_its_best_allocation(program, prices, tmp_path):
    # Small capital over many names: the root node proves nothing.
    weights_csv = tmp_path / "w.csv"
    assert run(program, "optimize", "--prices", SAMPLE_PRICES, "--objective", "min-variance",
               "--max-weight", 0.1, "--out", weights_csv).returncode == 0
    done = run(program, "allocate", "--weights", weights_csv, "--capital", 5000, "--prices",
               SAMPLE_PRICES, "--node-limit", 1, "--json")
    assert done.returncode == 1
    weights = kelvra.optimize(prices, "min-variance", max_weight=0.1).weights
    with pytest.raises(kelvra.SolverError) as raised:
        kelvra.allocate(weights, 5000, prices=prices, node_limit=1)
    assert f"kelvra: {raised.value}" == done.stderr.strip()
    assert_same_allocation(raised.value.result.to_dict(), json.loads(done.stdout))
    assert raised.value.result.status == "node_limit"
    assert_figures_hold(raised.value.result, weights, 5000)


REFUSALS = [
    ("a short weight", dict(weights={"KO": -0.1, "IBM": 1.1}, latest=LATEST),
     "asset KO has the weight -0.10000000000000001: whole shares are bought, not sold short"),
    ("a held asset without a price", dict(weights={"AAPL": 0.5, "KO": 0.5}, latest=LATEST),
     "latest: no price for AAPL, which weights holds"),
    ("a held asset priced 0", dict(weights={"KO": 1.0}, latest={"KO": 0.0}),
     "latest: the price of KO is 0, which weights holds"),
    ("both prices and latest", dict(weights=WEIGHTS, latest=LATEST, prices="x"),
     "give one of prices and latest"),
    ("neither", dict(weights=WEIGHTS), "give one of prices and latest"),
    ("a fractional lot", dict(weights=WEIGHTS, latest=LATEST, lots={"KO": 2.5}),
     "the lot of KO is 2.5, expected a whole number >= 1"),
    ("a lot of an asset not held", dict(weights=WEIGHTS, latest=LATEST, lots={"AA": 10}),
     "lots: asset AA is not among the weights' assets"),
    ("a NaN weight", dict(weights={"KO": float("nan")}, latest=LATEST),
     "weights: asset KO needs a number"),
    ("a node limit of 0", dict(weights=WEIGHTS, latest=LATEST, node_limit=0), "node_limit"),
    ("a time limit of 0", dict(weights=WEIGHTS, latest=LATEST, time_limit=0), "time_limit"),
    ("a capital of 0", dict(weights=WEIGHTS, latest=LATEST, capital=0), "capital"),
]


@pytest.mark.parametrize("keywords,fragment", [c[1:] for c in REFUSALS],
                         ids=[c[0] for c in REFUSALS])
def test_refusals(keywords, fragment):
    keywords = dict(keywords)
    weights, capital = keywords.pop("weights"), keywords.pop("capital", 1000)
    with pytest.raises(ValueError) as raised:
        kelvra.allocate(weights, capital, **keywords)
    assert not isinstance(raised.value, kelvra.KelvraError)
    assert fragment in str(raised.value)


def test_an_asset_without_price_or_weight_is_left_out():
    ours = kelvra.allocate({"KO": 0.5, "IBM": 0.5, "AAPL": 0.0}, 10000, latest=LATEST)
    assert list(ours.allocation.index) == ["KO", "IBM"]
