/*
 * Checks the conversions, arithmetic, text forms, ownership and by-reference behaviour of Variant,
 * along with the BSTR functions and the UTF-8/UTF-16 converters beneath them. The conversion and
 * operator tests are tables: a row names its inputs and an Outcome, a loop hands the call to Check
 * as a lambda, and Check compares the result through SameVariant or the thrown ComError by its
 * number. The ownership tests instead watch a reference count or compare raw pointers. The tests
 * share no mutable state, so they can run in any order.
 */
#include "automation/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "automation/com.h"
#include "automation/date_time.h"
#include "automation/error.h"
#include "automation/testing/lone_surrogates.h"
#include "automation/testing/test_helpers.h"

namespace automation {
namespace {

// What a conversion or an operator should give: a value of a given type, or an error number.
struct Outcome {
  // Set when a value is expected and empty when an error is. Check decides between the two by this
  // field, not by the error number.
  std::optional<Variant> value;
  // Read only when value is empty, so the 0 that Gives stores here is never compared with
  // anything.
  int32_t error = 0;
};
// Takes its argument by value and moves it in, so a row's temporary string or array is handed over
// instead of being copied again.
Outcome Gives(Variant value) {
  return Outcome{std::move(value), 0};
}
// The number is what ComError::number() must return, such as 6 for overflow or 13 for a type
// mismatch, and not an HRESULT.
Outcome Fails(int32_t number) {
  return Outcome{std::nullopt, number};
}

// Builds a VT_BSTR variant. It serves both as an input to parse and as an expected text, so one
// row can hold it on either side.
Variant Text(std::u16string_view text) {
  return Variant::String(text);
}
// Takes the raw count of ten-thousandths, so expected values stay exact integers: Money(12345) is
// 1.2345 and Money(-1) is -0.0001.
Variant Money(int64_t ten_thousandths) {
  return Variant::FromCurrency(Currency{ten_thousandths});
}

// Same type and same value (doubles bit for bit, so -0 and NaN are told apart).
::testing::AssertionResult SameVariant(const Variant& actual, const Variant& expected) {
  // The type is compared before the payload because the union member to read depends on vt; after
  // this check one switch serves both sides. It also makes an Integer 3 differ from a Long 3,
  // which the widening rows of the operator tests rely on.
  if (actual.type() != expected.type())
    return ::testing::AssertionFailure()
           << "type " << actual.type() << ", expected " << expected.type();
  const VARIANT& a = actual.raw();
  const VARIANT& e = expected.raw();
  bool same = true;
  switch (a.vt) {
    // These two types carry no payload, so equal types are already equal values and the union is
    // not looked at.
    case VT_EMPTY:
    case VT_NULL:
      break;
    case VT_UI1:
      same = a.bVal == e.bVal;
      break;
    case VT_I2:
      same = a.iVal == e.iVal;
      break;
    case VT_I4:
      same = a.lVal == e.lVal;
      break;
    case VT_R4:
      // Bit for bit, so that a NaN matches itself.
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      same = std::memcmp(&a.fltVal, &e.fltVal, sizeof(float)) == 0;
      break;
    // DATE is a double and shares the union's storage with dblVal, so one comparison covers both
    // types.
    case VT_R8:
    case VT_DATE:
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
      same = std::memcmp(&a.dblVal, &e.dblVal, sizeof(double)) == 0;
      break;
    case VT_CY:
      same = a.cyVal == e.cyVal;
      break;
    case VT_BOOL:
      same = a.boolVal == e.boolVal;
      break;
    // The views carry the length, so characters after an embedded zero count too, and a null BSTR
    // equals an allocated empty one.
    case VT_BSTR:
      same = BstrView(a.bstrVal) == BstrView(e.bstrVal);
      break;
    case VT_ERROR:
      same = a.scode == e.scode;
      break;
    // Byte arrays arrive here, as VT_ARRAY | VT_UI1 has no case of its own. They are compared by
    // content, since two arrays with equal bytes normally sit at different addresses.
    default:
      same = actual.ToBytes() == expected.ToBytes();
      break;
  }
  if (same) return ::testing::AssertionSuccess();
  std::string shown;
  // The text is wanted only for the failure message. Some values have none, for example an object
  // reference, and without this catch the ComError would leave SameVariant and hide the mismatch
  // being reported.
  try {
    shown = actual.ToUtf8();
  } catch (const ComError&) {
    shown = "(no text)";
  }
  return ::testing::AssertionFailure() << "value " << shown;
}

// Runs operation once inside the try, so that a returned value and a thrown ComError both reach
// the comparison. Four results are possible: value as expected, value where an error was due,
// error where a value was due, and error as expected. An exception of another type passes through
// to the test framework.
template <class Operation>
void Check(const std::string& label, const Outcome& expected, Operation operation) {
  // Adds the row's label to any failure reported below, which is how a failing row is found in a
  // long table.
  SCOPED_TRACE(label);
  try {
    Variant actual = operation();
    // This has to come before the comparison, because dereferencing the empty optional there would
    // be undefined behaviour.
    if (!expected.value) {
      ADD_FAILURE() << "expected error " << expected.error << ", got a value of type "
                    << actual.type();
      return;
    }
    // The comparison sits inside the try as well, so a ComError thrown while comparing is reported
    // as an unexpected error for this row and does not end the table.
    EXPECT_TRUE(SameVariant(actual, *expected.value));
  } catch (const ComError& error) {
    // A row that expects a value has no number to compare, so the error's text is reported;
    // otherwise only the number has to match, not the wording.
    if (expected.value)
      ADD_FAILURE() << "unexpected error " << error.what();
    else
      EXPECT_EQ(error.number(), expected.error) << error.what();
  }
}

// One conversion: input.ChangeType(target) must give expected. The label identifies the row in
// failures and has no effect on the result.
struct ChangeTypeCase {
  std::string label;
  Variant input;
  // Passed to ChangeType unchanged, so it may also be a combination such as VT_ARRAY | VT_UI1, or
  // a by-reference type that must be refused.
  VARTYPE target;
  Outcome expected;
};

// Rounding comes before the range check: 32767.5 ties to the even 32768 and overflows, while
// -32768.5 ties to -32768 and still fits. Hexadecimal text takes its sign from the width it needs:
// &HFFFF fits 16 bits and is -1, and &h8000 is -32768 even as a Long, but &H10000 needs more than
// 16 bits and is 65536.
TEST(ChangeType, FollowsTheAutomationRules) {
  // This is day 29221, as the "Date to Double" row confirms. Adding 0.75 gives 29221.75, which
  // rounds to 29222 as a Long, so the time of day can push a date to the next number.
  const DATE jan_1_1980 = *DateFromParts({1980, 1, 1, 0, 0, 0});
  // Currency ties are judged in ten-thousandths: 1.00005 is 10000.5 and goes to 10000, 1.00015 is
  // 10001.5 and goes to 10002. For dates before day 0 the whole part is the day and the fraction
  // its time, so -657434.9 is still the first day while -657435 is out of range. Variant::Date
  // itself checks nothing, which is why a Date of 1e10 can be built and fails only when it is
  // turned into text.
  const std::vector<ChangeTypeCase> cases = {
      // Integer and Long: half to even, overflow outside the range after rounding.
      {"2.5 to Integer", Variant::Double(2.5), VT_I2, Gives(Variant::Integer(2))},
      {"3.5 to Integer", Variant::Double(3.5), VT_I2, Gives(Variant::Integer(4))},
      {"-2.5 to Integer", Variant::Double(-2.5), VT_I2, Gives(Variant::Integer(-2))},
      {"0.5 to Integer", Variant::Double(0.5), VT_I2, Gives(Variant::Integer(0))},
      {"2.5000001 to Integer", Variant::Double(2.5000001), VT_I2, Gives(Variant::Integer(3))},
      {"32767.4 to Integer", Variant::Double(32767.4), VT_I2, Gives(Variant::Integer(32767))},
      {"32767.5 to Integer", Variant::Double(32767.5), VT_I2, Fails(6)},
      {"32766.5 to Integer", Variant::Double(32766.5), VT_I2, Gives(Variant::Integer(32766))},
      {"-32768.5 to Integer", Variant::Double(-32768.5), VT_I2, Gives(Variant::Integer(-32768))},
      {"-32768.6 to Integer", Variant::Double(-32768.6), VT_I2, Fails(6)},
      {"Long 40000 to Integer", Variant::Long(40000), VT_I2, Fails(6)},
      {"NaN to Integer", Variant::Double(std::nan("")), VT_I2, Fails(6)},
      {"Single 1.5 to Integer", Variant::Single(1.5f), VT_I2, Gives(Variant::Integer(2))},
      {"2147483646.5 to Long", Variant::Double(2147483646.5), VT_I4,
       Gives(Variant::Long(2147483646))},
      {"2147483647.5 to Long", Variant::Double(2147483647.5), VT_I4, Fails(6)},
      {"-2147483648.5 to Long", Variant::Double(-2147483648.5), VT_I4,
       Gives(Variant::Long(INT32_MIN))},
      {"-2147483649 to Long", Variant::Double(-2147483649.0), VT_I4, Fails(6)},
      {"Currency 2.5 to Integer", Money(25000), VT_I2, Gives(Variant::Integer(2))},
      {"Currency 3.5 to Integer", Money(35000), VT_I2, Gives(Variant::Integer(4))},
      {"Currency -2.5 to Long", Money(-25000), VT_I4, Gives(Variant::Long(-2))},
      {"Currency 2.5001 to Long", Money(25001), VT_I4, Gives(Variant::Long(3))},
      {"Currency 32767.5 to Integer", Money(327675000), VT_I2, Fails(6)},
      {"Date to Long", Variant::Date(jan_1_1980 + 0.75), VT_I4, Gives(Variant::Long(29222))},

      // Currency: exact ten-thousandths, half to even at the fourth decimal.
      {"0.1 to Currency", Variant::Double(0.1), VT_CY, Gives(Money(1000))},
      {"1.00005 to Currency", Variant::Double(1.00005), VT_CY, Gives(Money(10000))},
      {"1.00015 to Currency", Variant::Double(1.00015), VT_CY, Gives(Money(10002))},
      {"-1.00005 to Currency", Variant::Double(-1.00005), VT_CY, Gives(Money(-10000))},
      {"0.00005 to Currency", Variant::Double(0.00005), VT_CY, Gives(Money(0))},
      {"0.000051 to Currency", Variant::Double(0.000051), VT_CY, Gives(Money(1))},
      {"Single 0.1 to Currency", Variant::Single(0.1f), VT_CY, Gives(Money(1000))},
      {"1e15 to Currency", Variant::Double(1e15), VT_CY, Fails(6)},
      {"infinity to Currency", Variant::Double(INFINITY), VT_CY, Fails(6)},
      {"largest Currency text", Text(u"922337203685477.5807"), VT_CY, Gives(Money(INT64_MAX))},
      {"smallest Currency text", Text(u"-922337203685477.5808"), VT_CY, Gives(Money(INT64_MIN))},
      {"Currency text one beyond", Text(u"922337203685477.5808"), VT_CY, Fails(6)},
      {"text 1.23455 to Currency", Text(u"1.23455"), VT_CY, Gives(Money(12346))},
      {"text 1.23445 to Currency", Text(u"1.23445"), VT_CY, Gives(Money(12344))},
      {"text 1.234450001 to Currency", Text(u"1.234450001"), VT_CY, Gives(Money(12345))},
      {"Long to Currency", Variant::Long(-7), VT_CY, Gives(Money(-70000))},
      {"True to Currency", Variant::Boolean(true), VT_CY, Gives(Money(-10000))},

      // Single.
      {"1e39 to Single", Variant::Double(1e39), VT_R4, Fails(6)},
      {"-1e39 to Single", Variant::Double(-1e39), VT_R4, Fails(6)},
      {"3e38 to Single", Variant::Double(3e38), VT_R4, Gives(Variant::Single(3e38f))},
      {"Currency to Double", Money(12345), VT_R8, Gives(Variant::Double(1.2345))},

      // Null.
      {"Null to Integer", Variant::Null(), VT_I2, Fails(94)},
      {"Null to Long", Variant::Null(), VT_I4, Fails(94)},
      {"Null to Double", Variant::Null(), VT_R8, Fails(94)},
      {"Null to Currency", Variant::Null(), VT_CY, Fails(94)},
      {"Null to Date", Variant::Null(), VT_DATE, Fails(94)},
      {"Null to String", Variant::Null(), VT_BSTR, Fails(94)},
      {"Null to Boolean", Variant::Null(), VT_BOOL, Fails(94)},
      {"Null stays Null", Variant::Null(), VT_NULL, Gives(Variant::Null())},
      {"Long to Null", Variant::Long(1), VT_NULL, Fails(13)},

      // Empty.
      {"Empty to Integer", Variant(), VT_I2, Gives(Variant::Integer(0))},
      {"Empty to String", Variant(), VT_BSTR, Gives(Text(u""))},
      {"Empty to Boolean", Variant(), VT_BOOL, Gives(Variant::Boolean(false))},
      {"Empty to Date", Variant(), VT_DATE, Gives(Variant::Date(0))},
      {"Empty to Currency", Variant(), VT_CY, Gives(Money(0))},

      // Text to number.
      {"blanks around", Text(u"  12  "), VT_R8, Gives(Variant::Double(12))},
      {"tab before", Text(u"\t7"), VT_I4, Gives(Variant::Long(7))},
      {"thousands", Text(u"1,234.5"), VT_R8, Gives(Variant::Double(1234.5))},
      {"thousands twice", Text(u"1,234,567"), VT_I4, Gives(Variant::Long(1234567))},
      {"currency sign", Text(u"$12"), VT_R8, Gives(Variant::Double(12))},
      {"sign and currency sign", Text(u"-$5.25"), VT_R8, Gives(Variant::Double(-5.25))},
      {"currency sign and sign", Text(u"$-5.25"), VT_R8, Gives(Variant::Double(-5.25))},
      {"exponent", Text(u"1e3"), VT_R8, Gives(Variant::Double(1000))},
      {"signed exponent", Text(u"2.5E-2"), VT_R8, Gives(Variant::Double(0.025))},
      {"D exponent", Text(u"1D2"), VT_R8, Gives(Variant::Double(100))},
      {"parenthesised", Text(u"(12)"), VT_R8, Gives(Variant::Double(-12))},
      {"trailing minus", Text(u"12-"), VT_R8, Gives(Variant::Double(-12))},
      {"leading point", Text(u".5"), VT_R8, Gives(Variant::Double(0.5))},
      {"trailing point", Text(u"5."), VT_R8, Gives(Variant::Double(5))},
      {"hex FF", Text(u"&HFF"), VT_I2, Gives(Variant::Integer(255))},
      {"hex FFFF is -1", Text(u"&HFFFF"), VT_I2, Gives(Variant::Integer(-1))},
      {"hex 8000", Text(u"&h8000"), VT_I4, Gives(Variant::Long(-32768))},
      {"hex 10000 is 32-bit", Text(u"&H10000"), VT_I4, Gives(Variant::Long(65536))},
      {"hex FFFFFFFF is -1", Text(u"&HFFFFFFFF"), VT_I4, Gives(Variant::Long(-1))},
      {"hex beyond 32 bits", Text(u"&H100000000"), VT_I4, Fails(6)},
      {"octal", Text(u"&O17"), VT_I2, Gives(Variant::Integer(15))},
      {"octal digit 8", Text(u"&O18"), VT_I2, Fails(13)},
      {"hex without digits", Text(u"&H"), VT_I2, Fails(13)},
      {"hex with junk", Text(u"&HFG"), VT_I2, Fails(13)},
      {"letters after", Text(u"12abc"), VT_R8, Fails(13)},
      {"empty text", Text(u""), VT_R8, Fails(13)},
      {"blank text", Text(u"   "), VT_I2, Fails(13)},
      {"double comma", Text(u"1,,2"), VT_R8, Fails(13)},
      {"leading comma", Text(u",5"), VT_R8, Fails(13)},
      {"two points", Text(u"1.2.3"), VT_R8, Fails(13)},
      {"two signs", Text(u"--1"), VT_R8, Fails(13)},
      {"exponent without digits", Text(u"1e"), VT_R8, Fails(13)},
      {"unclosed parenthesis", Text(u"(12"), VT_R8, Fails(13)},
      {"sign alone", Text(u"-"), VT_R8, Fails(13)},
      {"beyond Double", Text(u"1e400"), VT_R8, Fails(6)},
      {"below Double", Text(u"1e-400"), VT_R8, Gives(Variant::Double(0))},
      {"text 2.5 to Integer", Text(u"2.5"), VT_I2, Gives(Variant::Integer(2))},
      {"text beyond Integer", Text(u"32768"), VT_I2, Fails(6)},

      // Boolean.
      {"True to Integer", Variant::Boolean(true), VT_I2, Gives(Variant::Integer(-1))},
      {"True to text", Variant::Boolean(true), VT_BSTR, Gives(Text(u"True"))},
      {"False to text", Variant::Boolean(false), VT_BSTR, Gives(Text(u"False"))},
      {"text true", Text(u"true"), VT_BOOL, Gives(Variant::Boolean(true))},
      {"text FALSE with blanks", Text(u" FALSE "), VT_BOOL, Gives(Variant::Boolean(false))},
      {"text 0", Text(u"0"), VT_BOOL, Gives(Variant::Boolean(false))},
      {"text -2", Text(u"-2"), VT_BOOL, Gives(Variant::Boolean(true))},
      {"text yes", Text(u"yes"), VT_BOOL, Fails(13)},
      {"0.5 to Boolean", Variant::Double(0.5), VT_BOOL, Gives(Variant::Boolean(true))},
      {"Currency 0 to Boolean", Money(0), VT_BOOL, Gives(Variant::Boolean(false))},

      // Error values and objects give no number.
      {"Error to Integer", Variant::Error(E_FAIL), VT_I2, Fails(13)},
      {"Error to Boolean", Variant::Error(E_FAIL), VT_BOOL, Fails(13)},
      {"Error to text", Variant::Error(HResultFromErrorNumber(5)), VT_BSTR,
       Gives(Text(u"Error 5"))},
      {"object to Long", Variant::Object(nullptr), VT_I4, Fails(13)},
      {"object to text", Variant::Object(nullptr), VT_BSTR, Fails(13)},
      {"Long to Error", Variant::Long(1), VT_ERROR, Fails(13)},

      // Dates.
      {"text 1/1/1980", Text(u"1/1/1980"), VT_DATE, Gives(Variant::Date(jan_1_1980))},
      {"numeric text is no date", Text(u"12"), VT_DATE, Fails(13)},
      {"Double to Date", Variant::Double(29221.5), VT_DATE, Gives(Variant::Date(29221.5))},
      {"last day", Variant::Double(2958465.5), VT_DATE, Gives(Variant::Date(2958465.5))},
      {"day after the last", Variant::Double(2958466), VT_DATE, Fails(6)},
      {"first day", Variant::Double(-657434), VT_DATE, Gives(Variant::Date(-657434))},
      {"first day, evening", Variant::Double(-657434.9), VT_DATE, Gives(Variant::Date(-657434.9))},
      {"day before the first", Variant::Double(-657435), VT_DATE, Fails(6)},
      {"Date to Double", Variant::Date(jan_1_1980), VT_R8, Gives(Variant::Double(29221))},
      {"Date to text", Variant::Date(jan_1_1980), VT_BSTR, Gives(Text(u"1/1/1980"))},
      {"Date out of range to text", Variant::Date(1e10), VT_BSTR, Fails(6)},

      // Numbers to text (Double and Single: NumberText below).
      {"Currency 12.5", Money(125000), VT_BSTR, Gives(Text(u"12.5"))},
      {"Currency -0.0001", Money(-1), VT_BSTR, Gives(Text(u"-0.0001"))},
      {"Currency 0", Money(0), VT_BSTR, Gives(Text(u"0"))},
      {"smallest Currency", Money(INT64_MIN), VT_BSTR, Gives(Text(u"-922337203685477.5808"))},
      {"Integer", Variant::Integer(-32768), VT_BSTR, Gives(Text(u"-32768"))},
      {"Long", Variant::Long(2147483647), VT_BSTR, Gives(Text(u"2147483647"))},

      // Byte arrays and text: the bytes are the UTF-16 units.
      {"text to bytes", Text(u"AB"), VT_ARRAY | VT_UI1,
       Gives(Variant::Bytes(std::vector<uint8_t>{'A', 0, 'B', 0}))},
      {"bytes to text", Variant::Bytes(std::vector<uint8_t>{'h', 0, 'i', 0}), VT_BSTR,
       Gives(Text(u"hi"))},
      {"Long to bytes", Variant::Long(1), VT_ARRAY | VT_UI1, Fails(13)},
      {"bytes to Long", Variant::Bytes(std::vector<uint8_t>{1}), VT_I4, Fails(13)},
      {"not a base type", Variant::Long(1), VT_BYREF | VT_I4, Fails(458)},
  };
  // The lambda delays ChangeType until Check is inside its try. Capturing by reference is sound
  // because Check calls it before returning, while c is still alive.
  for (const ChangeTypeCase& c : cases)
    Check(c.label, c.expected, [&] { return c.input.ChangeType(c.target); });
}

// The accessors are a second way into the same rules, so a single text is put through several of
// them. A change to ChangeType that misses an accessor, or the reverse, shows up here.
TEST(ChangeType, TypedAccessorsAgreeWithChangeType) {
  // Combines a currency sign, a thousands separator and a fraction of exactly one half. The
  // integer accessors must therefore parse and then round 1234.5 down to the even 1234.
  const Variant text = Text(u"$1,234.5");
  EXPECT_EQ(text.ToInteger(), 1234);  // half to even
  EXPECT_EQ(text.ToLong(), 1234);
  EXPECT_EQ(text.ToDouble(), 1234.5);
  EXPECT_EQ(text.ToSingle(), 1234.5f);
  // 1234.5 times 10000 is 12345000, the count Currency stores.
  EXPECT_EQ(text.ToCurrency(), Currency{12345000});
  EXPECT_TRUE(text.ToBoolean());
  EXPECT_EQ(Variant::Long(12).ToUtf8(), "12");
  EXPECT_EQ(Variant::Utf8String("caf\xC3\xA9").ToString(), u"caf\u00e9");
}

// A Double or Single becomes text (change-type to String, concatenation) with 15 or 7
// significant digits, rounded, plain from 1E-11 up to 10^digits and with an exponent beyond.
TEST(NumberText, FloatingNumbersShowFifteenOrSevenSignificantDigits) {
  // One number and the exact text it must show. The Variant's own type, Double or Single, selects
  // the 15-digit or 7-digit rule.
  struct Case {
    Variant number;
    std::u16string text;
  };
  // The notation is chosen after rounding: 999999999999999.9 first becomes 1E+15 and so takes the
  // exponent, though the number itself lies below that limit. A Single follows the same path with
  // 7 digits: 16777216 rounds to 1.677722 and prints as 1.677722E+07. The exponent has at least
  // two digits, and negative zero loses its sign.
  const Case cases[] = {
      // Rounding at the 15th digit (7th for a Single), and nothing shown beyond it.
      {Variant::Double(3.141592653589793), u"3.14159265358979"},
      {Variant::Double(-3.141592653589793), u"-3.14159265358979"},
      {Variant::Double(12.345678901234567), u"12.3456789012346"},
      {Variant::Double(-12.345678901234567), u"-12.3456789012346"},
      {Variant::Double(123456789012345.6), u"123456789012346"},
      {Variant::Double(0.1 + 0.2), u"0.3"},
      {Variant::Double(1.0 / 3), u"0.333333333333333"},
      {Variant::Double(2.0 / 3), u"0.666666666666667"},
      // An exact tie at the 16th digit goes to the even neighbour.
      {Variant::Double(123456789012344.5), u"123456789012344"},
      {Variant::Double(123456789012345.5), u"123456789012346"},
      {Variant::Double(0.1), u"0.1"},
      {Variant::Double(-0.25), u"-0.25"},
      {Variant::Double(0), u"0"},
      {Variant::Double(-0.0), u"0"},
      // The small end of plain notation: 1E-11.
      {Variant::Double(0.000056789), u"0.000056789"},
      {Variant::Double(0.00001), u"0.00001"},
      {Variant::Double(-2.5e-7), u"-0.00000025"},
      {Variant::Double(1e-11), u"0.00000000001"},
      {Variant::Double(-1e-11), u"-0.00000000001"},
      {Variant::Double(1.23456789012345e-11), u"0.0000000000123456789012345"},
      {Variant::Double(9.99999999999999e-12), u"9.99999999999999E-12"},
      {Variant::Double(9.9999999999999999e-12), u"0.00000000001"},  // rounds up to 1E-11
      {Variant::Double(5.6789e-12), u"5.6789E-12"},
      {Variant::Double(-5.6789e-12), u"-5.6789E-12"},
      {Variant::Double(5e-324), u"4.94065645841247E-324"},
      // The large end: 1E+15 and above take the exponent.
      {Variant::Double(999999999999999), u"999999999999999"},
      {Variant::Double(-999999999999999), u"-999999999999999"},
      {Variant::Double(999999999999999.9), u"1E+15"},  // rounds up to 1E+15
      {Variant::Double(1e15), u"1E+15"},
      {Variant::Double(-1e15), u"-1E+15"},
      {Variant::Double(1.234e16), u"1.234E+16"},
      {Variant::Double(-1.234e16), u"-1.234E+16"},
      {Variant::Double(1234567890123456789.0), u"1.23456789012346E+18"},
      {Variant::Double(1e20), u"1E+20"},
      {Variant::Double(1.7976931348623157e308), u"1.79769313486232E+308"},
      // Single: 7 digits, plain up to (not including) 1E+7.
      {Variant::Single(3.14159265f), u"3.141593"},
      {Variant::Single(-3.14159265f), u"-3.141593"},
      {Variant::Single(0.1f), u"0.1"},
      {Variant::Single(-0.25f), u"-0.25"},
      {Variant::Single(1.0f / 3), u"0.3333333"},
      {Variant::Single(9999999.0f), u"9999999"},
      {Variant::Single(-9999999.0f), u"-9999999"},
      {Variant::Single(1e7f), u"1E+07"},
      {Variant::Single(16777216.0f), u"1.677722E+07"},
      {Variant::Single(-16777216.0f), u"-1.677722E+07"},
      {Variant::Single(3.4028235e38f), u"3.402823E+38"},
      {Variant::Single(0.000056789f), u"0.000056789"},
      {Variant::Single(1e-11f), u"0.00000000001"},
      {Variant::Single(5.6789e-12f), u"5.6789E-12"},
      {Variant::Single(-5.6789e-12f), u"-5.6789E-12"},
      {Variant::Single(1e-45f), u"1.401298E-45"},
  };
  for (const Case& c : cases) {
    // The trace needs narrow text, so the expected UTF-16 is converted to UTF-8 to label the row.
    SCOPED_TRACE(Utf8FromUtf16(c.text));
    // The number goes through both conversion to String and concatenation, so the two cannot drift
    // apart in how they print it. The "=" in front makes the second result differ from the plain
    // text.
    EXPECT_TRUE(SameVariant(c.number.ChangeType(VT_BSTR), Text(c.text)));
    EXPECT_TRUE(SameVariant(Concat(Text(u"="), c.number), Text(u"=" + c.text)));
  }
}

// The text of a Double reads back to a Double of the same text, so a number keeps its text
// through a text column. Only at the very top of the range does the rounded text lie beyond
// the largest Double, and reading it back overflows.
TEST(NumberText, DoubleTextReadsBackToTheSameText) {
  // The values cover both notations and both ends of the range. 1e15 + 0.5 is held exactly by a
  // Double but prints as 1E+15, so its text drops the half, and 5e-324 is the smallest positive
  // Double.
  for (double value : {0.1, 1.0 / 3, 2.0 / 3 * 1e-10, 123456.789, 1e15 + 0.5, 5e-324,
                       -9.87654321e-5, 299792458.0, 1.7976931348623e308}) {
    const std::u16string text = FormatDouble(value);
    // Texts are compared, not numbers, because the digits dropped by the first formatting are
    // gone: 1.0 / 3 reads back from 0.333333333333333 as a slightly different Double that prints
    // the same.
    EXPECT_EQ(FormatDouble(ParseNumber(text)), text) << value;
  }
  // Fifteen digits round 1.7976931348623157E+308 up to 1.79769313486232E+308, which is more than a
  // Double can hold, so parsing must report overflow and not return infinity.
  try {
    ParseNumber(FormatDouble(1.7976931348623157e308));
    ADD_FAILURE() << "the largest Double's text read back although it lies beyond the range";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 6);
  }
}

// Guards against parsers that scale step by step or keep the exponent in a fixed-width integer
// without a limit.
TEST(NumberText, HugeInputsAreReadWithoutFailingOrHanging) {
  // A long run of digits and an absurd exponent are numbers too; the answer is exact.
  std::u16string digits = u"0." + std::u16string(100000, u'0') + u"1e100001";
  // The digit 1 stands at decimal place 100001 and the exponent moves it back by the same 100001
  // places, giving exactly 1. Neither part fits a Double alone, so they have to be combined before
  // converting.
  EXPECT_EQ(ParseNumber(digits), 1.0);
  // The exponent is too large for a signed 64-bit integer. Its sign still decides the result: too
  // small a number is 0 without an error, while the positive exponent below is an overflow.
  EXPECT_EQ(ParseNumber(u"1e-99999999999999999999"), 0.0);
  try {
    ParseNumber(u"1e99999999999999999999");
    ADD_FAILURE() << "an exponent beyond every double read as a number";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 6);
  }
}

