"""The errors kelvra raises beside ValueError (bad input, with the library's
message) and MemoryError (a solve that would not fit)."""


class KelvraError(Exception):
    """A solve that gave no answer; ``result`` holds what it did give."""

    def __init__(self, message, result=None):
        super().__init__(message)
        self.result = result


class InfeasibleError(KelvraError, ValueError):
    """The constraints or the target cannot hold: the message gives the reason
    and the achievable range."""


class SolverError(KelvraError, RuntimeError):
    """The solver failed, stopped at its limit, or found the problem
    unbounded; the message gives the solver's words."""
