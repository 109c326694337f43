/*
 * Checks that property sets survive their text form exactly, that malformed text is refused with
 * the right line, and that PropertySet and PropertySetBag keep their storage rules.
 * EveryKindOfValue supplies the awkward values that the round-trip, truncation and random-edit
 * tests share, so a value added there is covered by all three. Values are compared with
 * IdenticalValues, because == on floating-point numbers treats NaN as unequal to itself and -0.0
 * as equal to 0.0.
 */
#include "site_core/property_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/testing/lone_surrogates.h"
#include "site_core/property_set_bag.h"

namespace control_host {
namespace {

using automation::ComError;
using automation::Currency;
using ::testing::HasSubstr;

// Fills a raw VARIANT by hand and lets Variant::Take wrap it, which gives a value of type VT_UI1.
Variant Byte(uint8_t value) {
  automation::VARIANT raw;
  automation::VariantInit(&raw);
  raw.vt = automation::VT_UI1;
  raw.bVal = value;
  return Variant::Take(&raw);
}

// A Double (or, with float, a Single) of exactly these bits: NaNs with a payload of their own.
template <class Number, class Bits>
Number FromBits(Bits bits) {
  static_assert(sizeof(Number) == sizeof(Bits));
  Number value;
  // Copies the bits instead of converting the number, so sign, quiet bit and payload arrive as
  // given.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

DATE MakeDate(int year, int month, int day, int hour, int minute, int second) {
  // The result is dereferenced unchecked, so the parts must form a real date.
  return *automation::DateFromParts({year, month, day, hour, minute, second});
}

// Every kind of value a set holds, with the awkward ones of each type.
PropertySet EveryKindOfValue() {
  PropertySet set;
  set.Set(u"Caption", Variant::String(u"Expense Data Control"));
  set.Set(u"EmptyText", Variant::String(u""));
  // Mixes characters that have short escapes with control characters 0x01 and 0x7F, which need
  // numeric ones.
  set.Set(u"Escapes", Variant::String(u"say \"hi\"\\ \n\r\t\x01\x7F end"));
  set.Set(u"Unicode", Variant::String(u"Gr\u00FC\u00DFe \u20AC \U0001F600"));
  // The literal is split because "b" is a hexadecimal digit: written in one piece, \xD800b would
  // be read as a single, too large escape.
  set.Set(u"LoneSurrogates", Variant::String(std::u16string(u"a\xD800"
                                                            u"b\xDC00")));
  // A low surrogate followed by a high one is not a pair, so the two must stay separate units.
  set.Set(u"LowBeforeHigh", Variant::String(std::u16string(u"\xDC00\xD800")));
  set.Set(u"Enabled", Variant::Boolean(true));
  set.Set(u"Disabled", Variant::Boolean(false));
  set.Set(u"TimeToTrigger", Variant::Date(MakeDate(2026, 12, 22, 8, 0, 0)));
  // The fraction is about 10666.67 seconds into the day, so a text in whole seconds could not give
  // this value back.
  set.Set(u"FractionalDate", Variant::Date(46013.123456789));
  // Lies before 1 January 100, day -657434, the earliest date the calendar form covers.
  set.Set(u"BeforeCalendar", Variant::Date(-700000.5));
  set.Set(u"EarlyDate", Variant::Date(MakeDate(100, 1, 1, 0, 0, 0)));
  // In a negative date the fraction still counts forward from midnight: noon of day -657434 is
  // -657434.5, numerically below the first day although later in time.
  set.Set(u"NoonOfTheFirstDay", Variant::Date(MakeDate(100, 1, 1, 12, 0, 0)));
  // A NaN held as a date, with the sign set, the quiet bit clear and payload 0x123.
  set.Set(u"DateNotANumber", Variant::Date(FromBits<double>(uint64_t{0xFFF0000000000123})));
  set.Set(u"IntegerLow", Variant::Integer(-32768));
  set.Set(u"IntegerHigh", Variant::Integer(32767));
  set.Set(u"LongLow", Variant::Long(std::numeric_limits<int32_t>::min()));
  set.Set(u"ByteHigh", Byte(255));
  // Currency counts ten-thousandths in an int64_t, so the two ends of that type are the ends of
  // the range.
  set.Set(u"CurrencyLow", Variant::FromCurrency(Currency{std::numeric_limits<int64_t>::min()}));
  set.Set(u"CurrencyHigh", Variant::FromCurrency(Currency{std::numeric_limits<int64_t>::max()}));
  // One ten-thousandth below zero, -0.0001: the smallest step, where both the sign and the leading
  // zeros must survive.
  set.Set(u"CurrencyCents", Variant::FromCurrency(Currency{-1}));
  set.Set(u"Tenth", Variant::Double(0.1));
  set.Set(u"NegativeZero", Variant::Double(-0.0));
  // The smallest positive double, which is lost if the text is rounded or the reader flushes tiny
  // numbers to zero.
  set.Set(u"Tiny", Variant::Double(std::numeric_limits<double>::denorm_min()));
  set.Set(u"Infinite", Variant::Double(-std::numeric_limits<double>::infinity()));
  set.Set(u"NotANumber", Variant::Double(std::numeric_limits<double>::quiet_NaN()));
  // Negating a NaN flips its sign bit, so this differs from the entry before it in that bit alone.
  set.Set(u"NegativeNotANumber", Variant::Double(-std::numeric_limits<double>::quiet_NaN()));
  // The quiet bit is clear and the payload is 1. If all payload bits were zero, the pattern would
  // be infinity.
  set.Set(u"SignalingNotANumber", Variant::Double(FromBits<double>(uint64_t{0x7FF0000000000001})));
  set.Set(u"NotANumberPayload", Variant::Double(FromBits<double>(uint64_t{0xFFF8DEADBEEF0000})));
  set.Set(u"SingleNotANumber", Variant::Single(FromBits<float>(uint32_t{0x7FC00001})));
  // One third has no exact binary form, so the text needs enough digits to lead back to the same
  // float.
  set.Set(u"SingleThird", Variant::Single(1.0f / 3.0f));
  set.Set(u"SingleMax", Variant::Single(std::numeric_limits<float>::max()));
  const uint8_t bytes[] = {0x00, 0x1B, 0xFF};
  set.Set(u"Bytes", Variant::Bytes(bytes));
  set.Set(u"NoBytes", Variant::Bytes({}));
  set.Set(u"Fault", Variant::Error(automation::DISP_E_PARAMNOTFOUND));
  set.Set(u"Nothing", Variant());
  set.Set(u"Missing", Variant::Null());
  // FormatName must quote this name, and the reader must not take the "=" inside the quotes for
  // the separator.
  set.Set(u"Name with spaces = \"quotes\"", Variant::Long(1));
  return set;
}

TEST(PropertySetTextTest, EveryValueRoundTripsExactly) {
  PropertySet original = EveryKindOfValue();
  std::string text = FormatPropertySet(original);
  PropertySet parsed = ParsePropertySet(text);
  // Must stop the test on a mismatch, since the loop below indexes both sets with the same i.
  ASSERT_EQ(parsed.size(), original.size()) << text;
  for (size_t i = 0; i < original.size(); ++i) {
    const auto& expected = original.entries()[i];
    const auto& actual = parsed.entries()[i];
    EXPECT_EQ(actual.name, expected.name) << "entry " << i;
    EXPECT_TRUE(IdenticalValues(actual.value, expected.value))
        << automation::Utf8FromUtf16(expected.name) << " in\n"
        << text;
  }
  // And the text of the parsed set is the same text.
  EXPECT_EQ(FormatPropertySet(parsed), text);
}

// A stored set keeps every String unit for unit, a lone surrogate included (written as the
// escape \uD83D, since it has no UTF-8 form), and its text is well-formed UTF-8 throughout.
TEST(PropertySetTextTest, LoneSurrogatesAreKeptExactlyInWellFormedText) {
  for (const automation::testing::SurrogateText& c : automation::testing::SurrogateTexts()) {
    SCOPED_TRACE(c.label);
    PropertySet set;
    // The text goes into the name as well as the value, as names and values are written by
    // different paths.
    set.Set(u"Address" + c.text, Variant::String(c.text));
    const std::string text = FormatPropertySet(set);
    // npos means that no ill-formed byte was found anywhere in the text.
    EXPECT_EQ(automation::testing::FirstIllFormedByte(text), std::string_view::npos) << text;
    const PropertySet parsed = ParsePropertySet(text);
    ASSERT_EQ(parsed.size(), 1u) << text;
    EXPECT_EQ(parsed.entries()[0].name, u"Address" + c.text);
    EXPECT_TRUE(IdenticalValues(parsed.entries()[0].value, Variant::String(c.text))) << text;
  }
}

TEST(PropertySetTextTest, TextIsReadable) {
  PropertySet set;
  set.Set(u"Caption", Variant::String(u"Expense \"Data\"\nControl"));
  set.Set(u"Enabled", Variant::Boolean(true));
  set.Set(u"TimeToTrigger", Variant::Date(MakeDate(2026, 12, 22, 8, 0, 0)));
  // 123450 ten-thousandths are 12.3450; the expected text drops the trailing zero.
  set.Set(u"Amount", Variant::FromCurrency(Currency{123450}));
  set.Set(u"Count", Variant::Integer(-3));
  // The blank in the name is what makes FormatName quote it; the other names stand bare.
  set.Set(u"First Name", Variant::Null());
  EXPECT_EQ(FormatPropertySet(set),
            "PropertySet version 1\n"
            "Caption = String \"Expense \\\"Data\\\"\\nControl\"\n"
            "Enabled = Boolean True\n"
            "TimeToTrigger = Date 2026-12-22 08:00:00\n"
            "Amount = Currency 12.345\n"
            "Count = Integer -3\n"
            "\"First Name\" = Null\n"
            "End\n");
}

TEST(PropertySetTextTest, BytesErrorValuesAndNaNsHaveTheirOwnText) {
  PropertySet set;
  const uint8_t bytes[] = {0x0A, 0x1B, 0xFF};
  set.Set(u"Raw", Variant::Bytes(bytes));
  set.Set(u"None", Variant::Bytes({}));
  // This is 0x80020004 as a signed 32-bit number, the value of DISP_E_PARAMNOTFOUND.
  set.Set(u"Fault", Variant::Error(-2147352572));
  set.Set(u"Usual", Variant::Double(std::numeric_limits<double>::quiet_NaN()));
  // The quiet bit is clear and the remaining payload is 1, hence nan(0x1), while the usual quiet
  // NaN above is plain nan.
  set.Set(u"Odd", Variant::Double(FromBits<double>(uint64_t{0x7FF0000000000001})));
  // 0xFFA00000 has the sign bit set, an exponent of all ones and fraction bits 0x200000, which
  // gives -nan(0x200000).
  set.Set(u"OddSingle", Variant::Single(FromBits<float>(uint32_t{0xFFA00000})));
  EXPECT_EQ(FormatPropertySet(set),
            "PropertySet version 1\n"
            "Raw = Bytes 0a1bff\n"
            "None = Bytes\n"
            "Fault = Error -2147352572\n"
            "Usual = Double nan\n"
            "Odd = Double nan(0x1)\n"
            "OddSingle = Single -nan(0x200000)\n"
            "End\n");
}

// The writer gives dates without quotes, but the reader must also accept quoted dates and \x
// escapes with two digits.
TEST(PropertySetTextTest, ReaderTakesTheFormsEarlierFormFilesWrote) {
  PropertySet set = ParsePropertySet(
      "PropertySet version 1\n"
      "When = Date \"2026-12-22 08:00:00\"\n"
      "Text = String \"a\\x01\\x7f\"\n"
      "End\n");
  EXPECT_TRUE(IdenticalValues(*set.Find(u"When"), Variant::Date(MakeDate(2026, 12, 22, 8, 0, 0))));
  EXPECT_TRUE(IdenticalValues(*set.Find(u"Text"), Variant::String(u"a\x01\x7F")));
}

// Covers a byte-order mark, CR LF line ends, comments, blank lines, extra blanks, and type and
// Boolean words in any case. None of these may change the names or values that are read.
TEST(PropertySetTextTest, ReaderIsLenientAboutLayoutOnly) {
  PropertySet set = ParsePropertySet(
      "\xEF\xBB\xBFPropertySet version 1\r\n"
      "# written by hand\r\n"
      "\r\n"
      "   Caption   =   string   \"x\"   \r\n"
      "enabled = BOOLEAN false\r\n"
      "End\r\n"
      "\r\n");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_TRUE(IdenticalValues(*set.Find(u"caption"), Variant::String(u"x")));
  EXPECT_TRUE(IdenticalValues(*set.Find(u"Enabled"), Variant::Boolean(false)));
  // An End line without its line break is still complete.
  EXPECT_TRUE(ParsePropertySet("PropertySet version 1\nEnd").empty());
}

// A text that must be refused, the line its error must name, and a fragment its message must
// contain.
struct BadText {
  const char* text;
  size_t line;
  const char* says;
};

TEST(PropertySetTextTest, MalformedTextNamesTheLine) {
  const BadText cases[] = {
      {"", 1, "empty"},
      {"Caption = String \"x\"\nEnd\n", 1, "not a property set"},
      {"PropertySet version 2\nEnd\n", 1, "version 2"},
      {"PropertySet version one\nEnd\n", 1, "not a number"},
      {"PropertySet version 1\nCaption = String \"x\"\n", 3, "cut short"},
      {"PropertySet version 1\nCaption = String \"unfinished\nEnd\n", 2, "closing quote"},
      {"PropertySet version 1\nCaption = Strin \"x\"\nEnd\n", 2, "unknown type \"Strin\""},
      {"PropertySet version 1\nCaption \"x\"\nEnd\n", 2, "\"=\""},
      {"PropertySet version 1\n= Long 1\nEnd\n", 2, "property name"},
      {"PropertySet version 1\n\"\" = Long 1\nEnd\n", 2, "cannot be empty"},
      {"PropertySet version 1\nCount = Long\nEnd\n", 2, "expected a value"},
      {"PropertySet version 1\nCount = Long 12x\nEnd\n", 2, "whole number"},
      {"PropertySet version 1\nCount = Long 2147483648\nEnd\n", 2, "outside the range of Long"},
      {"PropertySet version 1\nCount = Integer -32769\nEnd\n", 2, "outside the range"},
      {"PropertySet version 1\nCount = Byte -1\nEnd\n", 2, "outside the range of Byte"},
      {"PropertySet version 1\nRatio = Double 1e999\nEnd\n", 2, "outside the range of Double"},
      {"PropertySet version 1\nRatio = Single 1,5\nEnd\n", 2, "expected a number"},
      {"PropertySet version 1\nAmount = Currency 1.23456\nEnd\n", 2, "four decimals"},
      {"PropertySet version 1\nAmount = Currency 922337203685478\nEnd\n", 2, "range of Currency"},
      {"PropertySet version 1\nWhen = Date 2026-02-30 08:00:00\nEnd\n", 2, "not a date"},
      {"PropertySet version 1\nWhen = Date tomorrow\nEnd\n", 2, "YYYY-MM-DD"},
      {"PropertySet version 1\nOn = Boolean Yes\nEnd\n", 2, "True or False"},
      {"PropertySet version 1\nOn = Null 0\nEnd\n", 2, "after the value"},
      {"PropertySet version 1\nA = String \"x\" y\nEnd\n", 2, "after the value"},
      {"PropertySet version 1\nA = String \"\\q\"\nEnd\n", 2, "unknown escape"},
      {"PropertySet version 1\nA = String \"\\u12\"\nEnd\n", 2, "four hexadecimal"},
      {"PropertySet version 1\nA = String \"tab\there\"\nEnd\n", 2, "control character"},
      {"PropertySet version 1\nA = String \"\xC3\x28\"\nEnd\n", 2, "UTF-8"},
      {"PropertySet version 1\nA = String \"\xED\xA0\x80\"\nEnd\n", 2, "UTF-8"},
      {"PropertySet version 1\nA = String \"\xC0\xAF\"\nEnd\n", 2, "UTF-8"},
      {"PropertySet version 1\nA = String \"\\x80\"\nEnd\n", 2, "below 80"},
      {"PropertySet version 1\nWhen = Date \"2026-02-30 08:00:00\"\nEnd\n", 2, "not a date"},
      {"PropertySet version 1\nRaw = Bytes 0a1\nEnd\n", 2, "two hex digits per byte"},
      {"PropertySet version 1\nRaw = Bytes 0g\nEnd\n", 2, "two hex digits per byte"},
      {"PropertySet version 1\nRaw = Bytes0a\nEnd\n", 2, "expected a value"},
      {"PropertySet version 1\nFault = Error 1.5\nEnd\n", 2, "whole number"},
      {"PropertySet version 1\nFault = Error 2147483648\nEnd\n", 2, "outside the range"},
      {"PropertySet version 1\nA = Long 1\na = Long 2\nEnd\n", 3, "already set"},
      {"PropertySet version 1\nEnd\nA = Long 1\n", 3, "follow the End"},
  };
  for (const BadText& bad : cases) {
    try {
      ParsePropertySet(bad.text);
      // Reached when nothing was thrown; it records the failure and the loop goes on to the next
      // case.
      ADD_FAILURE() << "parsed: " << bad.text;
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), kInvalidPropertySetText) << bad.text;
      EXPECT_EQ(error.source(), kPropertySetErrorSource);
      std::string description = automation::Utf8FromUtf16(error.description());
      EXPECT_THAT(description, HasSubstr("line " + std::to_string(bad.line) + ":")) << bad.text;
      EXPECT_THAT(description, HasSubstr(bad.says)) << bad.text;
    }
  }
}

TEST(PropertySetTextTest, EveryTruncationIsAnError) {
  std::string text = FormatPropertySet(EveryKindOfValue());
  // Cut anywhere before the final "End" and the text must be refused, never read as a
  // shorter set.
  size_t complete = text.rfind("End");
  // The longest cut tried ends in "En". One byte more completes the End line, which is valid
  // without its line break, so the loop must stop there.
  for (size_t length = 0; length < complete + 3; ++length) {
    EXPECT_THROW(ParsePropertySet(std::string_view(text).substr(0, length)), ComError)
        << "cut at " << length;
  }
}

TEST(PropertySetTextTest, ValueLengthLimit) {
  // Exactly at the limit must pass; one character more must fail both in the reader and in Set.
  std::u16string at_limit(kMaxPropertyValueLength, u'x');
  PropertySet set;
  set.Set(u"Long", Variant::String(at_limit));
  PropertySet parsed = ParsePropertySet(FormatPropertySet(set));
  EXPECT_TRUE(IdenticalValues(*parsed.Find(u"Long"), Variant::String(at_limit)));

  std::string too_long = "PropertySet version 1\nLong = String \"" +
                         std::string(kMaxPropertyValueLength + 1, 'x') + "\"\nEnd\n";
  try {
    ParsePropertySet(too_long);
    ADD_FAILURE() << "parsed a value over the limit";
  } catch (const ComError& error) {
    EXPECT_THAT(automation::Utf8FromUtf16(error.description()),
                HasSubstr("line 2: the String value is longer than 1048576"));
  }
  EXPECT_THROW(set.Set(u"Long", Variant::String(at_limit + u"x")), ComError);
  // 256 characters, one more than a name may hold.
  std::string long_name = "PropertySet version 1\n" + std::string(256, 'n') + " = Null\nEnd\n";
  EXPECT_THROW(ParsePropertySet(long_name), ComError);
}

TEST(PropertySetTextTest, ArbitraryBytesNeverCrash) {
  // A small stand-in for the fuzzer: random lines after a valid header, mutated valid texts.
  std::mt19937 random(20261222);
  std::string valid = FormatPropertySet(EveryKindOfValue());
  // Drawn from the grammar's own words and signs, plus two UTF-8 lead bytes, so that many edits
  // get past the first checks and reach the value readers.
  const std::string alphabet = "PropertySet version1=\"\\nut{}-:. \n\r\tEndStringLongDate#\xC3\xED";
  for (int round = 0; round < 2000; ++round) {
    // Odd rounds damage a full valid text; even rounds build on a bare header.
    std::string text = round % 2 ? valid : "PropertySet version 1\n";
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
      // Adding one allows an insertion at the very end and keeps the modulus from being zero if
      // the text is empty.
      size_t at = random() % (text.size() + 1);
      char c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                 : alphabet[random() % alphabet.size()];
      if (random() % 3 == 0 && at < text.size()) {
        text.erase(at, 1);
      } else {
        text.insert(at, 1, c);
      }
    }
    try {
      PropertySet set = ParsePropertySet(text);
      // Whatever is read back must survive its own round trip.
      EXPECT_EQ(ParsePropertySet(FormatPropertySet(set)), set);
    } catch (const ComError& error) {
      // A refusal must carry the text error's number; a 380 or 13 leaking out of Set would fail
      // here.
      EXPECT_EQ(error.number(), kInvalidPropertySetText);
    }
  }
}

