"""The expense panel on the headless container: binding, commands, ValidateData answered through
a handler's return value, layout, caption and its stored property set."""

import datetime
import decimal

import pytest

import automation
from conftest import THREE_ROWS

PROG_ID = "Spendpanel.ctlExpenseDetail"
NOW = datetime.datetime(2024, 6, 1, 14, 30, 5)


class Handler:
    """Records the panel's events; answers ValidateData with `answer` (None: leave it at 0)."""

    def __init__(self, answer=None, before_answer=None):
        self.answer = answer
        self.before_answer = before_answer
        self.calls = []

    def OnValidateData(self, response, change):
        self.calls.append(("ValidateData", response, change))
        if self.before_answer:
            self.before_answer()
        return self.answer

    def OnDataChanged(self):
        self.calls.append(("DataChanged",))


@pytest.fixture
def constants():
    return automation.constants(PROG_ID)


def test_the_enumerations_of_the_type_library(constants):
    assert constants == {"expAddNewValidate": 0, "expUpdateValidate": 1, "expDeleteValidate": 2,
                         "expOk": 0, "expCancel": 1}


@pytest.fixture
def container():
    with automation.Container(now=NOW) as container:
        yield container


def event_names(container):
    return [event for _, event, _ in container.events]


def rows_seen_by_the_class(path):
    detail = automation.Dispatch("Ledgerkit.ExpenseDetail")
    detail.strDbName = path
    rows = []
    status = detail.MoveFirst()
    while status == "OK":
        rows.append((detail.lngExpenseId, detail.strDescription))
        status = detail.MoveNext()
    return rows


def test_binding_reads_no_row_and_the_moves_walk_the_table(container, make_database):
    panel = container.add(PROG_ID, "Panel1")
    panel.strDatabaseName = make_database(THREE_ROWS)
    assert (panel.lngExpenseId, panel.strDescription, panel.curAmountSpent) == \
        (0, "", decimal.Decimal(0))
    assert container.events == []

    visits = []
    for button in ("cmdFirst", "cmdNext", "cmdLast", "cmdNext", "cmdPrev", "cmdFirst", "cmdPrev"):
        assert container.click(panel, button)
        visits.append(panel.lngExpenseId)
    # Next on the last row stays there, Prev on the first row too; each move tells the container.
    assert visits == [1, 2, 3, 3, 2, 1, 1]
    assert event_names(container) == ["DataChanged"] * 7
    assert panel.strEmployeeId == "E100" and panel.strExpenseType == "TRAVEL"
    assert panel.curAmountSpent == decimal.Decimal("120.50")
    assert panel.dtmDatePurchased == datetime.datetime(2024, 3, 1)
    assert container.host_errors == []


def test_an_unbound_panel_ignores_the_moves(container):
    panel = container.add(PROG_ID, "Panel1")
    for button in ("cmdFirst", "cmdPrev", "cmdNext", "cmdLast"):
        container.click(panel, button)
    assert container.events == [] and container.host_errors == []


def test_new_cancelled_by_the_handler_adds_nothing(container, make_database, constants):
    path = make_database(THREE_ROWS)
    handler = Handler(answer=constants["expCancel"])
    panel = container.add(PROG_ID, "Panel1", events=handler)
    panel.strDatabaseName = path
    panel.strDescription = "Never stored"
    container.click(panel, "cmdNew")
    assert handler.calls == [("ValidateData", 0, 0)]
    assert event_names(container) == ["ValidateData"]
    assert rows_seen_by_the_class(path) == [(1, "Train to Lyon"), (2, "Lunch with client"),
                                            (3, "Paper")]


def test_new_accepted_stores_what_the_handler_set_and_reads_the_row_back(container,
                                                                         make_database):
    path = make_database(THREE_ROWS)
    handler = Handler()
    panel = container.add(PROG_ID, "Panel1", events=handler)
    # A value the container assigns during ValidateData is the value that New writes.
    handler.before_answer = lambda: setattr(panel, "strDescription", "Set while asked")
    panel.strDatabaseName = path
    panel.strEmployeeId = "E900"
    panel.strExpenseType = "auto"
    panel.curAmountSpent = decimal.Decimal("45.6789")
    panel.dtmDatePurchased = datetime.datetime(2024, 5, 31)
    container.click(panel, "cmdNew")

    assert handler.calls == [("ValidateData", 0, 0), ("DataChanged",)]
    assert panel.lngExpenseId == 4
    assert panel.dtmDateSubmitted == NOW  # the container's clock at the click
    assert panel.strExpenseType == "AUTO"
    assert rows_seen_by_the_class(path)[-1] == (4, "Set while asked")


def test_delete_cancelled_keeps_the_row_and_still_reports_a_change(container, make_database,
                                                                   constants):
    path = make_database(THREE_ROWS)
    handler = Handler(answer=constants["expCancel"])
    panel = container.add(PROG_ID, "Panel1", events=handler)
    panel.strDatabaseName = path
    container.click(panel, "cmdLast")
    container.events.clear()
    container.click(panel, "cmdDelete")
    assert event_names(container) == ["ValidateData", "DataChanged"]
    assert panel.lngExpenseId == 3
    assert len(rows_seen_by_the_class(path)) == 3

    handler.answer = None
    container.click(panel, "cmdDelete")  # the last of several rows: the record is cleared
    assert (panel.lngExpenseId, panel.strDescription) == (0, "")
    assert [row for row, _ in rows_seen_by_the_class(path)] == [1, 2]


