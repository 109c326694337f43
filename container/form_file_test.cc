/*
 * Checks the form format from both sides: what is written must read back exactly, and damaged, cut
 * or oversized input must be refused with the right error number, line and reason. The parser
 * tests hand text straight to ParseForm under a made-up origin. The FormFileOnDisk tests save and
 * load real files in a folder that the fixture makes before a test and removes after it. Expected
 * line numbers follow the reader's own counting, so a changed sample text needs its number worked
 * out again.
 */
#include "container/form_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "automation/error.h"
#include "automation/testing/lone_surrogates.h"
#include "automation/testing/raised_error.h"
#include "automation/utf8.h"
#include "site_core/value_text.h"

namespace container {
namespace {

using automation::ComError;
using automation::Variant;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Puts each case into one control as a property named after it, writes the form, reads it and
// compares entry by entry. Writing the result again catches a difference that shows only in the
// text.
TEST(FormFile, EveryStorableValueReadsBackExactly) {
  const std::u16string awkward = std::u16string(u"quote \" back \\ tab \t line \n ret \r ") +
                                 u"bell \x07 del \x7F caf\u00E9 \U0001F4B0 lone " +
                                 std::u16string(1, char16_t(0xD800)) + u" end";
  const uint8_t bytes[] = {0x00, 0x1B, 0xFF};
  // 200 lies above the range of a signed eight-bit number, so a mix-up of signs on the way through
  // the text would show.
  automation::VARIANT byte;
  automation::VariantInit(&byte);
  byte.vt = automation::VT_UI1;
  byte.bVal = 200;
  // All exponent bits are set and the fraction is not zero, which makes a NaN; its top fraction
  // bit is clear, so it is a signalling one. memcpy carries the bits over without arithmetic that
  // might change them.
  const uint64_t nan_bits = 0x7FF0000000000001;  // a NaN with a payload of its own
  double odd_nan;
  std::memcpy(&odd_nan, &nan_bits, sizeof odd_nan);
  // Currency counts ten-thousandths, so -125 stands for -0.0125, and the smallest and largest
  // amounts are the limits of int64_t. Dates count days from 30 December 1899 with the time of day
  // as the fraction, so negative ones lie before that day.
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
      {"DoubleNaN", Variant::Double(odd_nan)},
      {"Byte", Variant::Copy(byte)},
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
  // The fraction here and the negative left below check that twips are neither rounded nor taken
  // as unsigned.
  form.width = 9600.5f;
  form.height = 6000;
  FormControl control;
  control.prog_id = "Spendpanel.ctlExpenseDetail";
  control.name = u"ctlExpenseDetail1";
  control.left = -15;
  control.top = 120;
  control.width = 3915;
  control.height = 1965;
  for (const auto& c : cases) control.properties.Set(automation::Utf16FromUtf8(c.name), c.value);
  form.controls.push_back(control);
  // A control without properties shows that a block holding only its rect is written and read, and
  // that the first control's entries do not carry over into the next.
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
  // Compared by index, so the order of the properties has to survive as well as their values.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const PropertySet::Entry& entry = first.properties.entries()[i];
    EXPECT_EQ(automation::Utf8FromUtf16(entry.name), cases[i].name);
    // An ordinary comparison would not do for the NaN case, since a NaN is unequal even to itself.
    EXPECT_TRUE(control_host::IdenticalValues(entry.value, cases[i].value)) << cases[i].name;
  }
  EXPECT_TRUE(back.controls[1].properties.empty());
  // Writing the form read back gives the same text.
  EXPECT_EQ(SerializeForm(back), text);
  // Whole-second dates are readable.
  EXPECT_THAT(text, HasSubstr("form 3\n"));
  EXPECT_THAT(text, testing::EndsWith("end\nend form\n"));
  // 29221 days after 30 December 1899 is 1 January 1980. The expected text has the date without
  // quotes, unlike the version 1 sample further down.
  EXPECT_THAT(text, HasSubstr("property \"DateMidnight\" Date 1980-01-01 00:00:00\n"));
  EXPECT_THAT(text, HasSubstr("property \"DateTimeOfDay\" Date 1899-12-30 17:00:00\n"));
}

// A form file is well-formed UTF-8 that any program reads, and it keeps a lone surrogate of a
// caption, a control name or a value exactly (as an escape, since it has no UTF-8 form).
TEST(FormFile, LoneSurrogatesAreKeptExactlyInWellFormedText) {
  for (const automation::testing::SurrogateText& c : automation::testing::SurrogateTexts()) {
    SCOPED_TRACE(c.label);
    FormDocument form;
    form.caption = c.text;
    FormControl control = {"Echoframe.ctlAddress", u"ctl" + c.text, 0, 0, 5445, 2325, {}};
    control.properties.Set(u"FirstName", Variant::String(c.text));
    form.controls.push_back(control);
    const std::string text = SerializeForm(form);
    // Looks at the written bytes themselves: reading back alone would also pass if writer and
    // reader agreed on the same ill-formed encoding.
    EXPECT_EQ(automation::testing::FirstIllFormedByte(text), std::string_view::npos) << text;
    const FormDocument back = ParseForm(text, "lone.form");
    EXPECT_EQ(back.caption, c.text);
    ASSERT_EQ(back.controls.size(), 1u);
    EXPECT_EQ(back.controls[0].name, u"ctl" + c.text);
    EXPECT_TRUE(control_host::IdenticalValues(back.controls[0].properties.entries()[0].value,
                                              Variant::String(c.text)));
  }
}

// Each case gives a broken text, the line to be blamed and a piece of the reason. Samples that
// begin with "form 1" need no closing line, so a missing "end form" cannot be what gets them
// refused.
TEST(FormFile, DamagedFilesNameTheFileAndTheLine) {
  const struct {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"", 1, "empty"},
      {"# only a comment\n", 2, "empty"},
      {"forms 1\n", 1, "begins with \"form 3\""},
      {"form 4\n", 1, "unsupported form file version \"4\"; this container reads versions 1 to 3"},
      {"form 3\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\nend\n", 5, "cut short"},
      {"form 3\nend form\ncaption \"Late\"\n", 3, "after \"end form\""},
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
       "expected a whole number for Long"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Integer 40000\nend\n", 4,
       "outside the range of Integer"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Currency 1.23456\nend\n", 4,
       "at most four decimals"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Date \"1980-02-30 "
       "00:00:00\"\nend\n",
       4, "not a date of the calendar"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Object 1\nend\n", 4,
       "unknown type \"Object\""},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" String \"\\q\"\nend\n", 4,
       "unknown escape"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" String \"\xC3\x28\"\nend\n",
       4, "not valid UTF-8"},
      {"form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"P\" Boolean\n"
       " property \"p\" Boolean True\nend\n",
       4, "expected a value after the type \"Boolean\""},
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

