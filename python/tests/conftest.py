"""Fixtures of the Python client's tests: a registry of their own with the four component
libraries registered, and expense databases with known rows.

COMPONENTS_DIR names the folder of the built libraries; EXPENSEDB the expensedb tool that makes
the databases (ctest passes both).
"""

import csv
import os
import pathlib
import subprocess

import pytest

import automation

LIBRARIES = ("Ledgerkit.dll", "Spendpanel.ocx", "Echoframe.ocx", "Chimewatch.ocx")
EXPENSE_COLUMNS = ("ExpenseID", "EmployeeId", "ExpenseType", "AmountSpent", "Description",
                   "DatePurchased", "DateSubmitted")


def components_dir():
    folder = os.environ.get("COMPONENTS_DIR")
    if not folder:
        pytest.fail("COMPONENTS_DIR must name the folder of the built component libraries")
    return pathlib.Path(folder)


@pytest.fixture(autouse=True)
def registry(tmp_path):
    """Every test gets an empty registry with the four libraries registered in it."""
    (tmp_path / "registry").mkdir()
    path = automation.use_registry(str(tmp_path / "registry" / "registry.txt"))
    for library in LIBRARIES:
        automation.register(str(components_dir() / library))
    return path


@pytest.fixture
def make_database(tmp_path):
    """make_database(rows) -> path of a new expense database holding `rows`, each a tuple
    (EmployeeId, ExpenseType, AmountSpent text, Description, DatePurchased, DateSubmitted)
    with dates as 'YYYY-MM-DD HH:MM:SS'; the database gives the ids 1, 2, ... in order."""
    counter = iter(range(1, 1000))

    # The engine makes the table, so that the tests hold no copy of its schema.
    tool = os.environ.get("EXPENSEDB")
    if not tool:
        pytest.fail("EXPENSEDB must name the expensedb tool, which makes the test databases "
                    "(ctest passes it)")

    def make(rows):
        path = tmp_path / f"expenses{next(counter)}.db"
        subprocess.run([tool, "create", str(path)], check=True, capture_output=True)
        if rows:
            csv_path = path.with_suffix(".csv")
            with open(csv_path, "w", newline="") as out:
                writer = csv.writer(out)
                writer.writerow(EXPENSE_COLUMNS)
                for row in rows:
                    writer.writerow(("",) + tuple(row))
            subprocess.run([tool, "import", str(path), str(csv_path)], check=True,
                           capture_output=True)
        return str(path)

    return make


THREE_ROWS = [
    ("E100", "TRAVEL", "120.50", "Train to Lyon", "2024-03-01 00:00:00", "2024-03-02 09:15:00"),
    ("E200", "MEALS", "18.25", "Lunch with client", "2024-03-03 00:00:00", "2024-03-04 10:00:00"),
    ("E300", "OFFICE", "7.99", "Paper", "2024-03-05 00:00:00", "2024-03-06 11:30:00"),
]
