"""Builds the Python package with CMake: the module, with the host library, the plug-in and
the OpenImageIO module inside the package (KESTRIN_PYTHON_PACKAGE), all found through $ORIGIN."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version():
    """The version CMake's project() carries, so that kestrin.__version__ matches the command."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Kestrin VERSION ([0-9.]+)", text).group(1)


SETUP_HINT = ("scripts/deps.sh installs the build tools and libraries it needs (Debian 12, as root "
              "or with sudo); then run pip install again")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        missing = [tool for tool in ("cmake", "c++") if shutil.which(tool) is None]
        if missing:
            sys.exit(f"kestrin-tools: building the module needs {' and '.join(missing)}, "
                     f"which this machine lacks: {SETUP_HINT}.")
        # The package folder is where setuptools expects kestrin/kestrin.<suffix>.
        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        configure = subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator,
                                    "-DCMAKE_BUILD_TYPE=Release", "-DKESTRIN_PYTHON_PACKAGE=ON",
                                    "-DBUILD_TESTING=OFF", "-DKESTRIN_BENCH=OFF",
                                    f"-DPython_EXECUTABLE={sys.executable}"])
        if configure.returncode != 0:
            sys.exit(f"kestrin-tools: CMake could not configure the build (its messages are "
                     f"above): {SETUP_HINT}.")
        subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", "kestrin_python",
                        "kestrin_plugin", "kestrin_oiio"], check=True)
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(package.parent),
                        "--component", "python"], check=True)


(ROOT / "build-python").mkdir(exist_ok=True)
setup(
    version=version(),
    ext_modules=[Extension("kestrin.kestrin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside CMake's build folders, not in them.
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
