"""The container's own behaviour: handler failures, by-reference answers, logs, removal, naming
controls, the clock, and the lifetime of containers held in cycles."""

import datetime
import gc
import weakref

import pytest

import automation
from conftest import THREE_ROWS

PANEL = "Spendpanel.ctlExpenseDetail"
ADDRESS = "Echoframe.ctlAddress"


@pytest.fixture
def container():
    with automation.Container(now=datetime.datetime(2024, 1, 1, 9, 0)) as container:
        yield container


class Raising:
    def __init__(self, exception):
        self.exception = exception
        self.changed = 0

    def OnValidateData(self, response, change):
        raise self.exception

    def OnDataChanged(self):
        self.changed += 1


@pytest.mark.parametrize("exception, number, source, description", [
    (automation.ComError(5, "Form1", "No edits now"), 5, "Form1", "No edits now"),
    (ZeroDivisionError("division by zero"), 440, "Python",
     "ZeroDivisionError: division by zero (in OnValidateData)"),
])
def test_a_failing_handler_is_logged_and_the_container_carries_on(container, make_database,
                                                                  capsys, exception, number,
                                                                  source, description):
    panel = container.add(PANEL, "Panel1", events=Raising(exception))
    panel.strDatabaseName = make_database(THREE_ROWS)
    container.click(panel, "cmdUpdate")
    assert ("Panel1", number, source, description) in container.host_errors
    if number == 440:
        assert "ZeroDivisionError" in capsys.readouterr().err  # the traceback is printed
    container.host_errors.clear()
    container.click(panel, "cmdLast")
    assert panel.lngExpenseId == 3 and container.host_errors == []


def test_an_answer_that_does_not_convert_is_logged_not_taken(container, make_database):
    class Unconvertible:
        def OnValidateData(self, response, change):
            return "cancel please"

    path = make_database(THREE_ROWS)
    panel = container.add(PANEL, "Panel1", events=Unconvertible())
    panel.strDatabaseName = path
    container.click(panel, "cmdNew")
    assert [number for _, number, _, _ in container.host_errors][0] == 13


def test_handler_methods_match_without_regard_to_case(container, make_database):
    class LowerCase:
        changed = 0

        def ondatachanged(self):
            LowerCase.changed += 1

    panel = container.add(PANEL, "Panel1", events=LowerCase())
    panel.strDatabaseName = make_database(THREE_ROWS)
    container.click(panel, "cmdLast")
    assert LowerCase.changed == 1


def test_an_interrupt_in_a_handler_reaches_the_script(container, make_database):
    panel = container.add(PANEL, "Panel1", events=Raising(KeyboardInterrupt()))
    panel.strDatabaseName = make_database(THREE_ROWS)
    with pytest.raises(KeyboardInterrupt):
        container.click(panel, "cmdNew")
    container.click(panel, "cmdFirst")  # raised once, then gone
    assert panel.lngExpenseId == 1


def test_logs_are_lists_the_test_may_clear(container):
    address = container.add(ADDRESS, "Address1")
    address.City = "Lyon"
    notices = container.notices
    assert notices == [("Address1", "City")]
    notices.clear()
    address.Zip = "69001"
    address.State = "RH"
    assert container.notices == [("Address1", "Zip"), ("Address1", "State")]
    assert container.notices is notices


def test_controls_by_name_and_removal(container):
    container.add(ADDRESS, "Address1")
    address = container.control("address1")  # names are unique without regard to case
    assert address.Name == "Address1" and container.controls == ["Address1"]
    assert container.control("Address1") == address
    container.type_text("Address1", "txtCity", "Nice")  # a control may be given by name
    assert address.City == "Nice"
    with pytest.raises(automation.ComError) as raised:
        container.add(ADDRESS, "ADDRESS1")
    assert raised.value.number == 5

    container.remove(address)
    assert container.controls == []
    with pytest.raises(automation.ComError) as raised:
        address.City
    assert raised.value.number == 91 and "removed" in raised.value.description
    with pytest.raises(automation.ComError) as raised:
        container.click("Address1", "cmdNone")
    assert raised.value.number == 5
    container.add(ADDRESS, "Address1")  # the name is free again


def test_wrong_widgets_and_foreign_controls_are_refused(container):
    address = container.add(ADDRESS, "Address1")
    for call in (lambda: container.click(address, "txtCity"),  # a text box, not a button
                 lambda: container.widget(address, "txtNowhere")):
        with pytest.raises(automation.ComError) as raised:
            call()
        assert raised.value.number == 5
    with automation.Container() as other:
        with pytest.raises(automation.ComError) as raised:
            other.click(address, "cmdNew")
        assert "another container" in raised.value.description
    with pytest.raises(ValueError):
        container.press_access_key(address, "ab")


def test_the_clock(container):
    assert container.now == datetime.datetime(2024, 1, 1, 9, 0)
    container.advance(90.5)
    assert container.now == datetime.datetime(2024, 1, 1, 9, 1, 30)  # whole seconds
    container.now = datetime.datetime(2030, 5, 5, 5, 5, 5)
    assert container.now == datetime.datetime(2030, 5, 5, 5, 5, 5)
    with pytest.raises(automation.ComError):
        container.advance(-1)
    default = automation.Container()
    assert abs(default.now - datetime.datetime.now()) < datetime.timedelta(minutes=1)


def test_design_mode_containers_make_design_mode_controls():
    with automation.Container(user_mode=False) as designer:
        timer = designer.add("Chimewatch.ctlChimewatch", "Timer1")
        assert designer.widget(timer, "tmrCheckIt")["interval"] == 0  # idle in the designer
        designer.set_user_mode(timer, True)
        timer.Enabled = True
        assert designer.widget(timer, "tmrCheckIt")["interval"] == 30000


def test_a_container_held_in_a_cycle_is_collected_and_terminates_its_controls(make_database):
    class Holder:
        def OnDataChanged(self):
            pass

    def make_cycle():
        container = automation.Container()
        holder = Holder()
        holder.panel = container.add(PANEL, "Panel1", events=holder)  # handler -> control
        holder.panel.strDatabaseName = make_database(THREE_ROWS)
        return weakref.ref(holder)

    gc.collect()
    holder = make_cycle()
    assert holder() is not None
    gc.collect()
    assert holder() is None
