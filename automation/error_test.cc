/*
 * Checks the mapping between error numbers, HRESULTs and standard texts, then the path of a
 * ComError over the binary boundary and back, and last the text form of GUIDs. An error is
 * flattened by ToExcepInfo or GuardBoundary into an HRESULT plus an EXCEPINFO, and FromHResult
 * rebuilds it for comparison with what was raised. The strings in a filled record belong to the
 * test, which releases them with ClearExcepInfo before reusing the record or leaving it.
 */
#include "automation/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "automation/guid.h"
#include "automation/testing/markdown_table.h"
#include "automation/testing/raised_error.h"

namespace automation {
namespace {

using testing::ErrorRaisedBy;

TEST(ErrorNumbers, FollowFromTheirHResults) {
  struct Case {
    HRESULT hr;
    int32_t number;
  };
  // The mapping cannot be inverted: DISP_E_UNKNOWNNAME and DISP_E_MEMBERNOTFOUND both give 438,
  // and 13 comes from its own code as well as from DISP_E_TYPEMISMATCH.
  const Case cases[] = {
      {HResultFromErrorNumber(13), 13},
      {HResultFromErrorNumber(31013), 31013},
      {HResultFromErrorNumber(65535), 65535},
      {DISP_E_TYPEMISMATCH, 13},
      {DISP_E_OVERFLOW, 6},
      {DISP_E_UNKNOWNNAME, 438},
      {DISP_E_MEMBERNOTFOUND, 438},
      {DISP_E_BADPARAMCOUNT, 450},
      {DISP_E_PARAMNOTOPTIONAL, 449},
      {E_OUTOFMEMORY, 7},
      {E_INVALIDARG, 5},
      {REGDB_E_CLASSNOTREG, 429},
      {E_NOINTERFACE, 430},
      {E_FAIL, E_FAIL},  // no standard number: the code itself
      {S_OK, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorNumberFromHResult(c.hr), c.number) << std::hex << c.hr;
  // 0x800A0000 + 13 is 0x800A000D. HRESULT is signed, so the cast lets it be compared with the
  // unsigned literal.
  EXPECT_EQ(static_cast<uint32_t>(HResultFromErrorNumber(13)), 0x800A000Du);
}

TEST(ErrorNumbers, CodesShowAsEightHexadecimalDigits) {
  EXPECT_EQ(HResultText(S_OK), "0x00000000");
  EXPECT_EQ(HResultText(E_INVALIDARG), "0x80070057");
  EXPECT_EQ(HResultText(HResultFromErrorNumber(13)), "0x800A000D");
  // A negative code must show its 32-bit pattern; widened with its sign to 64 bits, -1 would have
  // sixteen F digits.
  EXPECT_EQ(HResultText(-1), "0xFFFFFFFF");
  EXPECT_EQ(HexText32(0x2A001), "0x0002A001");
}

TEST(ErrorNumbers, HaveTheirStandardTexts) {
  EXPECT_EQ(StandardErrorText(5), u"Invalid procedure call or argument");
  EXPECT_EQ(StandardErrorText(6), u"Overflow");
  EXPECT_EQ(StandardErrorText(13), u"Type mismatch");
  EXPECT_EQ(StandardErrorText(94), u"Invalid use of Null");
  EXPECT_EQ(StandardErrorText(380), u"Invalid property value");
  EXPECT_EQ(StandardErrorText(438), u"Object doesn't support this property or method");
  // A positive number without a text of its own and a failure code kept as the number fall back to
  // different general texts.
  EXPECT_EQ(StandardErrorText(31013), u"Application-defined or object-defined error");
  EXPECT_EQ(StandardErrorText(E_FAIL), u"Automation error");
}

// The README's table of standard texts is the list in runtime_errors.def, row for row.
TEST(ErrorNumbers, AreTheReadmesTable) {
  std::map<int, std::string> listed;
// Each row of the included list expands to one assignment into the map, so the include has to
// stand inside the function body, after the map and the macro. Rows that repeated a number would
// collapse into the last one.
#define RUNTIME_ERROR(name, number, text) listed[number] = Utf8FromUtf16(text);
#include "automation/runtime_errors.def"
#undef RUNTIME_ERROR
  const std::map<int, std::string> documented = testing::NumberedRows(
      testing::MarkdownTableAfter(SOURCE_ROOT "/automation/README.md", "Standard error texts"), 1);
  // Comparing whole maps catches a row missing on either side as well as a differing text; the
  // loop below then holds StandardErrorText to the same list.
  EXPECT_EQ(documented, listed);
  for (const auto& [number, text] : listed)
    EXPECT_EQ(Utf8FromUtf16(StandardErrorText(number)), text) << number;
}

TEST(ComError, FillsAnEmptyDescriptionWithTheStandardText) {
  const ComError plain(380);
  EXPECT_EQ(plain.description(), u"Invalid property value");
  EXPECT_EQ(plain.source(), u"");
  // With an empty source, what() leaves out the parenthesised part altogether.
  EXPECT_STREQ(plain.what(), "380: Invalid property value");
  const ComError own(31013, u"Spendpanel", u"Property is read-only at design time.");
  EXPECT_STREQ(own.what(), "31013: Property is read-only at design time. (Spendpanel)");
  // 31013 is 0x7925, hence 0x800A0000 + 0x7925 = 0x800A7925.
  EXPECT_EQ(static_cast<uint32_t>(own.hresult()), 0x800A7925u);
  EXPECT_EQ(ComError(E_FAIL).hresult(), E_FAIL);
  // Zero is no failure, so hresult() answers E_FAIL rather than a code the caller would take for
  // success.
  EXPECT_EQ(ComError(0).hresult(), E_FAIL);
}

TEST(ComError, CrossesTheBoundaryUnchanged) {
  const ComError cases[] = {
      ComError(31013, u"Spendpanel",
               u"Expense type must be TRAVEL, MEALS, OFFICE, AUTO, or TOLL/PARK"),
      ComError(380),
      ComError(94, u"Ledgerkit", u""),
      ComError(3021, u"Database engine", u"No current record \u00e9\U0001F600"),
      ComError(E_FAIL, u"x", u"A failure code with no standard number"),
  };
  for (const ComError& raised : cases) {
    SCOPED_TRACE(raised.what());
    EXCEPINFO info;
    // The fill leaves non-null garbage in the string pointers, so an attempt to release the old
    // contents would not pass unnoticed as it could with a zeroed record.
    std::memset(&info, 0xAB, sizeof info);  // never read, only written
    const HRESULT hr = raised.ToExcepInfo(&info);
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, raised.hresult());
    // E_FAIL does not fit the 16-bit wCode, so for that case the number has to come back through
    // scode.
    const ComError received = ComError::FromHResult(hr, &info);
    EXPECT_EQ(received.number(), raised.number());
    EXPECT_EQ(received.source(), raised.source());
    EXPECT_EQ(received.description(), raised.description());
    ClearExcepInfo(&info);
    EXPECT_EQ(info.bstrSource, nullptr);

    // Without a record the number still travels in the HRESULT.
    const HRESULT bare = raised.ToExcepInfo(nullptr);
    EXPECT_EQ(bare, raised.hresult());
    // Only the number is compared here, because source and description have no place in a bare
    // HRESULT.
    EXPECT_EQ(ComError::FromHResult(bare, nullptr).number(), raised.number());
  }
}

TEST(ComError, RebuiltFromPartialInformation) {
  // Nothing but a code: the standard number and text.
  const ComError mismatch = ComError::FromHResult(DISP_E_TYPEMISMATCH, nullptr);
  EXPECT_EQ(mismatch.number(), 13);
  EXPECT_EQ(mismatch.description(), u"Type mismatch");

  // An empty record is no information.
  EXCEPINFO empty{};
  // The zeroed record has neither wCode nor a failing scode, so the HRESULT argument decides:
  // DISP_E_BADPARAMCOUNT gives 450.
  EXPECT_EQ(ComError::FromHResult(DISP_E_BADPARAMCOUNT, &empty).number(), 450);

  // A number in wCode, no description.
  EXCEPINFO numbered{};
  numbered.wCode = 380;
  // Allocated as a BSTR because ClearExcepInfo releases it below.
  numbered.bstrSource = SysAllocString(u"Chimewatch");
  const ComError from_code = ComError::FromHResult(DISP_E_EXCEPTION, &numbered);
  EXPECT_EQ(from_code.number(), 380);
  EXPECT_EQ(from_code.source(), u"Chimewatch");
  EXPECT_EQ(from_code.description(), u"Invalid property value");
  ClearExcepInfo(&numbered);

  // A description with no number at all.
  EXCEPINFO described{};
  described.bstrDescription = SysAllocString(u"Something broke");
  const ComError unnumbered = ComError::FromHResult(DISP_E_EXCEPTION, &described);
  // DISP_E_EXCEPTION only says that a record exists, so with no number in it the general 440
  // serves, while the description given is kept.
  EXPECT_EQ(unnumbered.number(), 440);
  EXPECT_EQ(unnumbered.description(), u"Something broke");
  ClearExcepInfo(&described);
}

TEST(RaiseError, TakesLeftOutPartsFromThePendingErrorElseTheDefaults) {
  // The braces make empty optionals, which means "left out"; an empty string would be a part that
  // was given.
  const ComError defaults = ErrorRaisedBy([] { RaiseError(380, {}, {}, nullptr, u"Chimewatch"); });
  EXPECT_EQ(defaults.number(), 380);
  EXPECT_EQ(defaults.source(), u"Chimewatch");
  EXPECT_EQ(defaults.description(), u"Invalid property value");

  const ComError pending(3021, u"Database engine", u"No current record.");
  const ComError again = ErrorRaisedBy([&] { RaiseError(3021, {}, {}, &pending, u"Spendpanel"); });
  EXPECT_EQ(again.source(), u"Database engine");
  EXPECT_EQ(again.description(), u"No current record.");

  // Each part is filled in separately: the source given here wins, yet the description still comes
  // from the pending error, although that one has a different number.
  const ComError mixed =
      ErrorRaisedBy([&] { RaiseError(31013, u"Spendpanel", {}, &pending, u"ignored"); });
  EXPECT_EQ(mixed.number(), 31013);
  EXPECT_EQ(mixed.source(), u"Spendpanel");
  EXPECT_EQ(mixed.description(), u"No current record.");

  const ComError explicit_parts = ErrorRaisedBy([&] { RaiseError(13, u"a", u"b", &pending); });
  EXPECT_EQ(explicit_parts.source(), u"a");
  EXPECT_EQ(explicit_parts.description(), u"b");

  // Numbers that cannot travel are refused as an invalid call.
  EXPECT_EQ(ErrorRaisedBy([] { RaiseError(0); }).number(), 5);
  // 70000 is 0x11170; added to 0x800A0000 it would give 0x800B1170, spilling into the upper half
  // of the code.
  EXPECT_EQ(ErrorRaisedBy([] { RaiseError(70000); }).number(), 5);
}

TEST(GuardBoundary, TurnsEveryExceptionIntoAnHResult) {
  EXCEPINFO info{};
  EXPECT_EQ(GuardBoundary(&info, [] {}), S_OK);

  EXPECT_EQ(GuardBoundary(&info, [] { throw ComError(13, u"src", u""); }), DISP_E_EXCEPTION);
  EXPECT_EQ(ComError::FromHResult(DISP_E_EXCEPTION, &info).description(), u"Type mismatch");
  // The next fill overwrites the record without releasing it, so these strings would leak if not
  // cleared first.
  ClearExcepInfo(&info);

  // Without a record the number must be in the returned HRESULT itself; running out of memory
  // becomes error 7.
  EXPECT_EQ(GuardBoundary(nullptr, [] { throw std::bad_alloc(); }), HResultFromErrorNumber(7));
  GuardBoundary(&info, [] { throw std::runtime_error("disk on fire"); });
  // Passing DISP_E_EXCEPTION makes the result depend on the record alone: what() of the standard
  // exception has become the description.
  const ComError other = ComError::FromHResult(DISP_E_EXCEPTION, &info);
  EXPECT_EQ(other.number(), 440);
  EXPECT_EQ(other.description(), u"disk on fire");
  ClearExcepInfo(&info);
  // An int does not derive from std::exception, so this reaches the guard's handling of unknown
  // types.
  EXPECT_EQ(GuardBoundary(nullptr, [] { throw 42; }), HResultFromErrorNumber(440));
}

TEST(Guid, TextFormRoundTrips) {
  // The eight bytes of data4 span the last two text groups: B3 1D form the fourth, the other six
  // the fifth.
  const GUID guid = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
  EXPECT_EQ(GuidToString(guid), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  // An empty optional is unequal to any GUID, so a failed parse fails this comparison too.
  EXPECT_EQ(GuidFromString("{6B29FC40-CA47-1067-B31D-00DD010662DA}"), guid);
  EXPECT_EQ(GuidFromString("6b29fc40-ca47-1067-b31d-00dd010662da"), guid);
  // The fourth text drops a dash and adds a digit, keeping the right length of 38, so a length
  // check alone would not refuse it.
  const char* bad[] = {"",
                       "{6B29FC40-CA47-1067-B31D-00DD010662DA",
                       "{6B29FC40-CA47-1067-B31D-00DD010662DX}",
                       "{6B29FC40CA47-1067-B31D-00DD010662DA0}",
                       "(6B29FC40-CA47-1067-B31D-00DD010662DA)",
                       "6B29FC40-CA47-1067-B31D-00DD010662DA0"};
  for (const char* text : bad) EXPECT_FALSE(GuidFromString(text)) << text;
}

}  // namespace
}  // namespace automation
