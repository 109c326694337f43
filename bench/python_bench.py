"""The Python client at scale: one keyset step of ExpenseDetail from Python (MoveNext and a read
of its seven properties) against Python's own sqlite3 module doing the same step on the same
file (the next row by id, its seven columns read).

    PYTHONPATH=build/default/python:bench /usr/bin/python3 bench/python_bench.py

BUILD_DIR names the build directory (default build/default), BENCH_DATA the folder of the run's
tables (shared with the C++ benchmarks: expenses-N.db), BENCH_EXPENSEDB the expensedb program.
"""

import os
import sqlite3
import subprocess
import sys
import tempfile

import automation
import paired

ROWS = 100_000
PROPERTIES = ("lngExpenseId", "strEmployeeId", "strExpenseType", "curAmountSpent",
              "strDescription", "dtmDatePurchased", "dtmDateSubmitted")
COLUMNS = "ExpenseID, EmployeeId, ExpenseType, AmountSpent, Description, DatePurchased, " \
          "DateSubmitted"


def table_of_rows(build, data, rows):
    """The run's database of `rows` sample rows, made by expensedb on first need."""
    path = os.path.join(data, "expenses-%d.db" % rows)
    if not os.path.exists(path):
        tool = os.environ.get("BENCH_EXPENSEDB", os.path.join(build, "tools", "expensedb"))
        made = path + ".making"
        subprocess.run([tool, "create", made, "--rows", str(rows)], check=True,
                       stdout=subprocess.DEVNULL)
        os.replace(made, path)
    return path


def step_pair(build, data):
    database = table_of_rows(build, data, ROWS)
    detail = automation.Dispatch("Ledgerkit.ExpenseDetail")
    detail.strDbName = database

    def step():
        if detail.MoveNext() != "OK":
            detail.MoveFirst()
        # The seven reads as a script writes them.
        detail.lngExpenseId
        detail.strEmployeeId
        detail.strExpenseType
        detail.curAmountSpent
        detail.strDescription
        detail.dtmDatePurchased
        detail.dtmDateSubmitted

    connection = sqlite3.connect(database)
    query = "SELECT %s FROM Expenses WHERE ExpenseID > ? ORDER BY ExpenseID LIMIT 1" % COLUMNS
    last = [0]

    def raw_step():
        row = connection.execute(query, (last[0],)).fetchone()
        if row is None:
            row = connection.execute(query, (0,)).fetchone()
        last[0] = row[0]
        row[0], row[1], row[2], row[3], row[4], row[5], row[6]

    return ("MoveNext and 7 property reads from Python", step), \
        ("sqlite3 module: next row by id, 7 columns", raw_step)


def main():
    build = os.path.abspath(os.environ.get("BUILD_DIR", "build/default"))
    suite = paired.Suite("python_bench")
    with tempfile.TemporaryDirectory() as scratch:
        data = os.environ.get("BENCH_DATA") or scratch
        os.makedirs(data, exist_ok=True)
        automation.use_registry(os.path.join(scratch, "registry.txt"))
        automation.register(os.path.join(build, "components", "Ledgerkit.dll"))
        suite.pair("Python step (MoveNext + 7 reads) / sqlite3 module, %s rows" % format(ROWS, ","),
                   1.3, lambda: step_pair(build, data), None)
        return suite.run()


if __name__ == "__main__":
    sys.exit(main())