TEST(PropertySetTest, NamesIgnoreCaseAndKeepTheirFirstPlace) {
  PropertySet set;
  set.Set(u"Caption", Variant::String(u"a"));
  set.Set(u"Count", Variant::Long(1));
  // Same name in another case: this replaces the value of entry 0 and adds nothing.
  set.Set(u"CAPTION", Variant::String(u"b"));
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.entries()[0].name, u"Caption");
  EXPECT_TRUE(IdenticalValues(*set.Find(u"caption"), Variant::String(u"b")));
  EXPECT_TRUE(set.Remove(u"CAPTION"));
  EXPECT_FALSE(set.Remove(u"Caption"));
  EXPECT_EQ(set.Find(u"caption"), nullptr);
  // Removing Caption moved Count from position 1 to 0, so this fails if the index still holds the
  // old position.
  EXPECT_TRUE(IdenticalValues(*set.Find(u"COUNT"), Variant::Long(1)));
}

TEST(PropertySetTest, RefusesWhatItCannotStoreAndChangesNothing) {
  PropertySet set;
  set.Set(u"Kept", Variant::Long(5));
  struct Refusal {
    std::u16string name;
    Variant value;
    int32_t number;
  };
  // Three of the refused writes aim at "Kept", so one that overwrote the value before throwing
  // would show in the final check. Null object pointers are refused too, as it is the type that
  // decides.
  const Refusal refusals[] = {
      {u"", Variant::Long(1), automation::error_number::kInvalidPropertyValue},
      {std::u16string(kMaxPropertyNameLength + 1, u'n'), Variant::Long(1),
       automation::error_number::kInvalidPropertyValue},
      {u"Kept", Variant::Object(nullptr), automation::error_number::kTypeMismatch},
      {u"Kept", Variant::Unknown(nullptr), automation::error_number::kTypeMismatch},
      {u"Kept", Variant::Bytes(std::vector<uint8_t>(kMaxPropertyValueLength + 1)),
       automation::error_number::kInvalidPropertyValue},
  };
  for (const Refusal& refusal : refusals) {
    try {
      set.Set(refusal.name, refusal.value);
      ADD_FAILURE() << "stored type " << refusal.value.type();
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), refusal.number);
    }
  }
  ASSERT_EQ(set.size(), 1u);
  EXPECT_TRUE(IdenticalValues(*set.Find(u"Kept"), Variant::Long(5)));
}

