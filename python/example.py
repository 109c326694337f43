"""Drives an ExpenseDetail over a new database and a trigger timer on a virtual clock.

From the repository root, after ./run or ./test has built everything:

    PYTHONPATH=build/default/python /usr/bin/python3 python/example.py

BUILD_DIR names another build directory. EXPENSE_DATABASE names an expense database to use
instead of a new file of its own (made by expensedb create): a file path, or a postgresql://
URI (its password from PGPASSWORD, ~/.pgpass or a service file, never written in the URI).
"""

import datetime
import decimal
import os
import subprocess
import tempfile

import automation

build = os.environ.get("BUILD_DIR", "build/default")

with tempfile.TemporaryDirectory() as work:
    # A registry of our own, so that the example leaves the user's registry alone.
    automation.use_registry(os.path.join(work, "registry.txt"))
    for library in ("Ledgerkit.dll", "Chimewatch.ocx"):
        automation.register(os.path.join(build, "components", library))

    database = os.environ.get("EXPENSE_DATABASE")
    if not database:
        database = os.path.join(work, "expenses.db")
        subprocess.run([os.path.join(build, "tools", "expensedb"), "create", database],
                       check=True, stdout=subprocess.DEVNULL)

    # Late binding: properties as attributes, methods as calls, status strings as results.
    detail = automation.Dispatch("Ledgerkit.ExpenseDetail")
    detail.strDbName = database
    detail.strEmployeeId = "E100"
    print("type:", detail.strSetExpenseType("travel"))
    detail.curAmountSpent = decimal.Decimal("12.50")
    detail.strDescription = "Taxi to the station"
    detail.dtmDatePurchased = datetime.date(2024, 3, 1)
    print("insert:", detail.Insert(), "id", detail.lngExpenseId)
    print("next:", detail.MoveNext())

    # Errors are exceptions with number, source and description.
    try:
        detail.strDbName = os.path.join(work, "missing.db")
    except automation.ComError as error:
        print("error:", error.number, error.source)

    # A control in the headless container; its events reach On<Event> methods.
    container = automation.Container(now=datetime.datetime(2024, 6, 1, 7, 59, 40))

    class Alarm:
        def OnExtendedTimerPop(self):
            print("ExtendedTimerPop at", container.now.time())

    timer = container.add("Chimewatch.ctlChimewatch", "Timer1", events=Alarm())
    timer.TimeToTrigger = datetime.time(8, 0)
    timer.Enabled = True  # 20 seconds ahead: one countdown that ends at 08:00:00
    container.advance(60)
    container.close()
