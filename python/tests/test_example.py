"""The README's example script runs as written and says what the README says it says."""

import os
import pathlib
import subprocess
import sys

from conftest import components_dir

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "example.py"
README = EXAMPLE.parent / "README.md"
PROJECT_README = EXAMPLE.parent.parent / "README.md"


def readme_blocks(language, readme=README):
    """The README's fenced blocks of that language ("" for plain ones), in order."""
    blocks, opened, current = [], None, []
    for line in readme.read_text().splitlines(keepends=True):
        if not line.startswith("```"):
            current.append(line)
        elif opened is None:
            opened, current = line[3:].strip(), []
        else:
            if opened == language:
                blocks.append("".join(current))
            opened = None
    return blocks


def test_the_readme_shows_the_example_as_it_is():
    assert readme_blocks("python") == [EXAMPLE.read_text()]
    assert readme_blocks("python", PROJECT_README) == [EXAMPLE.read_text()]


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
    # The output the README shows follows the example.
    assert result.stdout in readme_blocks("")
