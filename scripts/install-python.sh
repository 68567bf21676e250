#!/usr/bin/env bash
# Installs the Python module into build/python-env as the README installs
# it: a virtual environment over Debian's packages, then pip without network
# or build isolation, which builds the libraries and the module with CMake
# (python/setup.py; KELVRA_JOBS=N caps its compile jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh python
env=build/python-env
# Debian's Python, whatever else is first on PATH.
[ -x "$env/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$env"
echo "installing the Python module into $env" >&2
"$env/bin/pip" install --quiet --no-build-isolation --no-index ./python
