"""Builds kelvra's libraries and the extension module with CMake from the
checkout around this folder, and ships them inside the package: the module
finds the libraries beside it (RPATH $ORIGIN), so nothing is installed
outside the environment. KELVRA_JOBS=N caps the compile jobs."""

import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
# The libraries the module loads, by their sonames, and the solvers' modules
# the library opens beside itself on first use.
LIBRARIES = ("libkelvra.so.0", "libkelvra_qp.so.0", "libkelvra_portfolio.so.0",
             "libkelvra_ipopt.so", "libkelvra_alglib.so", "libkelvra_lp.so")


class CMakeBuild(build_ext):
    """Configures, builds and installs the project into a staging prefix,
    then copies the module and the libraries into the package."""

    def build_extension(self, ext):
        if not (PROJECT / "CMakeLists.txt").is_file():
            sys.exit(f"setup.py builds from a kelvra checkout: {PROJECT} has no CMakeLists.txt")
        build = Path(self.build_temp).resolve() / "cmake"
        staging = Path(self.build_temp).resolve() / "staging"
        jobs = os.environ.get("KELVRA_JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(PROJECT), "-B", str(build),
                        "-DCMAKE_BUILD_TYPE=Release", "-DKELVRA_BUILD_PYTHON=ON",
                        "-DKELVRA_BUILD_TESTS=OFF", "-DKELVRA_BUILD_EXAMPLES=OFF",
                        "-DKELVRA_BUILD_BENCHMARKS=OFF", "-DKELVRA_BUILD_APPS=OFF",
                        "-DCMAKE_INSTALL_LIBDIR=lib", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build), "--parallel", jobs], check=True)
        shutil.rmtree(staging, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(staging)],
                       check=True, stdout=subprocess.DEVNULL)
        target = Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        (module,) = glob.glob(str(staging / "lib" / "_kelvra*.so"))
        shutil.copyfile(module, target / Path(self.get_ext_filename(ext.name)).name)
        for soname in LIBRARIES:
            shutil.copyfile(staging / "lib" / soname, target / soname)


setup(ext_modules=[Extension("kelvra._kelvra", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
