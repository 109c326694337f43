"""Every reference the module takes is given back: an object is freed when its last Python
wrapper goes, a control when it is removed or its container goes, and a script that ends with
objects, controls and handler cycles still alive exits cleanly."""

import ctypes
import gc
import os
import subprocess
import sys
import textwrap

import pytest

import automation
from conftest import components_dir

S_OK = 0


def objects_alive(library):
    """Whether the library still has objects (its DllCanUnloadNow answers S_FALSE)."""
    gc.collect()
    # The loader has the library open already; this reaches the same copy of it.
    return ctypes.CDLL(str(components_dir() / library)).DllCanUnloadNow() != S_OK


def test_a_dispatch_object_is_freed_with_its_last_python_reference():
    assert not objects_alive("Ledgerkit.dll")
    detail = automation.Dispatch("Ledgerkit.ExpenseDetail")
    insert = detail.Insert  # a bound method keeps its object
    del detail
    assert objects_alive("Ledgerkit.dll")
    del insert
    assert not objects_alive("Ledgerkit.dll")


@pytest.mark.parametrize("ending", ["remove", "close", "drop the container"])
def test_a_control_is_freed_when_removed_or_when_its_container_goes(ending):
    class Handler:
        def OnDataChanged(self):
            pass

    container = automation.Container()
    handler = Handler()
    handler.panel = container.add("Spendpanel.ctlExpenseDetail", "Panel1", events=handler)
    address = container.add("Echoframe.ctlAddress", "Address1")
    assert objects_alive("Spendpanel.ocx") and objects_alive("Echoframe.ocx")
    if ending == "remove":
        container.remove(handler.panel)
        container.remove(address)
    elif ending == "close":
        container.close()
    else:
        del container, handler, address  # the handler and its panel form a cycle
    assert not objects_alive("Spendpanel.ocx") and not objects_alive("Echoframe.ocx")


def test_a_script_that_ends_with_everything_alive_exits_cleanly(tmp_path):
    script = tmp_path / "left_alive.py"
    script.write_text(textwrap.dedent("""
        import datetime
        import automation

        detail = automation.Dispatch("Ledgerkit.ExpenseDetail")
        container = automation.Container(now=datetime.datetime(2024, 1, 1, 7, 59, 50))

        class Handler:
            def OnExtendedTimerPop(self):
                print("pop")

        handler = Handler()
        handler.container = container
        handler.detail = detail
        handler.timer = container.add("Chimewatch.ctlChimewatch", "Timer1", events=handler)
        handler.timer.TimeToTrigger = datetime.time(8, 0)
        handler.timer.Enabled = True
        panel = container.add("Spendpanel.ctlExpenseDetail", "Panel1", events=handler)
        container.advance(5)  # the timer is still counting down when the script ends
    """))
    # The child inherits the registry of this test through AUTOMATION_REGISTRY.
    result = subprocess.run([sys.executable, str(script)], env=dict(os.environ),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
