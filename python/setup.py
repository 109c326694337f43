"""Builds the package automation: its Python files as they are, and the extension module
automation._automation by CMake from this repository's sources (the runtime and the headless
host it links), for the interpreter that runs this build.

    pip install --no-build-isolation ./python      # or: pip wheel --no-build-isolation ./python

CMake, Ninja and a C++20 compiler must be installed, and pybind11's CMake files (Debian:
pybind11-dev). CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs; AUTOMATION_BUILD_BASE
names the folder for the build's intermediate files (default: build/ beside this file).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
REPOSITORY = HERE.parent


def project_version():
    """The version the project's CMakeLists.txt declares, the one version of everything."""
    text = (REPOSITORY / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt at %s declares no project version" % REPOSITORY)
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures the repository (without the desktop container and the benchmarks) and builds
    the module's one target, which brings exactly the libraries it links, whatever folders they
    live in."""

    def build_extension(self, extension):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(REPOSITORY), "-B", str(build_dir), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_BENCHMARKS=OFF",
            "-DBUILD_CONTAINER=OFF",
            "-DPYTHON_CLIENT_INTERPRETER=" + sys.executable,
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "automation_python"],
                       check=True)
        built = build_dir / "python" / "automation" / pathlib.Path(self.get_ext_filename(
            extension.name)).name
        target = pathlib.Path(self.get_ext_fullpath(extension.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# setuptools' own commands (build_py, build_ext, bdist_wheel) put their files under one base.
BUILD_OPTIONS = {}
if os.environ.get("AUTOMATION_BUILD_BASE"):
    BUILD_OPTIONS["build"] = {"build_base": os.environ["AUTOMATION_BUILD_BASE"]}
    BUILD_OPTIONS["egg_info"] = {"egg_base": os.environ["AUTOMATION_BUILD_BASE"]}

setup(
    options=BUILD_OPTIONS,
    version=project_version(),
    package_dir={"": "src"},
    packages=["automation"],
    package_data={"automation": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("automation._automation", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
