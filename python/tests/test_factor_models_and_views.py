"""Factor models (estimate(factors=K), optimize in factor form) and
Black–Litterman (market_weights, views) equal the program's files and --json
on the sample to 1e-12, and refuse what the program refuses."""

import json

import numpy as np
import pandas as pd
import pytest

import kelvra
from conftest import SAMPLE_PRICES
from test_program_agreement import TOLERANCE, assert_same_json, run

MARKET = {"KO": 3.0, "IBM": 2.0, "GE": 4.0, "MSFT": 1.0, "XOM": 2.0}
# The program's views file: view,return,variance, then tickers (empty 0).
VIEWS_CSV = ("view,return,variance,KO,IBM,MSFT\n"
             "tech over staples,0.05,,-1,0.5,0.5\n"
             "coke,0.08,0.002,1,,\n")


def views_frame():
    return pd.DataFrame({"return": [0.05, 0.08], "variance": [np.nan, 0.002],
                         "MSFT": [0.5, np.nan], "KO": [-1.0, 1.0], "IBM": [0.5, np.nan]},
                        index=["tech over staples", "coke"])


def numbers(path):
    return np.loadtxt(path, delimiter=",", ndmin=2)


def assert_equal_arrays(ours, theirs):
    np.testing.assert_allclose(np.asarray(ours, dtype=float).reshape(theirs.shape), theirs,
                               rtol=TOLERANCE, atol=TOLERANCE)


def test_factor_estimates_equal_the_programs_files(program, prices, tmp_path):
    done = run(program, "estimate", "--prices", SAMPLE_PRICES, "--factors", 3, "--mean",
               "geometric", "--out", tmp_path / "fm")
    assert done.returncode == 0, done.stderr
    ours = kelvra.estimate(prices, factors=3, mean="geometric")
    assert ours.names == (tmp_path / "fm" / "assets.txt").read_text().split()
    assert ours.factors == 3 and list(ours.loadings.columns) == ["factor1", "factor2", "factor3"]
    for mine, name in ((ours.mu, "mu"), (ours.loadings, "loadings"),
                       (ours.factor_cov, "factor_cov"), (ours.specific_var, "specific_var")):
        assert_equal_arrays(mine, numbers(tmp_path / "fm" / f"{name}.csv"))


# (objective, keywords, flags) solved in factor form by both
CASES = [
    ("target-return", {"factors": 3, "target": 0.25, "max_weight": 0.2},
     ["--factors", 3, "--target", 0.25, "--max-weight", 0.2]),
    ("utility", {"factors": 5, "risk_aversion": 2, "min_weight": -0.1},
     ["--factors", 5, "--risk-aversion", 2, "--min-weight", -0.1]),
    ("min-variance", {"factors": 0}, ["--factors", 0]),
    ("target-volatility", {"factors": 3, "target": 0.2}, ["--factors", 3, "--target", 0.2]),
    ("max-sharpe", {"factors": 4, "risk_free": 0.01, "max_weight": 0.15},
     ["--factors", 4, "--risk-free", 0.01, "--max-weight", 0.15]),
]


@pytest.mark.parametrize("objective,keywords,flags", CASES, ids=[c[0] for c in CASES])
def test_optimize_in_factor_form_equals_the_programs_json(program, prices, objective,
                                                          keywords, flags):
    done = run(program, "optimize", "--prices", SAMPLE_PRICES, "--objective", objective,
               *flags, "--json")
    assert done.returncode == 0, done.stderr
    theirs = json.loads(done.stdout)
    assert_same_json(kelvra.optimize(prices, objective, **keywords).to_dict(), theirs)
    # The same through estimates made first.
    keywords = dict(keywords)
    model = kelvra.estimate(prices, factors=keywords.pop("factors"))
    assert_same_json(kelvra.optimize(model, objective, **keywords).to_dict(), theirs)


def test_a_constraint_the_factor_path_lacks_raises_the_librarys_reason(prices):
    with pytest.raises(ValueError, match="limit on the names or a minimum position goes with"):
        kelvra.optimize(prices, "max-diversification", factors=3, max_assets=3)


