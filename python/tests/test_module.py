"""The module itself: registry functions, late binding by name, values both ways, errors."""

import datetime
import decimal
import os
import pickle

import pytest

import automation
from conftest import components_dir

D = decimal.Decimal
LEDGERKIT = "Ledgerkit.ExpenseDetail"


def test_use_registry_makes_the_file_and_register_calls_the_library(tmp_path):
    path = automation.use_registry(str(tmp_path / "reg.txt"))
    assert os.path.isfile(path) and os.path.isabs(path)
    assert automation.registry_path() == path and os.environ["AUTOMATION_REGISTRY"] == path
    assert automation.registered() == []
    with pytest.raises(automation.ComError) as raised:
        automation.Dispatch(LEDGERKIT)
    assert raised.value.number == 429 and "no class is registered" in raised.value.description

    library = str(components_dir() / "Chimewatch.ocx")
    assert automation.register(library) == ["Chimewatch.ctlChimewatch"]
    assert automation.register(str(components_dir() / "Ledgerkit.dll")) == [LEDGERKIT]
    assert sorted(prog_id for prog_id, _, _ in automation.registered()) == \
        ["Chimewatch.ctlChimewatch", LEDGERKIT]
    assert automation.unregister(library) == []
    assert [prog_id for prog_id, _, _ in automation.registered()] == [LEDGERKIT]

    with pytest.raises(automation.ComError) as raised:
        automation.register(str(tmp_path / "Missing.ocx"))
    assert raised.value.number == 53 and "Missing.ocx" in raised.value.description


def test_use_registry_in_a_folder_that_does_not_exist_refuses_and_makes_nothing(tmp_path):
    before = automation.registry_path()
    (tmp_path / "a_file").write_text("")
    for folder, words in [(tmp_path / "new" / "folder", "does not exist; make it first"),
                          (tmp_path / "a_file", "is not a folder")]:
        with pytest.raises(automation.ComError) as raised:
            automation.use_registry(str(folder / "reg.txt"))
        assert raised.value.number == 76
        assert '"%s"' % folder in raised.value.description and words in raised.value.description
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a_file", "registry"]
    assert automation.registry_path() == before  # still the registry in use


def test_a_damaged_registry_file_is_reported_when_it_is_chosen(tmp_path):
    damaged = tmp_path / "damaged.txt"
    damaged.write_text("this is no registry\n")
    with pytest.raises(automation.ComError) as raised:
        automation.use_registry(str(damaged))
    assert "damaged.txt" in raised.value.description


def test_members_in_slot_order_and_dir():
    members = automation.members(LEDGERKIT)
    assert len(members) == 21
    assert members[:5] == [("Delete", 0x6003001A, "method", "String"),
                           ("Insert", 0x6003001B, "method", "String"),
                           ("Update", 0x6003001C, "method", "String"),
                           ("strDbName", 0x68030018, "put", "String"),
                           ("strDbName", 0x68030018, "get", "String")]
    assert members[-1] == ("lngExpenseId", 0x68030011, "get", "Long")
    assert ("curAmountSpent", 0x68030014, "get", "Currency") in members
    assert automation.members("Chimewatch.ctlChimewatch") == [
        ("Enabled", 0x68030001, "get", "Boolean"), ("Enabled", 0x68030001, "put", "Boolean"),
        ("TimeToTrigger", 0x68030000, "get", "Date"),
        ("TimeToTrigger", 0x68030000, "put", "Date")]

    detail = automation.Dispatch(LEDGERKIT)
    assert set(dir(detail)) == {name for name, _, _, _ in members}
    clsid = next(c for p, c, _ in automation.registered() if p == LEDGERKIT)
    assert automation.members(clsid) == members
    assert set(dir(automation.Dispatch(clsid))) == set(dir(detail))


def test_names_resolve_without_regard_to_case_and_unknown_names_fail_as_attributes():
    detail = automation.Dispatch(LEDGERKIT)
    detail.STRDESCRIPTION = "Taxi"
    assert detail.strdescription == "Taxi"
    assert detail.STRSETEXPENSETYPE("travel") == "OK"
    assert not hasattr(detail, "strNothing")
    assert getattr(detail, "strNothing", "default") == "default"
    with pytest.raises(automation.MemberNotFoundError) as raised:
        detail.strNothing = 1
    assert isinstance(raised.value, automation.ComError)
    assert isinstance(raised.value, AttributeError)
    assert raised.value.number == 438


def test_errors_carry_number_source_description_and_hresult():
    error = automation.ComError(31013, "Spendpanel", "Refused")
    assert str(error) == "Error 31013 (Spendpanel): Refused"
    assert str(automation.ComError(13, "", "Type mismatch")) == "Error 13: Type mismatch"
    assert error.hresult == 0x800A7925
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.number, copy.source, copy.description, copy.hresult) == \
        (31013, "Spendpanel", "Refused", 0x800A7925)

    detail = automation.Dispatch(LEDGERKIT)
    with pytest.raises(TypeError, match="positional arguments only"):
        detail.strSetExpenseType(vData="MEALS")