// One binary operation, used for both Add and Concat. The sides are kept apart because several
// rows repeat a pair of types in the opposite order.
struct OperatorCase {
  std::string label;
  Variant left;
  Variant right;
  Outcome expected;
};

// Besides the sum, these rows fix the type of the result, which SameVariant checks first. An
// Integer or Long sum that does not fit moves to a wider type, but Currency, Date and Double have
// nowhere to go and fail with 6.
TEST(Operators, AddFollowsTheAutomationRules) {
  const DATE jan_1_1980 = *DateFromParts({1980, 1, 1, 0, 0, 0});
  // Empty counts as Integer 0 and True as -1, so True + True is Integer -2. Currency adds in
  // ten-thousandths: 0.1 + 0.2 is 1000 + 2000 = 3000, with no binary remainder. Null wins over
  // text that is no number, yet an object with Null still fails with 13, so operands that cannot
  // be added must be refused before Null is passed on. Date 2958465 plus 1 leaves the supported
  // range and gives 6.
  const std::vector<OperatorCase> cases = {
      {"Null + Integer", Variant::Null(), Variant::Integer(1), Gives(Variant::Null())},
      {"Integer + Null", Variant::Integer(1), Variant::Null(), Gives(Variant::Null())},
      {"Null + text", Variant::Null(), Text(u"x"), Gives(Variant::Null())},
      {"Integer + Integer", Variant::Integer(1), Variant::Integer(2), Gives(Variant::Integer(3))},
      {"Integer overflow to Long", Variant::Integer(32767), Variant::Integer(1),
       Gives(Variant::Long(32768))},
      {"Integer underflow to Long", Variant::Integer(-32768), Variant::Integer(-1),
       Gives(Variant::Long(-32769))},
      {"Long overflow to Double", Variant::Long(INT32_MAX), Variant::Long(1),
       Gives(Variant::Double(2147483648.0))},
      {"Integer + Long", Variant::Integer(1), Variant::Long(2), Gives(Variant::Long(3))},
      {"Empty + Empty", Variant(), Variant(), Gives(Variant::Integer(0))},
      {"Empty + text", Variant(), Text(u"a"), Gives(Text(u"a"))},
      {"Empty + Long", Variant(), Variant::Long(5), Gives(Variant::Long(5))},
      {"Boolean + Boolean", Variant::Boolean(true), Variant::Boolean(true),
       Gives(Variant::Integer(-2))},
      {"Boolean + Long", Variant::Boolean(true), Variant::Long(1), Gives(Variant::Long(0))},
      {"Single + Integer", Variant::Single(1.5f), Variant::Integer(1),
       Gives(Variant::Single(2.5f))},
      {"Single + Long", Variant::Single(1.5f), Variant::Long(1), Gives(Variant::Double(2.5))},
      {"Single overflow to Double", Variant::Single(3e38f), Variant::Single(3e38f),
       Gives(Variant::Double(double{3e38f} * 2))},
      {"Double overflow", Variant::Double(1e308), Variant::Double(1e308), Fails(6)},
      {"Date + Integer", Variant::Date(jan_1_1980), Variant::Integer(1),
       Gives(Variant::Date(jan_1_1980 + 1))},
      {"Double + Date", Variant::Double(0.5), Variant::Date(jan_1_1980),
       Gives(Variant::Date(jan_1_1980 + 0.5))},
      {"Date beyond the range", Variant::Date(2958465), Variant::Integer(1), Fails(6)},
      {"Currency + Double exact", Money(1000), Variant::Double(0.2), Gives(Money(3000))},
      {"Currency + Currency", Money(1000), Money(2000), Gives(Money(3000))},
      {"Currency + Integer", Money(5), Variant::Integer(1), Gives(Money(10005))},
      {"Currency overflow", Money(INT64_MAX), Money(1), Fails(6)},
      {"text + text concatenates", Text(u"1"), Text(u"2"), Gives(Text(u"12"))},
      {"text + Integer adds", Text(u"1"), Variant::Integer(2), Gives(Variant::Double(3))},
      {"Integer 0 + numeric text", Variant::Integer(0), Text(u"42"), Gives(Variant::Double(42))},
      {"text + Currency", Text(u"0.1"), Money(2000), Gives(Money(3000))},
      {"non-numeric text + Integer", Text(u"x"), Variant::Integer(2), Fails(13)},
      {"Error + Integer", Variant::Error(E_FAIL), Variant::Integer(1), Fails(13)},
      {"object + Integer", Variant::Object(nullptr), Variant::Integer(1), Fails(13)},
      {"object + Null", Variant::Object(nullptr), Variant::Null(), Fails(13)},
  };
  // Add runs inside Check's try, so rows expecting 6 or 13 need no handling of their own.
  for (const OperatorCase& c : cases)
    Check(c.label, c.expected, [&] { return Add(c.left, c.right); });
}

