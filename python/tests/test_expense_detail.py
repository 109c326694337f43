"""ExpenseDetail by late binding, over real database files."""

import datetime
import decimal

import pytest

import automation
from conftest import THREE_ROWS

PROG_ID = "Ledgerkit.ExpenseDetail"
D = decimal.Decimal
JAN_1_1980 = datetime.datetime(1980, 1, 1)
TYPE_REFUSAL = "Expense type must be TRAVEL, MEALS, OFFICE, AUTO, or TOLL/PARK"


def record(detail):
    return (detail.lngExpenseId, detail.strEmployeeId, detail.strExpenseType,
            detail.curAmountSpent, detail.strDescription, detail.dtmDatePurchased,
            detail.dtmDateSubmitted)


def opened(path):
    detail = automation.Dispatch(PROG_ID)
    detail.strDbName = path
    return detail


def test_a_new_instance_holds_the_cleared_record_and_reports_the_missing_database():
    detail = automation.Dispatch(PROG_ID)
    assert record(detail) == (0, "", "", D(0), "", JAN_1_1980, JAN_1_1980)
    assert detail.strDbName == ""
    statuses = {name: getattr(detail, name)() for name in
                ("MoveFirst", "MovePrev", "MoveNext", "MoveLast", "Insert", "Update", "Delete")}
    # Each operation answers with the same description, never "OK", and changes nothing.
    assert len(set(statuses.values())) == 1
    assert statuses["MoveFirst"] not in ("OK", "EOF", "BOF", "")
    assert record(detail) == (0, "", "", D(0), "", JAN_1_1980, JAN_1_1980)


def test_moves_read_each_row_and_stop_at_the_ends(make_database):
    detail = opened(make_database(THREE_ROWS))
    assert detail.MoveFirst() == "OK"
    assert record(detail) == (1, "E100", "TRAVEL", D("120.50"), "Train to Lyon",
                              datetime.datetime(2024, 3, 1),
                              datetime.datetime(2024, 3, 2, 9, 15))
    assert detail.MoveNext() == "OK" and detail.lngExpenseId == 2
    assert detail.MoveLast() == "OK" and detail.strDescription == "Paper"
    assert detail.MoveNext() == "EOF"
    assert detail.lngExpenseId == 3  # the record keeps the last row
    # From past the end, the previous row is the last one.
    assert detail.MovePrev() == "OK" and detail.lngExpenseId == 3
    assert detail.MoveFirst() == "OK"
    assert detail.MovePrev() == "BOF"
    assert detail.lngExpenseId == 1


def test_an_empty_table_answers_bof_and_eof(make_database):
    detail = opened(make_database([]))
    assert [detail.MoveFirst(), detail.MovePrev(), detail.MoveNext(), detail.MoveLast()] == \
        ["BOF", "BOF", "EOF", "EOF"]
    assert record(detail) == (0, "", "", D(0), "", JAN_1_1980, JAN_1_1980)


def test_insert_update_and_delete_reach_the_file(make_database):
    path = make_database(THREE_ROWS)
    detail = opened(path)
    detail.strEmployeeId = "E400"
    assert detail.strSetExpenseType("toll/park") == "OK"
    detail.curAmountSpent = D("3.1415")
    detail.strDescription = "Bridge toll"
    detail.dtmDatePurchased = datetime.datetime(2024, 4, 1, 8, 30)
    before = datetime.datetime.now().replace(microsecond=0)
    assert detail.Insert() == "OK"
    after = datetime.datetime.now()
    assert detail.lngExpenseId == 4  # the id the database gave the new row
    assert before <= detail.dtmDateSubmitted <= after

    detail.strDescription = "Bridge toll, return"
    assert detail.Update() == "OK"

    # A second instance sees what the first stored.
    reader = opened(path)
    assert reader.MoveLast() == "OK"
    assert record(reader) == record(detail)
    assert reader.strExpenseType == "TOLL/PARK" and reader.curAmountSpent == D("3.1415")

    assert reader.MoveFirst() == "OK" and reader.Delete() == "OK"
    assert reader.lngExpenseId == 2  # the next row became current
    check = opened(path)
    assert check.MoveFirst() == "OK" and check.lngExpenseId == 2


def test_deleting_the_only_row_clears_the_record(make_database):
    path = make_database(THREE_ROWS[:1])
    detail = opened(path)
    assert detail.MoveFirst() == "OK"
    assert detail.Delete() == "OK"
    assert record(detail) == (0, "", "", D(0), "", JAN_1_1980, JAN_1_1980)
    assert opened(path).MoveFirst() == "BOF"


@pytest.mark.parametrize("given, status, stored", [
    ("meals", "OK", "MEALS"),
    ("Auto", "OK", "AUTO"),
    ("bogus", TYPE_REFUSAL, "OFFICE"),
    (" TRAVEL", TYPE_REFUSAL, "OFFICE"),
    ("", TYPE_REFUSAL, "OFFICE"),
])
def test_the_expense_type_rule_answers_with_a_status(given, status, stored):
    detail = automation.Dispatch(PROG_ID)
    assert detail.strSetExpenseType("office") == "OK"
    assert detail.strSetExpenseType(given) == status
    assert detail.strExpenseType == stored


def test_a_missing_database_raises_the_engines_error_and_keeps_the_name(tmp_path):
    detail = automation.Dispatch(PROG_ID)
    missing = str(tmp_path / "nowhere.db")
    with pytest.raises(automation.ComError) as raised:
        detail.strDbName = missing
    error = raised.value
    assert error.number == 3001
    assert error.source == "Database engine"
    assert missing in error.description
    assert error.hresult == 0x800A0000 + 3001
    assert detail.strDbName == missing
    assert not (tmp_path / "nowhere.db").exists()  # opening never creates a file
