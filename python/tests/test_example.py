"""The README's example script runs as written and says what the README says it says."""

import os
import pathlib
import subprocess
import sys

from conftest import components_dir

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "example.py"


def test_the_example_runs():
    environment = dict(os.environ, BUILD_DIR=str(components_dir().parent))
    environment.pop("AUTOMATION_REGISTRY", None)
    result = subprocess.run([sys.executable, str(EXAMPLE)], env=environment, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "type: OK",
        "insert: OK id 1",
        "next: EOF",
        "error: 3001 Database engine",
        "ExtendedTimerPop at 08:00:00",
    ]