// A single Null acts as empty text, but Null with Null stays Null, so callers cannot assume that
// the result is a String.
TEST(Operators, ConcatTurnsBothSidesIntoText) {
  // Values are turned into text by the usual conversion before joining: day 29221 gives 1/1/1980
  // and 125000 ten-thousandths give 12.5. An object has no text and fails with 13, even when it is
  // Nothing.
  const std::vector<OperatorCase> cases = {
      {"empty text & Null", Text(u""), Variant::Null(), Gives(Text(u""))},
      {"Null & text", Variant::Null(), Text(u"a"), Gives(Text(u"a"))},
      {"Null & Null", Variant::Null(), Variant::Null(), Gives(Variant::Null())},
      {"text & Integer", Text(u"a"), Variant::Integer(1), Gives(Text(u"a1"))},
      {"Boolean & text", Variant::Boolean(true), Text(u""), Gives(Text(u"True"))},
      {"Date & text", Variant::Date(29221), Text(u""), Gives(Text(u"1/1/1980"))},
      {"Double & Empty", Variant::Double(0.5), Variant(), Gives(Text(u"0.5"))},
      {"Currency & text", Money(125000), Text(u"$"), Gives(Text(u"12.5$"))},
      {"object & text", Variant::Object(nullptr), Text(u""), Fails(13)},
  };
  for (const OperatorCase& c : cases)
    Check(c.label, c.expected, [&] { return Concat(c.left, c.right); });
}