// Blank lines ahead of the version line, a tab as indentation, a comment inside a block, extra
// blanks between words and carriage returns must all leave the values unchanged.
TEST(FormFile, CommentsBlankLinesAndCrLfAreAccepted) {
  const FormDocument form = ParseForm(
      "\r\n# a desk\r\nform 1\r\n\r\ncontrol \"Echoframe.ctlAddress\" \"a\"\r\n"
      "\t rect 1 2 3 4 \r\n  # texts follow\r\n  property \"City\"   String \"Oslo\"  \r\nend\r\n",
      "x.form");
  ASSERT_EQ(form.controls.size(), 1u);
  EXPECT_EQ(form.controls[0].top, 2);
  ASSERT_EQ(form.controls[0].properties.size(), 1u);
  EXPECT_EQ(form.controls[0].properties.entries()[0].value.ToString(), u"Oslo");
}

// A form file cut short anywhere is refused: never read as a form with fewer controls or
// properties, which the next save would make for good.
TEST(FormFile, EveryTruncationIsRefused) {
  FormDocument form;
  // The names must differ, or ParseForm would refuse even the whole text.
  for (const char16_t* name : {u"first", u"second", u"third"}) {
    FormControl control;
    control.prog_id = "Echoframe.ctlAddress";
    control.name = name;
    control.width = 5445;
    control.height = 2325;
    control.properties.Set(u"City", Variant::String(u"Oslo"));
    form.controls.push_back(std::move(control));
  }
  const std::string text = SerializeForm(form);
  // Shows first that the uncut text is good; otherwise the cuts below could be refused for some
  // other fault.
  ASSERT_EQ(ParseForm(text, "whole.form").controls.size(), 3u);
  // The final newline alone may go; any shorter prefix loses something.
  for (size_t length = 0; length + 1 < text.size(); ++length) {
    // The longest prefix tried ends in "end for", which is refused as an "end" outside a block. A
    // cut right after a control's own "end" leaves complete blocks only, and there the missing
    // closing line is the one sign of damage.
    EXPECT_THROW(ParseForm(text.substr(0, length), "cut.form"), automation::ComError)
        << "a form cut after " << length << " of " << text.size() << " bytes read";
  }
}

