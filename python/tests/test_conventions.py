"""What users of the established clients expect of errors, None, releasing an object and
threads: ComError's extra fields, read-only puts, close() and with, and the GIL let go while a
component waits."""

import sqlite3
import threading
import time

import pytest

import automation
from conftest import THREE_ROWS

LEDGERKIT = "Ledgerkit.ExpenseDetail"


def test_a_failed_conversion_names_the_argument_and_the_error_has_its_extra_fields():
    detail = automation.Dispatch(LEDGERKIT)
    cases = [
        # (what is done, number, argerror)
        (lambda: setattr(detail, "curAmountSpent", "twelve"), 13, 0),
        (lambda: detail.strSetExpenseType(object()), 13, 0),  # no Automation form at all
        (lambda: setattr(detail, "dtmDatePurchased", "no date"), 13, 0),
    ]
    for act, number, argerror in cases:
        with pytest.raises(automation.ComError) as raised:
            act()
        error = raised.value
        assert (error.number, error.argerror) == (number, argerror)
        assert error.strerror == "Type mismatch"
        assert error.excepinfo == (error.number, error.source, error.description, None, 0,
                                   error.hresult)

    # An error the component raised itself names no argument.
    with pytest.raises(automation.ComError) as raised:
        detail.strDbName = "/nonexistent/folder/expenses.db"
    assert raised.value.argerror is None and raised.value.number == 3001
    assert raised.value.excepinfo[1:3] == (raised.value.source, raised.value.description)


def test_an_assignment_of_a_read_only_property_says_so_in_any_spelling():
    detail = automation.Dispatch(LEDGERKIT)
    for name in ("lngExpenseId", "LNGEXPENSEID"):
        with pytest.raises(automation.ComError) as raised:
            setattr(detail, name, 5)
        assert (raised.value.number, raised.value.source, raised.value.description) == \
            (383, "automation", "Property 'lngExpenseId' is read-only")
    assert detail.lngExpenseId == 0


def test_close_and_with_release_the_object_and_later_calls_raise_91():
    with automation.Dispatch(LEDGERKIT) as detail:
        detail.strDescription = "Taxi"
        assert not detail.closed
    assert detail.closed and "closed" in repr(detail)
    for act in (lambda: detail.strDescription, lambda: detail.MoveNext(),
                lambda: setattr(detail, "strDescription", "x"), lambda: detail.strdescription):
        with pytest.raises(automation.ComError) as raised:
            act()
        assert raised.value.number == 91
    detail.close()  # again: nothing
    assert dir(detail) == []


def test_a_closed_container_refuses_add():
    with automation.Container() as container:
        container.add("Echoframe.ctlAddress", "Address1")
    assert container.closed and container.controls == []
    with pytest.raises(automation.ComError) as raised:
        container.add("Echoframe.ctlAddress", "Address2")
    assert raised.value.number == 5 and "closed" in raised.value.description


def test_a_control_closed_leaves_its_container():
    container = automation.Container()
    address = container.add("Echoframe.ctlAddress", "Address1")
    address.close()
    assert address.closed and container.controls == []
    with pytest.raises(automation.ComError) as raised:
        address.City
    assert raised.value.number == 91


def insert_by_the_class(database):
    detail = automation.Dispatch(LEDGERKIT)
    detail.strDbName = database
    detail.strEmployeeId = "E900"
    assert detail.strSetExpenseType("MEALS") == "OK"
    return lambda: detail.Insert() == "OK" and detail.lngExpenseId == 4


def insert_by_a_click_on_the_panel(database):
    asked = []

    class Handler:
        def OnValidateData(self, Response, Change):
            asked.append(Change)  # the GIL came back for the handler, inside the click

    container = automation.Container()
    panel = container.add("Spendpanel.ctlExpenseDetail", "Panel1", events=Handler())
    panel.strDatabaseName = database
    panel.strEmployeeId = "E900"
    panel.strExpenseType = "MEALS"
    return lambda: (container.click(panel, "cmdNew") and asked == [0] and
                    container.host_errors == [] and panel.lngExpenseId == 4)


@pytest.mark.parametrize("prepare", [insert_by_the_class, insert_by_a_click_on_the_panel])
def test_other_threads_run_while_a_call_waits_for_a_database_lock(make_database, prepare):
    database = make_database(THREE_ROWS)
    insert = prepare(database)
    locked, ticks_while_waiting, waiting = threading.Event(), [], threading.Event()

    def holder():
        # Another program holds the write lock for half a second, counting in Python (which
        # needs the GIL) while the main thread waits for that lock inside the insert.
        other = sqlite3.connect(database, isolation_level=None)
        other.execute("BEGIN IMMEDIATE")
        locked.set()
        waiting.wait(5)
        end = time.monotonic() + 0.5
        while time.monotonic() < end:
            ticks_while_waiting.append(time.monotonic())
            sum(range(1000))
        other.execute("COMMIT")
        other.close()

    thread = threading.Thread(target=holder)
    thread.start()
    assert locked.wait(5)
    waiting.set()
    started = time.monotonic()
    inserted = insert()
    finished = time.monotonic()
    thread.join()
    assert inserted
    during = [tick for tick in ticks_while_waiting if started <= tick <= finished]
    assert len(during) > 100, "the other thread hardly ran while the insert waited"


def test_threads_calling_components_at_once_take_turns(make_database):
    database = make_database(THREE_ROWS)
    failures = []

    def walk():
        try:
            detail = automation.Dispatch(LEDGERKIT)
            detail.strDbName = database
            for _ in range(200):
                if detail.MoveNext() != "OK":
                    detail.MoveFirst()
                assert detail.strEmployeeId in ("E100", "E200", "E300")
        except Exception as error:  # reported below, with the thread's failure
            failures.append(error)

    threads = [threading.Thread(target=walk) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


@pytest.mark.parametrize("text, read", [
    ("1/1/1980", (1980, 1, 1)),
    ("13/1/2000", (2000, 1, 13)),  # a first part above 12 is the day
    ("2024-03-01", (2024, 3, 1)),
    ("March 5, 2024", (2024, 3, 5)),
    ("5-MAR-24", (2024, 3, 5)),
    ("2/30/2001", 13),  # no such day
    ("yesterday", 13),
    ("1/1/10000", 6),  # a date, but beyond the range
])
def test_a_date_text_is_read_in_the_documented_forms_only(text, read):
    detail = automation.Dispatch(LEDGERKIT)
    if isinstance(read, int):
        with pytest.raises(automation.ComError) as raised:
            detail.dtmDatePurchased = text
        assert raised.value.number == read
    else:
        detail.dtmDatePurchased = text
        purchased = detail.dtmDatePurchased
        assert (purchased.year, purchased.month, purchased.day) == read