// Follows one count through copy, move, replacement, type change and handover. A count too high at
// any step is a leak, and one too low is a release of a reference someone still holds.
TEST(VariantOwnership, ObjectReferencesAreCountedThroughCopiesAndMoves) {
  // Declared outside the inner block so that it outlives the Variants that point at it; their
  // destructors still call it to release.
  testing::RecordingSink object;  // an object that counts its references
  object.references = 0;          // none held but the Variants' below
  {
    Variant held = Variant::Object(&object);
    EXPECT_EQ(object.references, 1u);
    // A copy is a second owner and must take its own reference, since both destructors will
    // release one.
    Variant copy = held;
    EXPECT_EQ(object.references, 2u);
    // A move hands over the reference that copy held, so the count stays at 2.
    Variant moved = std::move(copy);
    EXPECT_EQ(object.references, 2u);
    EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): a move leaves it Empty
    EXPECT_EQ(moved.ToObject(), &object);
    // Afterwards held is the sole owner, because copy was emptied by the move and moved now
    // contains a Long.
    moved = Variant::Long(1);  // replacing releases
    EXPECT_EQ(object.references, 1u);

    // The result is a separate owner even though the object is the same, so each conversion adds a
    // reference. With back created below, the three owners are held, unknown and back.
    Variant unknown = held.ChangeType(VT_UNKNOWN);
    EXPECT_EQ(object.references, 2u);
    Variant back = unknown.ChangeType(VT_DISPATCH);
    EXPECT_EQ(back.ToObject(), &object);
    EXPECT_EQ(object.references, 3u);

    // The reference now belongs to a plain struct without a destructor. Unless Take or
    // VariantClear follows, it is never released.
    VARIANT raw = held.Detach();
    EXPECT_TRUE(held.IsEmpty());
    // Take moves the reference without counting it, and the source is left Empty so that it cannot
    // be released a second time.
    Variant taken = Variant::Take(&raw);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(object.references, 3u);
  }
  // The block's end has released the references of taken, back and unknown; held was emptied by
  // Detach. Checking after the block is what covers the destructors.
  EXPECT_EQ(object.references, 0u);
}

