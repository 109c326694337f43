"""Early binding: the typed module automation.makepy writes for a type library, and the cache
automation.gencache keeps them in."""

import ast
import datetime
import decimal
import importlib.util
import inspect
import os
import subprocess
import sys

import pytest

import automation
from automation import gencache, makepy
from conftest import THREE_ROWS

LIBRARIES = ["Ledgerkit.ExpenseDetail", "Spendpanel.ctlExpenseDetail",
             "Chimewatch.ctlChimewatch", "Echoframe.ctlAddress"]


@pytest.fixture(autouse=True)
def cache(tmp_path, monkeypatch):
    monkeypatch.setenv("AUTOMATION_GENCACHE", str(tmp_path / "gen_py"))
    return tmp_path / "gen_py"


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("prog_id", LIBRARIES)
def test_every_library_gives_a_module_with_a_class_per_interface(prog_id, tmp_path):
    path = makepy.write_module(prog_id, str(tmp_path / "typed.py"))
    module = load(path, "typed_" + prog_id.replace(".", "_"))
    library = automation.type_library(prog_id)
    assert (module.LIBID, module.VERSION) == (library["libid"], tuple(library["version"]))
    for made in library["classes"]:
        cls = getattr(module, made["name"])
        assert cls.PROG_ID == prog_id and cls.__doc__
    for interface in library["interfaces"]:
        cls = getattr(module, makepy._class_name(interface["name"]))
        assert cls.IID == interface["iid"]
        for member in interface["members"]:
            prefix = "On" if interface["name"].startswith("__") else ""
            assert getattr(cls, prefix + member["name"]).__doc__


def test_the_typed_class_has_real_properties_methods_and_docstrings(make_database):
    ledgerkit = gencache.EnsureModule("Ledgerkit.ExpenseDetail")
    detail = ledgerkit.ExpenseDetail()
    assert isinstance(detail, ledgerkit.ExpenseDetail_Interface)
    detail.strDbName = make_database(THREE_ROWS)
    assert detail.MoveFirst() == "OK" and detail.strEmployeeId == "E100"
    assert detail.curAmountSpent == decimal.Decimal("120.5")
    assert isinstance(detail.dtmDatePurchased, datetime.datetime)
    assert detail.strSetExpenseType("meals") == "OK"

    interface = ledgerkit.ExpenseDetail_Interface
    assert interface.lngExpenseId.fset is None  # read-only: no setter
    assert "Long property, read-only" in interface.lngExpenseId.__doc__
    assert str(inspect.signature(interface.strSetExpenseType)) == "(self, vData: str, /) -> str"
    with pytest.raises(AttributeError):
        detail.lngExpenseId = 5
    with ledgerkit.ExpenseDetail() as released:
        pass
    assert released._obj.closed


def test_enumerations_are_enum_classes_and_enum_results_come_back_as_members():
    spendpanel = gencache.EnsureModule("Spendpanel.ctlExpenseDetail")
    assert spendpanel.EXP_RESPONSE_TYPE.expCancel == 1
    assert [member.name for member in spendpanel.EXP_CHANGE_TYPE] == \
        ["expAddNewValidate", "expUpdateValidate", "expDeleteValidate"]
    assert automation.constants("Spendpanel.ctlExpenseDetail") == {
        member.name: member.value
        for enumeration in (spendpanel.EXP_CHANGE_TYPE, spendpanel.EXP_RESPONSE_TYPE)
        for member in enumeration}


def test_the_event_class_gives_the_handler_signatures_and_receives_the_events(make_database):
    spendpanel = gencache.EnsureModule("Spendpanel.ctlExpenseDetail")
    events = spendpanel.ctlExpenseDetail.EVENTS
    assert list(inspect.signature(events.OnValidateData).parameters) == \
        ["self", "Response", "Change"]
    assert "Response: EXP_RESPONSE_TYPE [in/out]" in events.OnValidateData.__doc__

    class Handler(events):
        def __init__(self):
            self.changes = []

        def OnValidateData(self, Response, Change):
            self.changes.append(spendpanel.EXP_CHANGE_TYPE(Change))
            return spendpanel.EXP_RESPONSE_TYPE.expCancel

    container = automation.Container()
    handler = Handler()
    panel = spendpanel.ctlExpenseDetail(container.add("Spendpanel.ctlExpenseDetail", "Panel1",
                                                      events=handler))
    panel.strDatabaseName = make_database(THREE_ROWS)
    panel.strDescription = "Changed"
    assert container.click("Panel1", "cmdUpdate")
    assert handler.changes == [spendpanel.EXP_CHANGE_TYPE.expUpdateValidate]
    assert [event for _, event, _ in container.events][-1] == "ValidateData"  # cancelled


