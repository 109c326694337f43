"""The trigger timer on the container's virtual clock."""

import datetime

import pytest

import automation

PROG_ID = "Chimewatch.ctlChimewatch"
START = datetime.datetime(2024, 6, 1, 8, 0, 0)


class Pops:
    def __init__(self, container):
        self.container = container
        self.at = []

    def OnExtendedTimerPop(self):
        self.at.append(self.container.now)


@pytest.fixture
def container():
    with automation.Container(now=START) as container:
        yield container


def timer_state(container, timer):
    widget = container.widget(timer, "tmrCheckIt")
    return widget["interval"], widget["enabled"]


def test_a_countdown_ends_exactly_at_the_trigger(container):
    pops = Pops(container)
    timer = container.add(PROG_ID, "Timer1", events=pops)
    assert timer_state(container, timer) == (30000, True)  # polling from creation
    timer.TimeToTrigger = datetime.datetime(2024, 6, 1, 8, 0, 50)
    assert container.advance(30) == 1  # the poll at 08:00:30 finds it 20 seconds ahead
    assert timer_state(container, timer) == (20000, True)
    assert container.advance(19.999) == 0 and pops.at == []
    container.advance(0.001)
    assert pops.at == [datetime.datetime(2024, 6, 1, 8, 0, 50)]
    assert timer.Enabled is False
    assert container.events == [("Timer1", "ExtendedTimerPop", ())]
    container.advance(24 * 3600)  # stopped until Enabled is assigned again
    assert len(pops.at) == 1


def test_enabled_at_run_time_computes_at_once_and_only_the_time_of_day_counts(container):
    pops = Pops(container)
    timer = container.add(PROG_ID, "Timer1", events=pops)
    timer.TimeToTrigger = datetime.datetime(2031, 1, 1, 8, 0, 7)  # another day, same time
    timer.Enabled = True
    assert timer_state(container, timer) == (7000, True)
    container.advance(7)
    assert pops.at == [datetime.datetime(2024, 6, 1, 8, 0, 7)]
    assert timer.TimeToTrigger == datetime.datetime(2031, 1, 1, 8, 0, 7)


def test_a_handler_that_enables_again_gets_the_event_next_day(container):
    pops = Pops(container)
    timer = container.add(PROG_ID, "Timer1", events=pops)

    def pop_and_rearm():
        pops.at.append(container.now)
        timer.Enabled = True
    pops.OnExtendedTimerPop = pop_and_rearm
    timer.TimeToTrigger = datetime.datetime(1899, 12, 30, 8, 0, 10)
    timer.Enabled = True
    container.advance(2 * 24 * 3600 + 10)
    assert pops.at == [datetime.datetime(2024, 6, 1, 8, 0, 10),
                       datetime.datetime(2024, 6, 2, 8, 0, 10),
                       datetime.datetime(2024, 6, 3, 8, 0, 10)]


def test_a_value_that_is_no_date_is_refused_with_380(container):
    timer = container.add(PROG_ID, "Timer1")
    timer.TimeToTrigger = datetime.time(9, 30)
    with pytest.raises(automation.ComError) as raised:
        timer.TimeToTrigger = "not a date"
    assert (raised.value.number, raised.value.source, raised.value.description) == \
        (380, PROG_ID, "Invalid property value")
    assert raised.value.hresult == 0x800A017C
    assert timer.TimeToTrigger == datetime.datetime(1899, 12, 30, 9, 30)
    timer.TimeToTrigger = "7/4/2024 6:15:00 PM"  # a text that reads as a date is one
    assert timer.TimeToTrigger == datetime.datetime(2024, 7, 4, 18, 15)


def test_store_and_restore_leave_the_restored_timer_idle(container):
    pops = Pops(container)
    timer = container.add(PROG_ID, "Timer1")
    timer.TimeToTrigger = datetime.datetime(2024, 6, 1, 8, 0, 20)
    timer.Enabled = False
    stored = container.save(timer)
    assert stored == {"Enabled": False,
                      "TimeToTrigger": datetime.datetime(2024, 6, 1, 8, 0, 20)}

    stored["Enabled"] = True
    restored = container.add(PROG_ID, "Timer2", events=pops, properties=stored)
    assert restored.Enabled is True and restored.TimeToTrigger == stored["TimeToTrigger"]
    assert timer_state(container, restored) == (0, True)
    container.advance(60)
    assert pops.at == []


def test_any_size_becomes_420_square(container):
    timer = container.add(PROG_ID, "Timer1")
    assert container.extent(timer) == (420, 420)
    container.resize(timer, 1000, 50)
    assert container.extent(timer) == (420, 420)