// Also covers types outside the VARTYPE list: the C-style functions report them by return code,
// the wrapper by an exception.
TEST(VariantOwnership, CopiesOfStringsAndBytesAreDeep) {
  Variant text = Text(u"abc");
  Variant copy = Variant::Copy(text.raw());
  // The pointers must differ, because both Variants free their string when destroyed and a shared
  // one would be freed twice.
  EXPECT_NE(copy.raw().bstrVal, text.raw().bstrVal);
  EXPECT_EQ(copy.ToString(), u"abc");

  const std::vector<uint8_t> bytes = {1, 2, 3};
  Variant array = Variant::Bytes(bytes);
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is under test
  const Variant array_copy = array;
  // Same rule for arrays: equal bytes in separate storage, each freed by its own Variant.
  EXPECT_NE(array_copy.raw().parray, array.raw().parray);
  EXPECT_EQ(array_copy.ToBytes(), bytes);

  VARIANT unknown_type;
  VariantInit(&unknown_type);
  // 99 is not one of the listed types. How to copy or free its payload is therefore unknown, and
  // both functions must refuse it.
  unknown_type.vt = 99;
  VARIANT dest;
  VariantInit(&dest);
  EXPECT_EQ(VariantCopy(&dest, &unknown_type), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(&unknown_type), DISP_E_BADVARTYPE);
  try {
    // The copy is made only for its exception, so its result is dropped. Reaching the next line
    // means that nothing was thrown.
    Variant::Copy(unknown_type);
    ADD_FAILURE() << "copied an unknown type";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 458);
  }
}

