"""The client as a package: pip builds a wheel of it offline with Debian's tools, the wheel
installs into a fresh virtual environment, and there the example runs without PYTHONPATH and
type-checks against the stubs that ship with it."""

import ast
import os
import pathlib
import re
import subprocess
import sys

import pytest

import automation
from conftest import components_dir

CLIENT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLE = CLIENT / "example.py"


def project_version():
    text = (CLIENT.parent / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text).group(1)


def test_the_version_is_the_projects():
    assert automation.__version__ == project_version()


def test_the_stubs_declare_every_public_name_of_the_package():
    stub = CLIENT / "src" / "automation" / "__init__.pyi"
    declared = set()
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            declared.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            declared.add(node.target.id)
        elif isinstance(node, ast.Assign):
            declared.update(target.id for target in node.targets)
    public = {name for name in dir(automation)
              if not name.startswith("_") and not isinstance(getattr(automation, name),
                                                             type(automation))}
    assert public - declared == set()


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=900, **options)
    assert result.returncode == 0, "%s failed:\n%s\n%s" % (command[:4], result.stdout,
                                                          result.stderr)
    return result


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """A virtual environment with the wheel that pip built installed in it: its interpreter, and
    the environment a program of the user's runs with (no PYTHONPATH)."""
    work = tmp_path_factory.mktemp("packaging")
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("PYTHONPATH", "AUTOMATION_REGISTRY", "PIP_INDEX_URL")}
    environment.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                       AUTOMATION_BUILD_BASE=str(work / "build"),
                       CMAKE_BUILD_PARALLEL_LEVEL=environment.get("CMAKE_BUILD_PARALLEL_LEVEL",
                                                                  "4"))
    venv = work / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env=environment)
    python = str(venv / "bin" / "python")
    wheels = work / "wheels"
    run([python, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps",
         "-w", str(wheels), str(CLIENT)], env=environment, cwd=work)
    [wheel] = wheels.glob("*.whl")
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", str(wheel)], env=environment,
        cwd=work)
    return python, environment, work


def test_the_wheel_installs_and_the_example_runs_without_pythonpath(installed):
    python, environment, work = installed
    found = run([python, "-c", "import automation; print(automation.__file__); "
                 "print(automation.__version__)"], env=environment, cwd=work)
    location, version = found.stdout.split()
    assert pathlib.Path(location).is_relative_to(work / "venv") and version == project_version()

    environment = dict(environment, BUILD_DIR=str(components_dir().parent))
    result = run([python, str(EXAMPLE)], env=environment, cwd=work)
    assert result.stdout.splitlines()[-1] == "ExtendedTimerPop at 08:00:00"


def test_the_shipped_stubs_type_check_the_example_and_catch_a_misuse(installed):
    python, environment, work = installed
    checked = run([python, "-m", "mypy", "--no-incremental", str(EXAMPLE)],
                  env=environment, cwd=work)
    assert "Success" in checked.stdout

    misuse = work / "misuse.py"
    misuse.write_text("import automation\n"
                      "automation.use_registry(42)\n"
                      "container = automation.Container()\n"
                      "container.advance('a minute')\n")
    result = subprocess.run([python, "-m", "mypy", "--no-incremental", str(misuse)],
                            env=environment, cwd=work, capture_output=True, text=True, timeout=300)
    assert result.returncode == 1
    assert 'misuse.py:2: error: Argument 1 to "use_registry" has incompatible type' in result.stdout
    assert 'misuse.py:4: error: Argument 1 to "advance" of "Container"' in result.stdout
