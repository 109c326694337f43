"""Objects that explain themselves: each object is of its interface's class, whose members
document their kind, types and modes (help, inspect.signature); the events of a class are
listed with their handler signatures; and events reach a handler on any object that has them
(WithEvents, DispatchWithEvents)."""

import inspect
import pydoc
import subprocess
import sys
import textwrap

import pytest

import automation
from conftest import THREE_ROWS

LEDGERKIT = "Ledgerkit.ExpenseDetail"
PANEL = "Spendpanel.ctlExpenseDetail"


def test_an_object_is_of_its_interface_class_whose_members_carry_their_dispids():
    detail = automation.Dispatch(LEDGERKIT)
    cls = type(detail)
    assert cls.__name__ == "_ExpenseDetail" and isinstance(detail, automation.Dispatch)
    assert type(automation.Dispatch(LEDGERKIT)) is cls  # one class per interface
    for name, dispid, kind, _ in automation.members(LEDGERKIT):
        member = vars(cls)[name]
        assert member.dispid == dispid
        assert isinstance(member, automation.Method if kind == "method" else automation.Member)
    assert vars(cls)["lngExpenseId"].kind == "read-only"
    assert vars(cls)["strDescription"].kind == "property"


def test_help_and_signature_come_from_the_type_description():
    detail = automation.Dispatch(LEDGERKIT)
    signature = inspect.signature(detail.strSetExpenseType)
    assert [(p.name, p.kind, p.annotation) for p in signature.parameters.values()] == \
        [("vData", inspect.Parameter.POSITIONAL_ONLY, str)]
    assert signature.return_annotation is str
    assert str(inspect.signature(detail.Insert)) == "() -> str"

    method_help = pydoc.render_doc(detail.strSetExpenseType, renderer=pydoc.plaintext)
    assert "strSetExpenseType(vData: String) -> String" in method_help
    assert "DISPID 0x60030021" in method_help
    object_help = pydoc.render_doc(detail, renderer=pydoc.plaintext)
    assert "class _ExpenseDetail" in object_help
    assert "lngExpenseId: Long property, read-only" in object_help
    assert "curAmountSpent: Currency property, read and write" in object_help
    assert "MoveNext(self, /) -> str" in object_help

    assert set(dir(detail)) == {name for name, _, _, _ in automation.members(LEDGERKIT)}


def test_the_events_of_a_class_are_listed_with_their_handler_signatures():
    assert automation.events(PANEL) == [
        ("DataChanged", 1, "OnDataChanged()", ()),
        ("ValidateData", 2, "OnValidateData(Response, Change)",
         (("Response", "EXP_RESPONSE_TYPE", "in/out"), ("Change", "EXP_CHANGE_TYPE", "in"))),
    ]
    assert automation.events("Chimewatch.ctlChimewatch") == [
        ("ExtendedTimerPop", 1, "OnExtendedTimerPop()", ())]
    assert automation.events(LEDGERKIT) == []
    assert automation.events("Echoframe.ctlAddress") == []


class PanelHandler:
    """Written from the listing of automation.events(PANEL)."""

    def __init__(self):
        self.calls = []
        self.answer = None

    def OnValidateData(self, Response, Change):
        self.calls.append(("ValidateData", Response, Change))
        return self.answer

    def OnDataChanged(self):
        self.calls.append(("DataChanged",))


def test_with_events_delivers_a_controls_events_and_takes_the_answer(make_database):
    container = automation.Container()
    panel = container.add(PANEL, "Panel1")  # no handler of the container's own
    handler = automation.WithEvents(panel, PanelHandler)
    assert isinstance(handler, PanelHandler)
    panel.strDatabaseName = make_database(THREE_ROWS)
    assert container.click(panel, "cmdNext")
    assert handler.calls[-1] == ("DataChanged",)

    expCancel = automation.constants(PANEL)["expCancel"]
    handler.answer = expCancel
    handler.calls.clear()
    panel.strDescription = "Changed"
    assert container.click(panel, "cmdUpdate")
    assert handler.calls == [("ValidateData", 0, automation.constants(PANEL)["expUpdateValidate"])]

    panel.close()  # the connection goes with the object
    assert container.controls == []


def test_a_handler_that_raises_is_reported_and_the_object_carries_on(make_database):
    class Faulty:
        def OnDataChanged(self):
            raise ZeroDivisionError("on purpose")

    container = automation.Container()
    panel = container.add(PANEL, "Panel1")
    automation.WithEvents(panel, Faulty())
    reported = []
    hook, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        panel.strDatabaseName = make_database(THREE_ROWS)
        container.click(panel, "cmdNext")
    finally:
        sys.unraisablehook = hook
    assert [type(r.exc_value) for r in reported] == [ZeroDivisionError]
    assert panel.strEmployeeId == "E200"  # the move happened


def test_with_events_refuses_an_object_without_events():
    with pytest.raises(automation.ComError) as raised:
        automation.WithEvents(automation.Dispatch(LEDGERKIT), PanelHandler)
    assert raised.value.number == 438 and "has no events" in raised.value.description
    with pytest.raises(automation.ComError):
        automation.DispatchWithEvents(LEDGERKIT, PanelHandler)


def test_dispatch_with_events_makes_the_object_its_own_handler():
    panel = automation.DispatchWithEvents(PANEL, PanelHandler)
    assert type(panel).__name__ == "PanelHandler"
    assert isinstance(panel, type(automation.Dispatch(PANEL)))
    assert panel.calls == []  # __init__ ran; its state lives in the instance
    panel.answer = 1
    assert panel.answer == 1
    assert type(panel).strDescription is type(automation.Dispatch(PANEL)).strDescription


def test_an_object_kept_by_its_own_handler_is_collected(tmp_path):
    # The handler (the object itself) lives in the object's __dict__: a cycle that the
    # garbage collector sees, so the library is free again after a collection.
    script = tmp_path / "cycle.py"
    script.write_text(textwrap.dedent("""
        import ctypes, gc, sys
        import automation
        automation.use_registry(sys.argv[1])
        class Handler:
            def OnDataChanged(self):
                pass
        panel = automation.DispatchWithEvents("Spendpanel.ctlExpenseDetail", Handler)
        del panel
        gc.collect()
        print(ctypes.CDLL(sys.argv[2]).DllCanUnloadNow())
    """))
    registry = automation.registry_path()
    library = [path for prog_id, _, path in automation.registered() if prog_id == PANEL][0]
    result = subprocess.run([sys.executable, str(script), registry, library],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "0"  # S_OK: no object left
