"""kelvra from Python: estimates, portfolios, frontiers and backtests on
pandas objects, through kelvra's companion library.

    import kelvra
    result = kelvra.optimize(prices, "max-sharpe", max_weight=0.2)
    result.weights, result.status, result.to_dict()
"""

from ._allocate import Allocation, allocate
from ._backtest import BacktestResult, backtest
from ._estimates import Estimates, FactorEstimates, estimate
from ._kelvra import solver_names as _solver_names
from ._objectives import objectives
from ._optimize import frontier, optimize
from ._result import Result
from .errors import InfeasibleError, KelvraError, SolverError


def solvers():
    """The solvers' names, for the ``solver`` keyword."""
    return _solver_names()


__all__ = ["Allocation", "BacktestResult", "Estimates", "FactorEstimates", "InfeasibleError",
           "KelvraError", "Result", "SolverError", "allocate", "backtest", "estimate", "frontier",
           "objectives", "optimize", "solvers"]