def test_the_cache_writes_a_module_once_and_again_for_another_version(cache):
    path = gencache.module_path("Ledgerkit.ExpenseDetail")
    assert os.path.dirname(path) == str(cache)
    written = os.stat(path).st_mtime_ns
    assert gencache.module_path("Ledgerkit.ExpenseDetail") == path
    assert os.stat(path).st_mtime_ns == written
    with open(path, "r+", encoding="utf-8") as module:
        text = module.read().replace("GENERATOR_VERSION = ", "GENERATOR_VERSION = '0.0' or ")
        module.seek(0)
        module.write(text)
    gencache.module_path("Ledgerkit.ExpenseDetail")
    assert "'0.0' or" not in open(path, encoding="utf-8").read()
    assert gencache.EnsureModule("Ledgerkit.ExpenseDetail") is \
        gencache.EnsureModule("Ledgerkit.ExpenseDetail")


def run_makepy(*arguments):
    environment = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "automation.makepy", *arguments],
                          capture_output=True, text=True, timeout=60, env=environment)


def test_the_command_writes_the_module_and_mypy_checks_a_script_against_it(tmp_path):
    result = run_makepy("Ledgerkit.ExpenseDetail")
    assert result.returncode == 0, result.stderr
    assert os.path.isfile(result.stdout.strip())

    result = run_makepy("Ledgerkit.ExpenseDetail", "-o", str(tmp_path / "ledgerkit.py"))
    assert result.returncode == 0 and result.stdout.strip() == str(tmp_path / "ledgerkit.py")
    script = tmp_path / "uses_it.py"
    script.write_text("import decimal\n"
                      "import ledgerkit\n"
                      "detail = ledgerkit.ExpenseDetail()\n"
                      "detail.curAmountSpent = decimal.Decimal('1.5')\n"
                      "status: str = detail.MoveNext()\n"
                      "detail.lngExpenseId = 5\n"
                      "detail.strSetExpenseType(3)\n")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", str(script)],
                             capture_output=True, text=True, timeout=300, cwd=tmp_path,
                             env=dict(os.environ, MYPYPATH=str(tmp_path)))
    assert checked.returncode == 1, checked.stdout
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 2, checked.stdout
    assert 'uses_it.py:6: error: Property "lngExpenseId"' in errors[0]
    assert 'uses_it.py:7: error: Argument 1 to "strSetExpenseType"' in errors[1]


def test_a_strict_type_check_accepts_the_cache_and_flags_its_misuse(tmp_path):
    script = tmp_path / "uses_the_cache.py"
    script.write_text("from automation import gencache\n"
                      "detail = gencache.EnsureDispatch('Ledgerkit.ExpenseDetail')\n"
                      "detail.strDescription = 'Train'\n"
                      "spendpanel = gencache.EnsureModule('Spendpanel.ctlExpenseDetail')\n"
                      "cancel: int = spendpanel.EXP_RESPONSE_TYPE.expCancel\n"
                      "path: str = gencache.module_path('Ledgerkit.ExpenseDetail', True)\n"
                      "where: str = gencache.folder()\n")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                              str(script)], capture_output=True, text=True, timeout=300,
                             cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout

    script.write_text("from automation import gencache\n"
                      "gencache.EnsureDispatch(5)\n"
                      "count: int = gencache.EnsureModule('Ledgerkit.ExpenseDetail')\n")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                              str(script)], capture_output=True, text=True, timeout=300,
                             cwd=tmp_path)
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    assert checked.returncode == 1 and len(errors) == 2, checked.stdout
    assert 'uses_the_cache.py:2: error: Argument 1 to "EnsureDispatch"' in errors[0]
    assert 'uses_the_cache.py:3: error: Incompatible types in assignment' in errors[1]


@pytest.mark.parametrize("module", [gencache, makepy])
def test_the_stubs_declare_every_public_function_of_the_module(module):
    stub = os.path.splitext(module.__file__)[0] + ".pyi"
    with open(stub, encoding="utf-8") as text:
        declared = {node.name for node in ast.parse(text.read()).body
                    if isinstance(node, ast.FunctionDef)}
    public = {name for name, value in vars(module).items()
              if not name.startswith("_") and inspect.isfunction(value)
              and value.__module__ == module.__name__}
    assert public - declared == set()


def test_the_command_explains_a_class_that_is_not_registered():
    result = run_makepy("Nothing.Here")
    assert result.returncode == 1
    assert result.stderr.startswith("makepy: Error 429")


def test_a_module_is_saved_whole_and_never_through_a_planted_link(tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("keep me")
    target = tmp_path / "typed.py"
    # Where a writer of old put its partial file, named from the process id.
    os.symlink(victim, "%s.%d.partial" % (target, os.getpid()))
    makepy.write_module("Ledgerkit.ExpenseDetail", str(target))
    assert victim.read_text() == "keep me"
    assert "class ExpenseDetail" in target.read_text()
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []

    with pytest.raises(automation.ComError) as raised:
        automation.save_file(str(tmp_path), "text")
    assert raised.value.number == 75 and "never replaced" in raised.value.description
