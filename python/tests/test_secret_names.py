"""The secret rule through the Python client: no part of a password of a database name, in any
of its spellings, stands in what an exception shows (description, str, repr, args, excepinfo).

The spellings are the engine's table (database_engine/testing/secret_names.txt). They are tried
in a child process in a network namespace of its own (unshare --net; loopback only), so that no
name can make a lookup leave the machine."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

TABLE = pathlib.Path(__file__).resolve().parents[2] / "database_engine" / "testing" / \
    "secret_names.txt"

CHILD = r"""
import json, sys
import automation
automation.use_registry(sys.argv[1])
shown = []
for name in json.load(sys.stdin):
    detail = automation.Dispatch("Ledgerkit.ExpenseDetail")
    try:
        detail.strDbName = name
        shown.append(None)
    except automation.ComError as error:
        shown.append([error.description, str(error), repr(error), repr(error.args),
                      repr(error.excepinfo), error.strerror])
json.dump(shown, sys.stdout)
"""


def secret_names():
    """[(name, [password forms])] from the table."""
    names, forms = [], []
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        fields = line.split("\t")
        if fields[0] == "S":
            forms = fields[1:]
        elif fields[0] == "N":
            names.append((fields[1], forms))
    return names


def secret_part_in(text, forms):
    for form in forms:
        for start in range(len(form) - 3):
            if form[start:start + 4] in text:
                return form[start:start + 4]
    return None


def test_no_exception_shows_any_part_of_a_password(registry, tmp_path):
    names = secret_names()
    assert names, "the table of spellings is empty"
    probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("no network namespace of the test's own: " + probe.stderr.strip())
    child = subprocess.run(
        ["unshare", "--net", sys.executable, "-c", CHILD, registry],
        input=json.dumps([name for name, _ in names]), capture_output=True, text=True,
        cwd=tmp_path, env=os.environ, timeout=120)
    assert child.returncode == 0, child.stderr
    assert secret_part_in(child.stderr, [f for _, forms in names for f in forms]) is None
    shown = json.loads(child.stdout)
    assert len(shown) == len(names)
    for (name, forms), texts in zip(names, shown):
        assert texts is not None, name + " opened"
        for text in texts:
            assert secret_part_in(text, forms) is None, (name, text)
        assert "***" in texts[0], (name, texts[0])