TEST(PropertySetTest, StoresByReferenceValuesByValue) {
  automation::VARIANT target;
  automation::VariantInit(&target);
  target.vt = automation::VT_I4;
  target.lVal = 42;
  PropertySet set;
  set.Set(u"Answer", Variant::ByRef(&target));
  // Changed after Set: a set that had kept the reference would now give 7.
  target.lVal = 7;
  EXPECT_TRUE(IdenticalValues(*set.Find(u"Answer"), Variant::Long(42)));
}

TEST(PropertySetBagTest, ReadGivesStoredValueElseDefaultAndWriteKeepsDefaults) {
  PropertySet set;
  PropertySetBag bag(set);
  Variant zero = Variant::Long(0);
  automation::EXCEPINFO error{};
  // A value equal to its default is stored all the same.
  ASSERT_EQ(bag.Write(u"Count", &zero.raw(), &zero.raw(), &error), automation::S_OK);
  ASSERT_NE(set.Find(u"Count"), nullptr);

  Variant fallback = Variant::String(u"fallback");
  automation::VARIANT value;
  automation::VariantInit(&value);
  ASSERT_EQ(bag.Read(u"Missing", &fallback.raw(), &value, &error), automation::S_OK);
  // The caller owns what Read hands out, and Take passes it to a Variant that frees it, so value
  // can be used for the next Read.
  EXPECT_TRUE(IdenticalValues(Variant::Take(&value), fallback));
  // Asked for in lower case, the stored 0 must win over the default.
  ASSERT_EQ(bag.Read(u"count", &fallback.raw(), &value, &error), automation::S_OK);
  EXPECT_TRUE(IdenticalValues(Variant::Take(&value), Variant::Long(0)));

  // A value no set can hold is refused at the bag, so no stored form ever meets one.
  Variant nothing = Variant::Object(nullptr);
  HRESULT refused = bag.Write(u"Picture", &nothing.raw(), &nothing.raw(), &error);
  // The HRESULT and the EXCEPINFO together give back the ComError that Set threw inside the bag.
  EXPECT_EQ(ComError::FromHResult(refused, &error).number(),
            automation::error_number::kTypeMismatch);
  // Releases the texts of this failure before the same record is used for the next one.
  automation::ClearExcepInfo(&error);
  EXPECT_EQ(set.Find(u"Picture"), nullptr);

  // The const reference selects the constructor for reading; passing set itself would choose the
  // one that allows writes.
  const PropertySet& stored = set;
  PropertySetBag reading(stored);
  HRESULT hr = reading.Write(u"Count", &zero.raw(), &zero.raw(), &error);
  EXPECT_TRUE(automation::Failed(hr));
  EXPECT_THAT(automation::Utf8FromUtf16(ComError::FromHResult(hr, &error).description()),
              HasSubstr("takes no writes"));
  automation::ClearExcepInfo(&error);
}

}  // namespace
}  // namespace control_host
