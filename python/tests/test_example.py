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


def test_the_example_runs_on_a_server():
    """The same script, pointed at a PostgreSQL database by its URI, says the same."""
    server = os.environ.get("EXPENSE_TEST_POSTGRES_URI")
    assert server, "run the tests through scripts/with-postgres (./test does)"
    schema = f"example_{os.getpid()}"
    subprocess.run(["psql", "-q", "-X", "-v", "ON_ERROR_STOP=1", server, "-c",
                    f"CREATE SCHEMA {schema}"], check=True)
    try:
        separator = "&" if "?" in server else "?"
        database = f"{server}{separator}options=-csearch_path%3D{schema}"
        # The example uses the table that is there, as the README's server road makes it.
        subprocess.run([os.environ["EXPENSEDB"], "create", database], check=True,
                       capture_output=True)
        environment = dict(os.environ, BUILD_DIR=str(components_dir().parent),
                           EXPENSE_DATABASE=database)
        environment.pop("AUTOMATION_REGISTRY", None)
        result = subprocess.run([sys.executable, str(EXAMPLE)], env=environment,
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        assert result.stdout.splitlines()[:3] == ["type: OK", "insert: OK id 1", "next: EOF"]
        rows = subprocess.run(["psql", "-q", "-X", "-At", server, "-c",
                               f'SELECT "EmployeeId", "AmountSpent" FROM {schema}."Expenses"'],
                              check=True, capture_output=True, text=True).stdout
        assert rows.splitlines() == ["E100|125000"]
    finally:
        subprocess.run(["psql", "-q", "-X", server, "-c",
                        f"SET client_min_messages = warning; DROP SCHEMA {schema} CASCADE"],
                       check=False)