TEST(FormFile, VersionOneFilesStillRead) {
  // Version 1 quoted its dates and wrote \xHH escapes; both still read as they did.
  const FormDocument form = ParseForm(
      "form 1\ncontrol \"Chimewatch.ctlChimewatch\" \"c\"\n rect 0 0 480 480\n"
      "  property \"TimeToTrigger\" Date \"1899-12-30 17:00:00\"\n"
      "  property \"Note\" String \"a\\x01b\"\nend\n",
      "old.form");
  const PropertySet& stored = form.controls.at(0).properties;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(
      control_host::IdenticalValues(*stored.Find(u"TimeToTrigger"), Variant::Date(17.0 / 24.0)));
  // The literal is split after \x01 because C++ would take the b that follows as another hex
  // digit. The escape in the form text ends after two digits.
  EXPECT_TRUE(control_host::IdenticalValues(*stored.Find(u"Note"), Variant::String(u"a\x01"
                                                                                   u"b")));
}

TEST(FormFile, LongNamesAndValuesAreRefusedWithTheirLine) {
  const std::string long_name = "form 1\ncontrol \"A.b\" \"x\"\n rect 0 0 1 1\n property \"" +
                                std::string(control_host::kMaxPropertyNameLength + 1, 'n') +
                                "\" Null\nend\n";
  try {
    ParseForm(long_name, "names.form");
    ADD_FAILURE() << "a property name over the limit was read";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 321);
    EXPECT_THAT(automation::Utf8FromUtf16(error.description()),
                StartsWith("names.form, line 4: the property name is longer than 255"));
  }
}

// Gives a test a folder under the system's temporary directory. The process id in its name keeps
// apart test processes that run side by side; tests within one process use the same name in turn
// and rely on TearDown to clear it.
class FormFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("form_file_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  // remove_all deletes a symbolic link itself and not what it points to, which matters for the
  // link to /dev/zero made in the last test.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(FormFileOnDisk, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  const std::string path = (folder_ / "desk.form").string();
  FormDocument first;
  first.controls.push_back({"A.b", u"one", 0, 0, 1, 1, {}});
  first.controls[0].properties.Set(u"P", Variant::Long(1));
  SaveFormFile(path, first);
  // The same form with another control name, so the load below shows which of the two saves is on
  // disk.
  FormDocument second = first;
  second.controls[0].name = u"two";
  SaveFormFile(path, second);
  EXPECT_EQ(LoadFormFile(path).controls.at(0).name, u"two");
  // Lists the folder itself, since a temporary file left beside the form would not show in what
  // LoadFormFile returns.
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
  // What is no regular file is never replaced: a folder where the form should go is refused.
  const std::string folder_path = (folder_ / "a folder").string();
  std::filesystem::create_directory(folder_path);
  try {
    SaveFormFile(folder_path, form);
    ADD_FAILURE() << "saved over a folder";
  } catch (const ComError& error) {
    EXPECT_EQ(error.number(), 75);
    EXPECT_THAT(automation::Utf8FromUtf16(error.description()), HasSubstr("never replaced"));
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder_path));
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

// A name given for a form that is no regular file is refused at once, with the reason: a FIFO
// is never waited on and a device never read without end (the desk then starts on its default
// form), and a file too large to be a form is never read into memory.
TEST_F(FormFileOnDisk, AnythingButARegularFileOfBoundedSizeIsRefusedAtOnce) {
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang.
  const std::string fifo = (folder_ / "fifo.form").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (folder_ / "zero.form").string();
  // The device is reached through a link, so looking at the link itself instead of its target
  // would not find a character device.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string large = (folder_ / "large.form").string();
  std::ofstream(large) << "form 1\n";
  // Grows the file to one byte over the limit: 16 * 1048576 + 1 = 16777217, the number the message
  // must show.
  std::filesystem::resize_file(large, (16 << 20) + 1);
  const struct {
    std::string path, says;
  } cases[] = {
      {fifo, "Cannot read the form file \"" + fifo + "\": it is a FIFO, not a regular file"},
      {zero, "it is a character device, not a regular file"},
      {large, "it has 16777217 bytes, more than the 16 MiB it may have"},
  };
  for (const auto& c : cases) {
    const automation::testing::Raised raised =
        automation::testing::RaisedInChildProcessBy([&] { LoadFormFile(c.path); });
    // The three refusals share one error number, so only the description tells which check stopped
    // the load.
    EXPECT_EQ(raised.number, 75) << c.path;
    EXPECT_THAT(raised.description, HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace container
