#include "container/form_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "automation/error.h"
#include "container/value_text.h"

namespace container {
namespace {

using automation::ComError;
using automation::Variant;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Compares two variants by type and exact representation.
void ExpectSameValue(const Variant& expected, const Variant& actual, const std::string& label) {
  ASSERT_EQ(expected.type(), actual.type()) << label;
  const automation::VARIANT& a = expected.raw();
  const automation::VARIANT& b = actual.raw();
  switch (expected.type()) {
    case automation::VT_R4:
      EXPECT_EQ(std::memcmp(&a.fltVal, &b.fltVal, sizeof a.fltVal), 0) << label;
      break;
    case automation::VT_R8:
    case automation::VT_DATE:
      EXPECT_EQ(std::memcmp(&a.dblVal, &b.dblVal, sizeof a.dblVal), 0) << label;
      break;
    case automation::VT_BSTR:
      EXPECT_EQ(automation::BstrView(a.bstrVal), automation::BstrView(b.bstrVal)) << label;
      break;
    case automation::VT_CY:
      EXPECT_EQ(a.cyVal, b.cyVal) << label;
      break;
    case automation::VT_ARRAY | automation::VT_UI1:
      EXPECT_EQ(expected.ToBytes(), actual.ToBytes()) << label;
      break;
    case automation::VT_EMPTY:
    case automation::VT_NULL:
      break;
    default:
      EXPECT_EQ(expected.ToString(), actual.ToString()) << label;
  }
}

TEST(FormFile, EveryStorableValueReadsBackExactly) {
  const std::u16string awkward = std::u16string(u"quote \" back \\ tab \t line \n ret \r ") +
                                 u"bell \x07 del \x7F caf\u00E9 \U0001F4B0 lone " +
                                 std::u16string(1, char16_t(0xD800)) + u" end";
  const uint8_t bytes[] = {0x00, 0x1B, 0xFF};
  const struct {
    const char* name;
    Variant value;
  } cases[] = {
      {"Empty", Variant()},
      {"Null", Variant::Null()},
      {"True", Variant::Boolean(true)},
      {"False", Variant::Boolean(false)},
      {"Integer", Variant::Integer(-32768)},
      {"Long", Variant::Long(2147483647)},
      {"Single", Variant::Single(0.1f)},
      {"SingleTiny", Variant::Single(std::numeric_limits<float>::denorm_min())},
      {"Double", Variant::Double(-2.5e-300)},
      {"CurrencyMin", Variant::FromCurrency({std::numeric_limits<int64_t>::min()})},
      {"CurrencyMax", Variant::FromCurrency({std::numeric_limits<int64_t>::max()})},
      {"CurrencyFraction", Variant::FromCurrency({-125})},
      {"DateMidnight", Variant::Date(29221.0)},          // 1 January 1980
      {"DateTimeOfDay", Variant::Date(17.0 / 24.0)},     // 17:00, no date part
      {"DateFraction", Variant::Date(45000.123456789)},  // not on a whole second
      {"DateBeforeBase", Variant::Date(-1.25)},
      {"String", Variant::String(awkward)},
      {"EmptyString", Variant::String(u"")},
      {"Bytes", Variant::Bytes(bytes)},
      {"NoBytes", Variant::Bytes({})},
      {"Error", Variant::Error(automation::DISP_E_PARAMNOTFOUND)},
  };
  FormDocument form;
  form.caption = u"Desk \"one\"";
  form.width = 9600.5f;
  form.height = 6000;
  FormControl control;
  control.prog_id = "Spendpanel.ctlExpenseDetail";
  control.name = u"ctlExpenseDetail1";
  control.left = -15;
  control.top = 120;
  control.width = 3915;
  control.height = 1965;
  for (const auto& c : cases)
    control.properties.push_back({automation::Utf16FromUtf8(c.name), c.value});
  form.controls.push_back(control);
  FormControl second = {"Echoframe.ctlAddress", u"ctlAddress1", 0, 0, 5445, 2325, {}};
  form.controls.push_back(second);

  const std::string text = SerializeForm(form);
  const FormDocument back = ParseForm(text, "round.form");
  EXPECT_EQ(back.caption, form.caption);
  EXPECT_EQ(back.width, form.width);
  EXPECT_EQ(back.height, form.height);
  ASSERT_EQ(back.controls.size(), 2u);
  const FormControl& first = back.controls[0];
  EXPECT_EQ(first.prog_id, control.prog_id);
  EXPECT_EQ(first.name, control.name);
  EXPECT_EQ(first.left, -15);
  EXPECT_EQ(first.width, 3915);
  ASSERT_EQ(first.properties.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(automation::Utf8FromUtf16(first.properties[i].name), cases[i].name);
    ExpectSameValue(cases[i].value, first.properties[i].value, cases[i].name);
  }
  EXPECT_TRUE(back.controls[1].properties.empty());
  // Writing the form read back gives the same text.
  EXPECT_EQ(SerializeForm(back), text);
  // Whole-second dates are readable.
  EXPECT_THAT(text, HasSubstr("property \"DateMidnight\" Date \"1980-01-01 00:00:00\""));
  EXPECT_THAT(text, HasSubstr("property \"DateTimeOfDay\" Date \"1899-12-30 17:00:00\""));
}

TEST(FormFile, DamagedFilesNameTheFileAndTheLine) {
  const struct {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"", 1, "empty"},
      {"# only a comment\n", 2, "empty"},
      {"forms 1\n", 1, "begins with \"form 1\""},
      {"form 2\n", 1, "unsupported form file version"},
      {"form 1\ncaption Desk\n", 2, "expected a quoted text"},
      {"form 1\ncaption \"Desk\n", 2, "no closing quote"},
      {"form 1\nsize 100\n", 2, "the form height must be a number"},
      {"form 1\nsize -5 10\n", 2, "cannot be negative"},
      {"form 1\nwidget \"A.b\" \"x\"\n", 2, "unknown keyword \"widget\""},
      {"form 1\nrect 0 0 1 1\n", 2, "outside a control block"},
      {"form 1\ncontrol \"A.b\" \"x\"\n  rect 0 0 1 1\n", 2, "not closed by \"end\""},
      {"form 1\ncontrol \"A.b\" \"x\"\nend\n", 2, "has no rect"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 nan\nend\n", 3, "must be a number"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1e30\nend\n", 3, "lies beyond"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1 9\nend\n", 3, "unexpected text"},
      {"form 1\ncontrol \"A b\" \"x\"\n", 2, "printable ASCII"},
      {"form 1\ncontrol \"A.b\" \"\"\n", 2, "name is empty"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\nend\ncontrol \"A.b\" \"X\"\n", 5,
       "a second control is named"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Long 1e3\nend\n", 4,
       "a Long is a whole number"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Integer 40000\nend\n", 4,
       "an Integer"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Currency 1.23456\nend\n", 4,
       "at most four decimals"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Date \"1980-02-30 "
       "00:00:00\"\nend\n",
       4, "does not exist"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Object 1\nend\n", 4,
       "unknown value type \"Object\""},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" String \"\\q\"\nend\n", 4,
       "unknown escape"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" String \"\xC3\x28\"\nend\n",
       4, "not valid UTF-8"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Boolean\n"
       " property \"p\" Boolean True\nend\n",
       4, "a Boolean is True or False"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Null\n"
       " property \"p\" Null\nend\n",
       5, "stored twice"},
      {"form 1\r\ncontrol \"A.b\" \"x\"\r\n rect 0 0 1 1\r\n control \"C.d\" \"y\"\r\n", 4,
       "begun on line 2 has no \"end\""},
  };
  for (const auto& c : cases) {
    try {
      ParseForm(c.text, "/forms/desk.form");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ComError& error) {
      EXPECT_EQ(error.number(), 321) << c.text;
      EXPECT_EQ(error.source(), u"Expense desk container");
      const std::string description = automation::Utf8FromUtf16(error.description());
      EXPECT_THAT(description,
                  StartsWith("/forms/desk.form, line " + std::to_string(c.line) + ": "))
          << c.text;
      EXPECT_THAT(description, HasSubstr(c.says)) << c.text;
    }
  }
}

TEST(FormFile, CommentsBlankLinesAndCrLfAreAccepted) {
  const FormDocument form = ParseForm(
      "\r\n# a desk\r\nform 1\r\n\r\ncontrol \"Echoframe.ctlAddress\" \"a\"\r\n"
      "\t rect 1 2 3 4 \r\n  # texts follow\r\n  property \"City\"   String \"Oslo\"  \r\nend\r\n",
      "x.form");
  ASSERT_EQ(form.controls.size(), 1u);
  EXPECT_EQ(form.controls[0].top, 2);
  ASSERT_EQ(form.controls[0].properties.size(), 1u);
  EXPECT_EQ(form.controls[0].properties[0].value.ToString(), u"Oslo");
}

TEST(FormFile, ObjectReferencesAreRefusedWhenSaving) {
  FormDocument form;
  // Any object variable will do: Nothing is still an object reference.
  form.controls.push_back({"A.b", u"x", 0, 0, 1, 1, {{u"Picture", Variant::Object(nullptr)}}});
  try {
    SerializeForm(form);
    ADD_FAILURE() << "an object reference was written";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 380);
    EXPECT_THAT(automation::Utf8FromUtf16(error.description()), HasSubstr("\"Picture\" of x"));
  }
}

class FormFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("form_file_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(FormFileOnDisk, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  const std::string path = (folder_ / "desk.form").string();
  FormDocument first;
  first.controls.push_back({"A.b", u"one", 0, 0, 1, 1, {{u"P", Variant::Long(1)}}});
  SaveFormFile(path, first);
  FormDocument second = first;
  second.controls[0].name = u"two";
  SaveFormFile(path, second);
  EXPECT_EQ(LoadFormFile(path).controls.at(0).name, u"two");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("desk.form"));
}

TEST_F(FormFileOnDisk, AFailedSaveKeepsTheOldFile) {
  const std::string path = (folder_ / "desk.form").string();
  FormDocument form;
  form.controls.push_back({"A.b", u"one", 0, 0, 1, 1, {}});
  SaveFormFile(path, form);
  // An unstorable value fails before anything is written.
  FormDocument bad = form;
  bad.controls[0].properties.push_back({u"P", Variant::Object(nullptr)});
  EXPECT_THROW(SaveFormFile(path, bad), ComError);
  EXPECT_EQ(LoadFormFile(path).controls.at(0).name, u"one");
  // A folder that does not exist names the file.
  const std::string nowhere = (folder_ / "missing" / "desk.form").string();
  try {
    SaveFormFile(nowhere, form);
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 75);
    EXPECT_THAT(automation::Utf8FromUtf16(error.description()), HasSubstr(nowhere));
  }
}

TEST_F(FormFileOnDisk, LoadingReportsAMissingFileAndAFileWithADamagedLine) {
  const std::string missing = (folder_ / "none.form").string();
  try {
    LoadFormFile(missing);
    ADD_FAILURE();
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 53);
    EXPECT_THAT(automation::Utf8FromUtf16(error.description()), HasSubstr(missing));
  }
  const std::string damaged = (folder_ / "damaged.form").string();
  std::ofstream(damaged) << "form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1\nend\n";
  try {
    LoadFormFile(damaged);
    ADD_FAILURE();
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 321);
    EXPECT_THAT(automation::Utf8FromUtf16(error.description()), StartsWith(damaged + ", line 3: "));
  }
}

}  // namespace
}  // namespace container