// Reading conversions and Add accept a reference directly, so callers need not call Dereferenced
// first.
TEST(VariantReferences, ConversionsReadThroughReferences) {
  int32_t number = 41;
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &number;
  // This copies the reference and not the 41, so number has to stay alive as long as by_ref is
  // used.
  const Variant by_ref = Variant::Copy(reference);
  EXPECT_TRUE(by_ref.IsByRef());
  EXPECT_EQ(by_ref.ToString(), u"41");
  // The operand counts as the type it points at: Long 41 plus Integer 1 is Long 42.
  EXPECT_TRUE(SameVariant(Add(by_ref, Variant::Integer(1)), Variant::Long(42)));
  EXPECT_TRUE(SameVariant(by_ref.Dereferenced(), Variant::Long(41)));

  // No pointer is assigned after VariantInit, so this is a reference to nothing. Both Copy and
  // ToString stand inside the try below, so the test leaves open which of them raises error 5.
  VARIANT nowhere;
  VariantInit(&nowhere);
  nowhere.vt = VT_BYREF | VT_BSTR;
  try {
    Variant::Copy(nowhere).ToString();
    ADD_FAILURE() << "read through a null reference";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 5);
  }

  // A reference to a variant that refers to itself ends with an error, not a hang.
  VARIANT loop;
  VariantInit(&loop);
  loop.vt = VT_BYREF | VT_VARIANT;
  // Following pvarVal leads back to the same record, so code that dereferences until it meets a
  // plain value would never finish. No error number is fixed here, just that a ComError is thrown.
  loop.pvarVal = &loop;
  EXPECT_THROW(Variant::Copy(loop).ToLong(), ComError);
}

