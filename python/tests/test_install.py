"""The installed package imports from any directory, with its libraries
inside it rather than from the checkout or the system."""

import subprocess
import sys
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[2]


def test_import_from_another_directory_loads_the_shipped_libraries(tmp_path):
    code = ("import kelvra, kelvra._kelvra as m, pathlib;"
            "print(pathlib.Path(m.__file__).resolve());"
            "print(open('/proc/self/maps').read())")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, timeout=60, check=True)
    module, maps = done.stdout.split("\n", 1)
    package = Path(module).parent
    assert CHECKOUT / "python" not in Path(module).parents
    loaded = {Path(line.split()[-1]) for line in maps.splitlines()
              if "libkelvra" in line}
    # The solvers' modules (and the core under them) load on first use only.
    assert {p.name for p in loaded} == {"libkelvra_qp.so.0", "libkelvra_portfolio.so.0"}
    assert all(p.parent == package for p in loaded)
    shipped = {"libkelvra.so.0", "libkelvra_ipopt.so", "libkelvra_alglib.so", "libkelvra_lp.so"}
    assert shipped <= {p.name for p in package.iterdir()}
