"""The address panel on the headless container: properties, notices, typing, store and restore,
fixed size, Tab order."""

import pytest

import automation

PROG_ID = "Echoframe.ctlAddress"
PROPERTIES = ("FirstName", "LastName", "Address", "City", "State", "Zip")
BOXES = {"FirstName": "txtFirstName", "LastName": "txtLastName", "Address": "txtAddress",
         "City": "txtCity", "State": "txtState", "Zip": "txtZip"}
ANN = {"FirstName": "Ann", "LastName": "Lee", "Address": "1 Main St", "City": "Springfield",
       "State": "IL", "Zip": "62701"}


@pytest.fixture
def container():
    with automation.Container() as container:
        yield container


def test_a_new_panel_is_empty_and_each_put_sends_one_notice(container):
    address = container.add(PROG_ID, "Address1")
    assert [getattr(address, name) for name in PROPERTIES] == [""] * 6
    assert container.notices == []
    for name in PROPERTIES:
        setattr(address, name, ANN[name])
        assert container.widget(address, BOXES[name])["text"] == ANN[name]
    address.city = "Springfield"  # names resolve without regard to case; same text, new notice
    assert container.notices == [("Address1", name) for name in PROPERTIES] + \
        [("Address1", "City")]
    assert {name: getattr(address, name) for name in PROPERTIES} == ANN


def test_typing_changes_the_value_without_a_notice(container):
    address = container.add(PROG_ID, "Address1")
    assert container.type_text(address, "txtCity", "Lyon")
    assert address.City == "Lyon"
    assert container.notices == [] and container.events == []


def test_store_and_restore(container):
    address = container.add(PROG_ID, "Address1")
    for name, value in ANN.items():
        setattr(address, name, value)
    address.Address = ""
    stored = container.save(address)
    assert list(stored) == list(PROPERTIES)  # written in this order

    restored = container.add(PROG_ID, "Address2", properties=stored)
    assert {name: getattr(restored, name) for name in PROPERTIES} == dict(ANN, Address="")
    assert container.notices[-1][0] == "Address1"  # restoring sends none


@pytest.mark.parametrize("stored, expected", [
    ({"City": "Lyon"}, {"City": "Lyon", "Zip": ""}),  # a missing entry restores as ""
    ({"Zip": 62701, "State": 1.5}, {"Zip": "62701", "State": "1.5"}),  # numbers as their text
    ("PropertySet version 1\nCity = String \"Nice\"\nEnd\n", {"City": "Nice", "State": ""}),
])
def test_restore_from_partial_and_typed_sets(container, stored, expected):
    address = container.add(PROG_ID, "Address1", properties=stored)
    assert {name: getattr(address, name) for name in expected} == expected


def test_a_value_that_is_no_text_fails_the_restore_and_keeps_the_control(container):
    stored = {"FirstName": "Ann", "LastName": automation.Null, "City": "Lyon"}
    with pytest.raises(automation.ComError) as raised:
        container.add(PROG_ID, "Address1", properties=stored)
    assert raised.value.number == 94  # Invalid use of Null
    address = container.control("Address1")
    assert (address.FirstName, address.LastName, address.City) == ("Ann", "", "")


def test_the_panel_keeps_its_size(container):
    address = container.add(PROG_ID, "Address1")
    assert container.extent(address) == (5445, 2325)
    container.resize(address, 6000, 1000)
    assert container.extent(address) == (5445, 2325)
    assert container.widget(address, "txtAddress")["width"] == 5175  # the widgets never move


def test_tab_runs_against_the_reading_order(container):
    address = container.add(PROG_ID, "Address1")
    assert container.tab_order(address) == ["txtZip", "txtState", "txtCity", "txtAddress",
                                            "txtLastName", "txtFirstName"]
    container.focus(address, "txtLastName")
    assert container.tab(address) == "txtFirstName"
    assert container.focused(address) == "txtFirstName"
    assert container.widget(address, "lblZip")["caption"] == "Zip Code"