@pytest.mark.parametrize("call, words", [
    (lambda detail: detail.strSetExpenseType(),
     "strSetExpenseType() missing 1 required positional argument: 'vData'"),
    (lambda detail: detail.strSetExpenseType("MEALS", 2),
     "strSetExpenseType() takes 1 positional argument but 2 were given"),
    (lambda detail: detail.MoveFirst(1),
     "MoveFirst() takes 0 positional arguments but 1 was given"),
    (lambda detail: detail.strsetexpensetype(),  # another spelling: a bound method of its own
     "strSetExpenseType() missing 1 required positional argument: 'vData'"),
    (lambda detail: type(detail).strSetExpenseType(detail),  # the class's method, unbound
     "strSetExpenseType() missing 1 required positional argument: 'vData'"),
])
def test_a_call_with_the_wrong_number_of_arguments_is_a_type_error_caused_by_450(call, words):
    detail = automation.Dispatch(LEDGERKIT)
    with pytest.raises(TypeError) as raised:
        call(detail)
    assert str(raised.value) == words
    cause = raised.value.__cause__
    assert isinstance(cause, automation.ComError) and cause.number == 450
    assert detail.strSetExpenseType("MEALS") == "OK"  # the object goes on as before


@pytest.mark.parametrize("given, stored", [
    (D("12.5"), D("12.5")),
    (D("1.00005"), D("1.0000")),  # half to even at the fourth decimal
    (D("1.00015"), D("1.0002")),
    (D("-2.00025"), D("-2.0002")),
    (D("0.000051"), D("0.0001")),
    (D("0.0000051"), D("0")),
    (D("1E+3"), D("1000")),
    (D("0E+30"), D("0")),  # zero, however large its exponent
    (D("922337203685477.5807"), D("922337203685477.5807")),
    (D("-922337203685477.5808"), D("-922337203685477.5808")),
    (7, D("7")),
    (2 ** 40, D(2 ** 40)),  # beyond a Long: passed as an exact Double
    (0.1, D("0.1")),
    ("3.25", D("3.25")),  # the component converts a text
])
def test_currency_is_exact(given, stored):
    detail = automation.Dispatch(LEDGERKIT)
    detail.curAmountSpent = given
    assert detail.curAmountSpent == stored
    assert isinstance(detail.curAmountSpent, D)


def test_currency_reads_exactly_whatever_the_scripts_decimal_context():
    detail = automation.Dispatch(LEDGERKIT)
    detail.curAmountSpent = D("-922337203685477.5808")
    with decimal.localcontext() as context:
        context.prec = 3
        context.traps[decimal.Inexact] = True
        context.traps[decimal.Rounded] = True
        amount = detail.curAmountSpent
    assert str(amount) == "-922337203685477.5808"


@pytest.mark.parametrize("given, number", [
    (D("922337203685477.5808"), 6),
    (D("1E+20"), 6),
    (D("NaN"), 6),
    (D("Infinity"), 6),
    (2 ** 60, 6),
    ("lots", 13),
    ([1, 2], 13),
    (automation.Null, 94),
])
def test_values_that_do_not_convert_raise_the_dispatch_error(given, number):
    detail = automation.Dispatch(LEDGERKIT)
    detail.curAmountSpent = D("1.5")
    with pytest.raises(automation.ComError) as raised:
        detail.curAmountSpent = given
    assert raised.value.number == number
    assert detail.curAmountSpent == D("1.5")


@pytest.mark.parametrize("given, stored", [
    (datetime.datetime(2024, 2, 29, 23, 59, 58), datetime.datetime(2024, 2, 29, 23, 59, 58)),
    (datetime.datetime(2024, 1, 1, 12, 0, 0, 600000), datetime.datetime(2024, 1, 1, 12, 0, 1)),
    (datetime.datetime(1899, 12, 29, 6, 0), datetime.datetime(1899, 12, 29, 6, 0)),
    (datetime.datetime(100, 1, 1), datetime.datetime(100, 1, 1)),
    (datetime.date(2024, 3, 5), datetime.datetime(2024, 3, 5)),
    (datetime.time(6, 30), datetime.datetime(1899, 12, 30, 6, 30)),
    ("1/2/2024", datetime.datetime(2024, 1, 2)),
])
def test_dates_are_naive_local_to_the_second(given, stored):
    detail = automation.Dispatch(LEDGERKIT)
    detail.dtmDatePurchased = given
    assert detail.dtmDatePurchased == stored