def test_a_callers_own_model_is_aligned_by_ticker():
    # Σ = B F Bᵀ + D with B = (1, 1)ᵀ, F = 0.04, D = (0.01, 0.02): dense
    # [[0.05, 0.04], [0.04, 0.06]], whose minimum-variance weights are
    # (0.06 − 0.04, 0.05 − 0.04) / 0.03 = (2/3, 1/3).
    model = kelvra.FactorEstimates(pd.Series({"A": 0.1, "B": 0.2}),
                                   pd.DataFrame({"f": [1.0, 1.0]}, index=["B", "A"]),
                                   [[0.04]], pd.Series({"B": 0.02, "A": 0.01}))
    weights = kelvra.optimize(model, "min-variance").weights
    np.testing.assert_allclose(weights[["A", "B"]], [2 / 3, 1 / 3], atol=1e-8)


@pytest.mark.parametrize("with_views", [False, True], ids=["prior", "posterior"])
def test_black_litterman_equals_the_programs_mu(program, prices, tmp_path, with_views):
    market = tmp_path / "market.csv"
    market.write_text("asset,weight\n" + "".join(f"{k},{v}\n" for k, v in MARKET.items()))
    views = tmp_path / "views.csv"
    views.write_text(VIEWS_CSV)
    flags = ["--market-weights", market, "--tau", 0.1, "--market-risk-aversion", 3]
    keywords = {"market_weights": pd.Series(MARKET).iloc[::-1], "tau": 0.1,
                "market_risk_aversion": 3}
    if with_views:
        flags += ["--views", views]
        keywords["views"] = views_frame()
    done = run(program, "estimate", "--prices", SAMPLE_PRICES, *flags, "--out", tmp_path / "bl")
    assert done.returncode == 0, done.stderr
    ours = kelvra.estimate(prices, **keywords)
    assert_equal_arrays(ours.mu, numbers(tmp_path / "bl" / "mu.csv"))
    assert_equal_arrays(ours.cov, numbers(tmp_path / "bl" / "cov.csv"))
    if not with_views:
        # The prior is D Σ w with w scaled to sum 1: recomputed here.
        w = pd.Series(MARKET).reindex(ours.names, fill_value=0.0)
        np.testing.assert_allclose(ours.mu, 3 * ours.cov.to_numpy() @ (w / w.sum()),
                                   rtol=1e-12, atol=1e-15)


REFUSALS = [
    ("factors with a shrunk covariance", {"factors": 2, "cov_estimator": "ledoit-wolf"},
     "does not go with factors"),
    ("factors beyond the assets", {"factors": 30}, "factors"),
    ("a fractional number of factors", {"factors": 1.5}, "whole number"),
    ("market weights on a factor model", {"factors": 2, "market_weights": MARKET},
     "needs a dense covariance"),
    ("views without market weights", {"views": views_frame()}, "views needs market_weights"),
    ("tau without market weights", {"tau": 0.1}, "tau needs market_weights"),
    ("market weights summing to 0", {"market_weights": {"KO": 0.0}}, "sum to 0"),
    ("a negative market weight", {"market_weights": {"KO": -1.0, "IBM": 2.0}},
     "the weight of KO must be a finite number >= 0"),
    ("a view of an unknown ticker",
     {"market_weights": MARKET, "views": pd.DataFrame({"return": [0.1], "ZZZ": [1.0]})},
     "views: ticker ZZZ is not among the input's assets"),
    ("a view of nothing",
     {"market_weights": MARKET, "views": pd.DataFrame({"return": [0.1], "KO": [0.0]})},
     "views: "),
    ("views not a table", {"market_weights": MARKET, "views": [("v", 0.1)]},
     "views must be a DataFrame"),
]


@pytest.mark.parametrize("keywords,fragment", [c[1:] for c in REFUSALS],
                         ids=[c[0] for c in REFUSALS])
def test_refusals(prices, keywords, fragment):
    with pytest.raises(ValueError) as raised:
        kelvra.estimate(prices, **keywords)
    assert fragment in str(raised.value)