// The value has to be converted completely before the target is written, so that a failed
// conversion leaves the old contents in place.
TEST(VariantReferences, AssignmentConvertsToTheTargetTypeOrLeavesItAlone) {
  int16_t small = 7;
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_BYREF | VT_I2;
  reference.piVal = &small;
  Variant by_ref = Variant::Copy(reference);
  // The text is parsed as 12.5 and rounds to the even 12, the same result that ChangeType to VT_I2
  // gives.
  by_ref.AssignThroughReference(Text(u"12.5"));
  EXPECT_EQ(small, 12);
  // 70000 does not fit an Integer. The check after it shows that small keeps 12 and is not cut to
  // its low 16 bits.
  EXPECT_THROW(by_ref.AssignThroughReference(Variant::Long(70000)), ComError);
  EXPECT_EQ(small, 12);

  // The test owns this string through its own variable. The assignment below puts another BSTR
  // into that variable, so the SysFreeString at the end frees the new one.
  BSTR text = SysAllocString(u"old");
  VARIANT text_reference;
  VariantInit(&text_reference);
  text_reference.vt = VT_BYREF | VT_BSTR;
  text_reference.pbstrVal = &text;
  // The reference is a temporary. When destroyed it leaves text alone, as its type is VT_BYREF |
  // VT_BSTR and the destructor frees a string only for plain VT_BSTR.
  Variant::Copy(text_reference).AssignThroughReference(Variant::Boolean(true));
  EXPECT_EQ(BstrView(text), u"True");
  SysFreeString(text);

  // A reference to a variant takes the value as it is, type and all.
  Variant slot = Variant::Integer(0);
  // to_slot holds the address of slot's own record, so slot must outlive it. A string stored this
  // way belongs to slot, whose destructor frees it.
  Variant to_slot = Variant::ByRef(slot.raw_mutable());
  to_slot.AssignThroughReference(Text(u"answer"));
  EXPECT_TRUE(SameVariant(slot, Text(u"answer")));
  // A variant that is no reference has no target, and assigning through it must throw instead of
  // changing the variant itself.
  EXPECT_THROW(Variant::Long(1).AssignThroughReference(Variant::Long(2)), ComError);
}

TEST(Bstr, KeepsItsLengthAndEmbeddedZeros) {
  // The length is passed explicitly because the constructor would otherwise stop at the zero and
  // give just "a".
  const std::u16string with_zero(u"a\0b", 3);
  BSTR text = SysAllocString(with_zero);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(BstrView(text), with_zero);
  // Index 3 lies one past the counted characters and is the terminator, which the length does not
  // include.
  EXPECT_EQ(text[3], u'\0');
  SysFreeString(text);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_TRUE(BstrView(nullptr).empty());
  BSTR empty = SysAllocString(u"");
  // An empty string still gets its own block, so it differs from null as a pointer while both have
  // length 0. Either may be passed to SysFreeString.
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  SysFreeString(nullptr);
}

