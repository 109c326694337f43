"""The generated-module cache: typed modules of automation.makepy, written on first use.

    from automation import gencache
    detail = gencache.EnsureDispatch("Ledgerkit.ExpenseDetail")   # a typed ExpenseDetail
    spendpanel = gencache.EnsureModule("Spendpanel.ctlExpenseDetail")
    spendpanel.EXP_RESPONSE_TYPE.expCancel

The cache folder is $AUTOMATION_GENCACHE when set, else $XDG_CACHE_HOME/automation/gen_py
(~/.cache/automation/gen_py). A module is named after its library, LIBID and version, and
written again when the client's version changed since it was written.
"""

import importlib.util
import os
import sys

import automation
from automation import makepy


def folder():
    """The cache folder (not made here)."""
    given = os.environ.get("AUTOMATION_GENCACHE")
    if given:
        return os.path.abspath(given)
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "automation", "gen_py")


def _written_by_this_version(path):
    try:
        with open(path, encoding="utf-8") as source:
            return ("GENERATOR_VERSION = %r" % automation.__version__) in source.read()
    except OSError:
        return False


def module_path(prog_id_or_clsid, regenerate=False):
    """The cached module's file for the class's type library, written when missing, stale or
    `regenerate`."""
    library = automation.type_library(prog_id_or_clsid)
    path = os.path.join(folder(), makepy.module_name(library) + ".py")
    if regenerate or not _written_by_this_version(path):
        makepy.write_module(prog_id_or_clsid, path)
    return path


def EnsureModule(prog_id_or_clsid):
    """The typed module of the class's type library, imported (and written first when
    needed). The same module object is returned on later calls."""
    path = module_path(prog_id_or_clsid)
    name = "automation.gen_py." + os.path.splitext(os.path.basename(path))[0]
    if name in sys.modules:
        return sys.modules[name]
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
    except BaseException:
        del sys.modules[name]
        raise
    return module


def EnsureDispatch(prog_id_or_clsid):
    """A new instance of the class as its typed class from the generated module."""
    module = EnsureModule(prog_id_or_clsid)
    library = automation.type_library(prog_id_or_clsid)
    made = getattr(module, library["class"])
    return made(automation.Dispatch(prog_id_or_clsid))
