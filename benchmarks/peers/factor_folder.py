"""Writes a seeded factor-model folder as `kelvra optimize --factor-model`
reads it, with 10 sectors and current holdings, for scripts/run-factor-cli.sh.

Usage: factor_folder.py DIR N K
DIR/model/{loadings,factor_cov,specific_var,mu}.csv and assets.txt;
DIR/sectors.csv (asset,sector), DIR/sector_limits.csv (sector,min,max) and
DIR/current.csv (asset,weight: 1/N each).
"""
import os
import sys

import numpy as np


def main():
    out, n, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = np.random.default_rng(20261225)
    model = os.path.join(out, "model")
    os.makedirs(model, exist_ok=True)
    # Annual figures of equity size: factor volatilities near 15%, specific
    # volatilities 20-40%, expected returns around 6%.
    b = rng.normal(0.0, 1.0 / np.sqrt(k), (n, k))
    a = rng.normal(0.0, 1.0, (k, k))
    f = 0.02 * (a @ a.T / k + np.eye(k))
    d = rng.uniform(0.04, 0.16, n)
    mu = rng.normal(0.06, 0.04, n)
    np.savetxt(os.path.join(model, "loadings.csv"), b, fmt="%.17g",
               delimiter=",")
    np.savetxt(os.path.join(model, "factor_cov.csv"), f, fmt="%.17g",
               delimiter=",")
    np.savetxt(os.path.join(model, "specific_var.csv"), d, fmt="%.17g")
    np.savetxt(os.path.join(model, "mu.csv"), mu, fmt="%.17g")
    names = ["A%d" % i for i in range(n)]
    with open(os.path.join(model, "assets.txt"), "w") as f_:
        f_.write("\n".join(names) + "\n")
    with open(os.path.join(out, "sectors.csv"), "w") as f_:
        f_.write("asset,sector\n")
        f_.writelines("%s,S%d\n" % (name, i % 10) for i, name in enumerate(names))
    with open(os.path.join(out, "sector_limits.csv"), "w") as f_:
        f_.write("sector,min,max\n")
        f_.writelines("S%d,0.05,0.15\n" % s for s in range(10))
    with open(os.path.join(out, "current.csv"), "w") as f_:
        f_.write("asset,weight\n")
        f_.writelines("%s,%.17g\n" % (name, 1.0 / n) for name in names)


if __name__ == "__main__":
    main()