// Broken input does not fail in these converters: it gives U+FFFD and decoding goes on, so the
// text around the damage survives.
TEST(Utf, ConvertsBothWaysAndReplacesBrokenSequences) {
  // The four characters take one, two, three and four bytes. In UTF-16 the last one needs a
  // surrogate pair, which makes five units.
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::u16string utf16 = u"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(Utf16FromUtf8(utf8), utf16);
  EXPECT_EQ(Utf8FromUtf16(utf16), utf8);

  // A damaged UTF-8 input and the UTF-16 it must decode to.
  struct Broken {
    std::string input;
    std::u16string expected;
  };
  // A lead byte that can start a sequence is replaced together with the continuation bytes
  // belonging to it, so three or four bad bytes may give one U+FFFD. 0xC0 can start nothing and is
  // replaced alone, leaving 0xAF as a second error. A byte that does not continue the sequence,
  // such as the x, is kept.
  const Broken broken[] = {
      {"\x80", u"\uFFFD"},              // stray continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},    // never-valid lead, then a stray
      {"\xE0\x80\xAF", u"\uFFFD"},      // overlong
      {"\xE2\x82", u"\uFFFD"},          // cut short at the end
      {"\xE2\x82x", u"\uFFFDx"},        // cut short before a letter
      {"\xED\xA0\x80", u"\uFFFD"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
      {"\xFF", u"\uFFFD"},
  };
  for (const Broken& b : broken) EXPECT_EQ(Utf16FromUtf8(b.input), b.expected) << b.input;

  // Assigning into a string that already held a text replaces all of it, longer or shorter.
  std::u16string reused = u"a text longer than every one assigned after it";
  // Each round first shrinks the string to one or two units and then grows it to five, so
  // leftovers from the longer text or a length not updated would show.
  for (const Broken& b : broken) {
    AssignUtf16FromUtf8(reused, b.input);
    EXPECT_EQ(reused, b.expected) << b.input;
    AssignUtf16FromUtf8(reused, utf8);
    EXPECT_EQ(reused, utf16);
  }
  AssignUtf16FromUtf8(reused, "");
  EXPECT_EQ(reused, u"");

  // ASCII goes in blocks: a character outside it, or a broken byte, at any place before, inside
  // or after a block reads the same as anywhere else.
  std::string ascii;
  std::u16string ascii_units;
  // The compared lengths run from 0 to 40. The characters go from '!' to at most 'I', so they stay
  // ASCII, and neighbours differ, which exposes a lost or swapped character.
  for (size_t size = 0; size <= 40; ++size) {
    EXPECT_EQ(Utf16FromUtf8(ascii), ascii_units) << size;
    ascii += static_cast<char>('!' + size);
    ascii_units += static_cast<char16_t>('!' + size);
  }
  // Moves the special bytes through each position among 40 letters. With a in front and b behind,
  // a character lost or repeated at a block's edge changes the result.
  for (size_t place = 0; place <= 40; ++place) {
    SCOPED_TRACE(place);
    EXPECT_EQ(Utf16FromUtf8(std::string(place, 'a') + "\xC3\xA9" + std::string(40 - place, 'b')),
              std::u16string(place, u'a') + u"\u00e9" + std::u16string(40 - place, u'b'));
    EXPECT_EQ(Utf16FromUtf8(std::string(place, 'a') + "\xFF" + std::string(40 - place, 'b')),
              std::u16string(place, u'a') + u"\uFFFD" + std::u16string(40 - place, u'b'));
  }

  // EF BF BD is U+FFFD in UTF-8. A high surrogate at the end of the text has no partner and is
  // replaced.
  EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
  // The expected text is split into two literals because a hex escape takes as many hex digits as
  // follow, and the letter a would be read as part of it.
  EXPECT_EQ(Utf8FromUtf16(std::u16string{char16_t{0xDC00}, u'a'}),
            "\xEF\xBF\xBD"
            "a");
}

// The shared rows hold a text and what is left of it after a trip through UTF-8. The encoder, the
// decoder and FindUnpairedSurrogate are checked against the same rows, so they must agree on what
// counts as unpaired.
TEST(Utf, EachUnpairedSurrogateBecomesTheReplacementAndNothingElseChanges) {
  for (const testing::SurrogateText& c : testing::SurrogateTexts()) {
    SCOPED_TRACE(c.label);
    const std::string utf8 = Utf8FromUtf16(c.text);
    // Replacing the lone surrogates before encoding or during it must give the same bytes.
    EXPECT_EQ(utf8, Utf8FromUtf16(c.through_utf8));
    EXPECT_EQ(Utf16FromUtf8(utf8), c.through_utf8);
    const bool unchanged = c.text == c.through_utf8;
    // The search must report nothing exactly when the round trip changes nothing, so a caller can
    // use it to tell beforehand whether a text will survive.
    EXPECT_EQ(FindUnpairedSurrogate(c.text) == std::u16string_view::npos, unchanged);
    // The UTF-8 is well formed throughout, so any reader takes it.
    EXPECT_EQ(testing::FirstIllFormedByte(utf8), std::string_view::npos) << utf8;
  }
  EXPECT_EQ(FindUnpairedSurrogate(u"ab\xD800"), 2u);
  // The valid pair fills units 0 and 1 and must be skipped as a whole, which puts the lone low
  // surrogate at index 2.
  EXPECT_EQ(FindUnpairedSurrogate(u"\U0001F600\xDC00"), 2u);
}

// The length matters as much as the character, since a caller moves forward by it to find the next
// sequence.
TEST(Utf, DecodingOneSequenceTellsWhatItTookAndWhetherItWasWellFormed) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    // Bytes consumed, for broken input too. It is at least 1 in these rows, so a loop that
    // advances by it keeps moving.
    size_t length;
    // Needed beside code_point because U+FFFD is itself a valid character that well-formed text
    // may contain.
    bool well_formed;
  };
  // For E2 82 followed by x the length is 2, so decoding resumes at the x and the letter is not
  // lost. For C0 AF it is 1, so AF is decoded next as an error of its own, which matches the two
  // replacements expected in the whole-string test.
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9x", U'\u00E9', 2, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\x80", 0xFFFD, 1, false},
      {"\xC0\xAF", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 2, false},
      {"\xE2\x82x", 0xFFFD, 2, false},
      {"\xE0\x80\xAF", 0xFFFD, 3, false},
      {"\xED\xA0\x80", 0xFFFD, 3, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 4, false},
  };
  for (const Case& c : cases) {
    const Utf8Sequence sequence = DecodeUtf8Sequence(c.bytes);
    EXPECT_EQ(sequence.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(sequence.length, c.length) << c.bytes;
    EXPECT_EQ(sequence.well_formed, c.well_formed) << c.bytes;
  }
}

}  // namespace
}  // namespace automation