def test_an_engine_failure_leaves_the_click_for_the_host(container, make_database):
    panel = container.add(PROG_ID, "Panel1")
    panel.strDatabaseName = make_database([])
    container.click(panel, "cmdNext")  # an empty table: MoveLast has no row to go to
    assert event_names(container) == []
    [(name, number, source, description)] = container.host_errors
    assert (name, number, source) == ("Panel1", 3009, "Database engine")
    assert "no rows" in description
    # First and Last do nothing on an empty table.
    container.host_errors.clear()
    container.click(panel, "cmdFirst")
    container.click(panel, "cmdLast")
    assert container.host_errors == [] and container.events == []


def test_the_panel_refuses_a_database_while_designed_and_a_bogus_type(container,
                                                                      make_database):
    panel = container.add(PROG_ID, "Panel1")
    container.set_user_mode(panel, False)
    with pytest.raises(automation.ComError) as raised:
        panel.strDatabaseName = make_database(THREE_ROWS)
    # Raised without a source of its own: the host gives the control's ProgID.
    assert (raised.value.number, raised.value.source, raised.value.description) == \
        (31013, PROG_ID, "Property is read-only at design time.")
    assert panel.strDatabaseName == ""

    panel.strExpenseType = "meals"
    with pytest.raises(automation.ComError) as raised:
        panel.strExpenseType = "bogus"
    assert (raised.value.number, raised.value.source) == (31013, PROG_ID)
    assert raised.value.description == \
        "Expense type must be TRAVEL, MEALS, OFFICE, AUTO, or TOLL/PARK"
    assert "31013" in str(raised.value) and raised.value.description in str(raised.value)
    assert panel.strExpenseType == "MEALS"


def lefts(container, panel, buttons):
    return [container.widget(panel, button)["left"] for button in buttons]


MAINTAIN = ("cmdNew", "cmdUpdate", "cmdDelete")
NAVIGATE = ("cmdFirst", "cmdPrev", "cmdNext", "cmdLast")


def test_the_layout_at_the_design_size(container):
    panel = container.add(PROG_ID, "Panel1")
    assert container.extent(panel) == (3915, 1965)
    maintain = container.widget(panel, "fraMaintain")
    navigate = container.widget(panel, "fraNavigate")
    assert [maintain[k] for k in ("left", "top", "width", "height")] == [130, 260, 3655, 820]
    assert [navigate[k] for k in ("left", "top", "width", "height")] == [130, 1080, 3655, 820]
    assert lefts(container, panel, MAINTAIN) == [130, 1305, 2480]
    assert lefts(container, panel, NAVIGATE) == [130, 1011, 1892, 2773]
    for button in MAINTAIN + NAVIGATE:
        assert container.widget(panel, button)["top"] == 260
        assert container.widget(panel, button)["height"] == 430
    assert container.widget(panel, "cmdNew")["width"] == 1045
    assert container.widget(panel, "cmdFirst")["width"] == 751


def test_the_layout_follows_the_size(container):
    panel = container.add(PROG_ID, "Panel1")
    container.resize(panel, 3945, 1965)  # 131.5 rounds to the even 132
    assert container.widget(panel, "fraMaintain")["left"] == 132
    container.resize(panel, 7830, 3930)
    widths = {container.widget(panel, button)["width"] for button in NAVIGATE}
    assert len(widths) == 1 and widths.pop() > 751  # wider, and all alike
    assert lefts(container, panel, NAVIGATE) == sorted(lefts(container, panel, NAVIGATE))
    assert container.widget(panel, "cmdNew")["height"] > 430
    assert container.widget(panel, "fraBorder")["width"] == 7830


def test_caption_notices_and_stored_property_set(container):
    panel = container.add(PROG_ID, "Panel1")
    assert panel.Caption == "Panel1"
    assert container.widget(panel, "fraBorder")["caption"] == "Panel1"
    assert container.notices == [("Panel1", "Caption")]
    panel.Caption = "Expenses"
    panel.Caption = "Expenses"  # the notice comes also when nothing changes
    assert container.notices[1:] == [("Panel1", "Caption")] * 2
    stored = container.save(panel)
    assert stored == {"Caption": "Expenses"}

    restored = container.add(PROG_ID, "Panel2", properties=stored)
    assert restored.Caption == "Expenses"
    nothing_stored = container.add(PROG_ID, "Panel3", properties={})
    assert nothing_stored.Caption == "Panel3"


def test_access_keys_and_tab_order(container, make_database):
    panel = container.add(PROG_ID, "Panel1")
    panel.strDatabaseName = make_database(THREE_ROWS)
    assert container.press_access_key(panel, "L")  # &Last
    assert panel.lngExpenseId == 3
    assert container.press_access_key(panel, "f")  # &First
    assert panel.lngExpenseId == 1
    assert not container.press_access_key(panel, "z")
    assert container.tab_order(panel) == ["cmdFirst", "cmdPrev", "cmdNext", "cmdLast", "cmdNew",
                                          "cmdUpdate", "cmdDelete"]