def test_an_aware_datetime_is_given_as_local_time_and_years_before_100_overflow():
    detail = automation.Dispatch(LEDGERKIT)
    instant = datetime.datetime(2024, 7, 1, 12, 0, tzinfo=datetime.timezone.utc)
    detail.dtmDatePurchased = instant
    assert detail.dtmDatePurchased == instant.astimezone().replace(tzinfo=None)
    with pytest.raises(automation.ComError) as raised:
        detail.dtmDatePurchased = datetime.datetime(99, 12, 31)
    assert raised.value.number == 6


@pytest.mark.parametrize("text", ["", "plain", "naïve café", "emoji \U0001F600", "lone \udc80",
                                  "nul\x00inside", "x" * 100000])
def test_strings_come_back_exactly(text):
    detail = automation.Dispatch(LEDGERKIT)
    detail.strDescription = text
    assert detail.strDescription == text


def test_other_python_values_take_their_automation_type():
    detail = automation.Dispatch(LEDGERKIT)
    for given, text in [(True, "True"), (False, "False"), (42, "42"), (2.5, "2.5"),
                        (automation.Empty, ""), (D("1.25"), "1.25"),
                        (b"A\x00B\x00", "AB")]:  # a byte array reads as UTF-16 units
        detail.strEmployeeId = given  # the component converts each to String
        assert detail.strEmployeeId == text
    assert repr(automation.Null) == "automation.Null" and not automation.Null
    assert repr(automation.Empty) == "automation.Empty" and not automation.Empty


@pytest.mark.parametrize("name", ["curAmountSpent", "strEmployeeId", "dtmDatePurchased"])
@pytest.mark.parametrize("nothing", [None, automation.Null])
def test_none_is_null_and_a_put_of_it_is_refused_not_taken_as_zero(name, nothing):
    detail = automation.Dispatch(LEDGERKIT)
    before = getattr(detail, name)
    with pytest.raises(automation.ComError) as raised:
        setattr(detail, name, nothing)
    assert (raised.value.number, raised.value.description) == (94, "Invalid use of Null")
    assert getattr(detail, name) == before


def _with_dynamic_tag_changed(source, target, tag, new_first_byte):
    """Copies the library `source` to `target` with the first byte of the tag of its dynamic
    entry `tag` changed, as one damaged byte on a disk would."""
    import struct
    data = bytearray(source.read_bytes())
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data,
                                                                   phoff + i * phentsize)
        if p_type != 2:  # PT_DYNAMIC
            continue
        for at in range(p_offset, p_offset + p_filesz, 16):
            if struct.unpack_from("<q", data, at)[0] == tag:
                data[at] = new_first_byte
                target.write_bytes(bytes(data))
                return target
    raise AssertionError("no such dynamic entry")


def test_a_library_with_a_damaged_dynamic_section_is_refused_not_loaded(tmp_path):
    # One byte of the tag of DT_RELA (7) or DT_RELAENT (9): the loader would skip the
    # relocations, or read their entry size from address 0, and the process would crash.
    for tag in (7, 9):
        damaged = _with_dynamic_tag_changed(components_dir() / "Ledgerkit.dll",
                                            tmp_path / f"Damaged{tag}.dll", tag, 0xB8)
        with pytest.raises(automation.ComError) as raised:
            automation.register(str(damaged))
        assert raised.value.number == 48
        assert "an entry of unknown kind 0xb8" in raised.value.description


def test_a_registry_or_folder_another_user_may_change_is_not_used(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("only root can make files that belong to another user")
    import grp
    import pwd
    nobody, nogroup = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
    theirs = tmp_path / "theirs.txt"
    theirs.write_text("automation-registry 1\n")
    os.chown(theirs, nobody, 0)
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chown(shared, 0, nogroup)
    os.chmod(shared, 0o775)
    for path, says in ((theirs, f'"{theirs}" belongs to user {nobody} (nobody)'),
                       (shared / "registry.txt",
                        f'"{shared}" can be written by the group {nogroup} (nogroup)')):
        with pytest.raises(automation.ComError) as raised:
            automation.use_registry(str(path))
        assert raised.value.number == 75 and says in raised.value.description


def test_a_registry_that_is_no_regular_file_is_refused_at_once(tmp_path):
    fifo = tmp_path / "fifo.txt"
    os.mkfifo(fifo)
    large = tmp_path / "large.txt"
    with open(large, "w") as out:
        out.write("automation-registry 1\n")
        out.truncate(16 * 1024 * 1024 + 1)
    for path, says in ((fifo, "it is a FIFO, not a regular file"),
                       (large, "more than the 16 MiB it may have")):
        with pytest.raises(automation.ComError) as raised:
            automation.use_registry(str(path))
        assert raised.value.number == 75 and says in raised.value.description
