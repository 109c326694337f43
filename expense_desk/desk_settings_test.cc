// What the desk remembers between runs: the settings file read and written (a broken one
// ignored, naming why), and the desk that takes its window, docks, database and form from it,
// with File > Recent databases.
#include "expense_desk/desk_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "database_engine/expense_file.h"
#include "expense_desk/expense_desk.h"
#include "expense_desk/testing/test_environment.h"

namespace container {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The folder is named after the running test, so this works only inside one: current_test_info()
// is null elsewhere. Two tests with the same name in different suites would ask for the same
// folder.
std::string Folder() {
  return testing::FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Binary mode keeps "\r\n" and NUL bytes as given. The stream is a temporary, so the text is
// flushed and the file closed before the next statement reads it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DeskSettingsFile, WhatIsWrittenReadsBackAndAMissingFileIsTheDefaults) {
  const std::string path = Folder() + "/config/expense-desk/settings";
  // Starts non-empty so that the check below proves the reader empties it, even when there is no
  // file.
  std::string problem = "unchanged";
  const DeskSettings none = ReadDeskSettings(path, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(none.geometry.isEmpty() && none.database.empty() && none.recent_databases.empty());
  EXPECT_TRUE(none.summary_shown);

  DeskSettings settings;
  // Three raw bytes and the nine of " geometry" make 12. 0xff is no valid UTF-8, so the value
  // survives only if it is carried as bytes, not as text.
  settings.geometry = QByteArray("\x01\x02\xff geometry", 12);
  // 300 bytes become 400 base64 characters, which must stay on one line to read back.
  settings.window_state = QByteArray(300, '\x7f');
  settings.summary_shown = false;
  settings.design_docks_sized = true;
  // The value holds " = " itself, so a line has to be split at its first "=" only.
  settings.database = "/data/my expenses = 2024.db";
  settings.form = "/forms/desk.form";
  settings.recent_databases = {"/data/my expenses = 2024.db", "postgresql://clerk@db/ledger"};
  WriteDeskSettings(path, settings);  // the folders are made
  const DeskSettings read = ReadDeskSettings(path, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(read.geometry, settings.geometry);
  EXPECT_EQ(read.window_state, settings.window_state);
  EXPECT_FALSE(read.summary_shown);
  EXPECT_TRUE(read.design_docks_sized);
  EXPECT_EQ(read.database, settings.database);
  EXPECT_EQ(read.form, settings.form);
  EXPECT_EQ(read.recent_databases, settings.recent_databases);
}

TEST(DeskSettingsFile, ABrokenFileIsIgnoredWholeAndSaysWhy) {
  const std::string folder = Folder();
  const std::string path = folder + "/settings";
  using std::string_literals::operator""s;
  const struct {
    // A std::string, not a const char*, because the last case has a NUL in its middle; the s
    // suffix on that literal keeps the "b" after it.
    std::string text;
    const char* why;
  } cases[] = {
      {"database=/a.db\nthis is no setting\n", "at line 2 (not name=value)"},
      {"=/a.db\n", "at line 1 (not name=value)"},
      {"# comment\n\ngeometry=***\n", "at line 3 (geometry is no base64)"},
      {"summary=maybe\n", "at line 1 (summary is shown or hidden)"},
      {"recent=\n", "at line 1 (recent names no file)"},
      {"form=/a\0b\n"s, "at line 1 (form names no file)"},
  };
  for (const auto& test : cases) {
    WriteText(path, test.text);
    std::string problem;
    const DeskSettings settings = ReadDeskSettings(path, &problem);
    EXPECT_THAT(problem, HasSubstr("the settings file \"" + path + "\" does not read " + test.why))
        << test.text;
    // The first case has a good database line before the bad one, and "/a.db" must not come
    // through: what was read before the failure is dropped as well.
    EXPECT_TRUE(settings.database.empty() && settings.form.empty() && settings.geometry.isEmpty())
        << test.text;
  }
  // A later version's names are skipped; the rest stands.
  WriteText(path, "theme=dark\r\ndatabase=/a.db\r\n");
  std::string problem;
  // The "\r" of each line end is gone too, or the path would read "/a.db\r".
  EXPECT_EQ(ReadDeskSettings(path, &problem).database, "/a.db");
  EXPECT_EQ(problem, "");
  // A folder where the file should be, and a file that is no text of ours at all.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  ReadDeskSettings(path, &problem);
  EXPECT_THAT(problem, HasSubstr("is not a file"));
  WriteText(folder + "/binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  ReadDeskSettings(folder + "/binary", &problem);
  EXPECT_THAT(problem, HasSubstr("does not read at line 1"));
}

TEST(DeskSettingsFile, RecentDatabasesAreTheLatestEightOnceEachAndNoPasswordIsKept) {
  DeskSettings settings;
  // Ten are noted and the list is cut to 10, 9, 8, 7, 6, 5, 4, 3. Noting 5 again moves it to the
  // head without adding an entry, so 3 stays on.
  for (int i = 1; i <= 10; ++i) NoteRecentDatabase(settings, "/db/" + std::to_string(i));
  NoteRecentDatabase(settings, "/db/5");
  EXPECT_THAT(settings.recent_databases,
              ElementsAre("/db/5", "/db/10", "/db/9", "/db/8", "/db/7", "/db/6", "/db/4", "/db/3"));
  // A password counts both before the "@" and as a query parameter. The empty name is refused as
  // well.
  for (const char* never : {"postgresql://clerk:secret@db/ledger",
                            "postgres://db/ledger?password=secret", "/db/line\nbreak", ""}) {
    EXPECT_FALSE(MayRemember(never)) << never;
    NoteRecentDatabase(settings, never);
    EXPECT_EQ(settings.recent_databases.front(), "/db/5") << never;
  }
  EXPECT_TRUE(MayRemember("postgresql://clerk@db/ledger?host=/run/postgresql"));
  // Nor is one written when set by hand.
  settings.database = "postgresql://clerk:secret@db/ledger";
  settings.recent_databases.push_back("postgresql://clerk:secret@db/ledger");
  const std::string path = Folder() + "/settings";
  // The two values were set without NoteRecentDatabase, so the writer has to do its own filtering.
  WriteDeskSettings(path, settings);
  std::ifstream in(path);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, ::testing::Not(HasSubstr("secret")));
}

// A desk that remembers in `settings_path`, on the database and form it would choose itself
// unless given.
class RememberingDeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = Folder();
    // The config folder is not made here: the first desk finds no settings, and its first save has
    // to create the folder.
    settings_path_ = folder_ + "/config/settings";
    for (const char* name : {"a.db", "b.db"})
      database_engine::CreateExpenseDatabase(folder_ + "/" + name);
  }
  void TearDown() override { testing::DeliverWhatWaits(); }
  // An argument left empty lets the desk choose: the remembered path if it still exists, else its
  // own default.
  std::unique_ptr<ExpenseDesk> Start(std::string database = {}, std::string form = {}) {
    DeskOptions options;
    options.settings_path = settings_path_;
    options.database_path = std::move(database);
    options.form_path = std::move(form);
    options.dialogs = &dialogs_;
    auto desk = std::make_unique<ExpenseDesk>(options);
    // Resizing a restored window would overwrite the very size the tests compare.
    if (!desk->restored_geometry()) desk->resize(1040, 760);
    desk->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
    testing::SettledStatus(*desk);
    return desk;
  }
  // The menu is rebuilt on aboutToShow, so emitting the signal stands in for opening it. The
  // result also holds "&Clear the list", after the databases.
  std::vector<QString> RecentEntries(ExpenseDesk& desk) {
    emit desk.recent_menu()->aboutToShow();
    std::vector<QString> entries;
    for (QAction* action : desk.recent_menu()->actions())
      if (!action->isSeparator()) entries.push_back(action->text());
    return entries;
  }
  // Matches the end of the text because each entry starts with its number. The action lives only
  // until the menu is next filled, which clears it; look it up again after any other call that
  // fills the menu.
  QAction* RecentEntry(ExpenseDesk& desk, const std::string& path) {
    emit desk.recent_menu()->aboutToShow();
    for (QAction* action : desk.recent_menu()->actions())
      if (action->text().endsWith(QString::fromStdString(path))) return action;
    return nullptr;
  }

  std::string folder_, settings_path_;
  // Each desk keeps a pointer to this, so it must outlive them all. It gathers what every desk of
  // one test reports.
  testing::RecordingDialogs dialogs_;
};

TEST_F(RememberingDeskTest, TheWindowItsDocksTheLastDatabaseAndFormComeBackInTheNextRun) {
  const std::string a = folder_ + "/a.db", b = folder_ + "/b.db", form = folder_ + "/mine.form";
  QRect placed;
  {
    auto desk = Start(a);
    EXPECT_FALSE(desk->restored_geometry());
    desk->setGeometry(60, 70, 980, 720);
    // The window system may apply the new size later, so the geometry is taken only once it has
    // arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk->size() == QSize(980, 720); }));
    placed = desk->geometry();
    // The summary moved to the right and closed there.
    desk->addDockWidget(Qt::RightDockWidgetArea, desk->summary_dock());
    // In run mode the saved summary flag comes from the dock itself, so hiding it here is what
    // gets remembered.
    desk->summary_dock()->hide();
    ASSERT_TRUE(desk->OpenDatabase(b));
    ASSERT_TRUE(desk->SaveForm(form));
    // Closing writes the settings; the destructor does not.
    EXPECT_TRUE(desk->close());
  }
  auto desk = Start();
  EXPECT_TRUE(desk->restored_geometry());
  EXPECT_EQ(desk->geometry().size(), placed.size());
  EXPECT_EQ(desk->geometry().topLeft(), placed.topLeft());
  // Depends on the summary flag as well as the window state: the desk sets the dock's visibility
  // from the flag after restoring the state.
  EXPECT_TRUE(desk->summary_dock()->isHidden());
  EXPECT_EQ(desk->dockWidgetArea(desk->summary_dock()), Qt::RightDockWidgetArea);
  EXPECT_EQ(desk->database_path(), b);
  EXPECT_EQ(desk->form_path(), form);
  const std::vector<QString> entries = RecentEntries(*desk);
  // Two databases and the entry that clears the list.
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], QString::fromStdString("&1  " + b));
  EXPECT_EQ(entries[1], QString::fromStdString("&2  " + a));
  EXPECT_TRUE(dialogs_.errors.empty());

  // Chosen from the menu, a recent database opens and goes to the head of the list.
  QAction* entry = RecentEntry(*desk, a);
  ASSERT_NE(entry, nullptr);
  entry->trigger();
  EXPECT_EQ(desk->database_path(), a);
  EXPECT_EQ(RecentEntries(*desk)[0], QString::fromStdString("&1  " + a));
}

TEST_F(RememberingDeskTest, ADatabaseGivenOnTheCommandLineOverridesTheRemembered) {
  const std::string a = folder_ + "/a.db", b = folder_ + "/b.db";
  Start(a)->close();
  auto given = Start(b);
  EXPECT_EQ(given->database_path(), b);
  given->close();
  // The desk before is closed but not yet destroyed, so its settings must have been written by
  // close().
  EXPECT_EQ(Start()->database_path(), b);  // and is remembered in turn
}

TEST_F(RememberingDeskTest, ARecentOrLastDatabaseThatIsGoneSaysSoAndIsDropped) {
  const std::string a = folder_ + "/a.db", b = folder_ + "/b.db";
  {
    auto desk = Start(a);
    ASSERT_TRUE(desk->OpenDatabase(b));
    desk->close();
  }
  std::filesystem::remove(a);
  {
    // Only the last database, b, is checked at the start, so the missing a is still offered until
    // it is chosen.
    auto desk = Start();
    QAction* entry = RecentEntry(*desk, a);
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(desk->database_path(), b);  // nothing else opened
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_THAT(
        dialogs_.messages[0].text.toStdString(),
        HasSubstr("The database " + a + " is no longer there, so it is taken off the list"));
    EXPECT_EQ(RecentEntry(*desk, a), nullptr);
    desk->close();
  }
  std::string problem;
  // Read from the file, to show that the removal was saved and not just made in memory.
  EXPECT_THAT(ReadDeskSettings(settings_path_, &problem).recent_databases, ElementsAre(b));

  // The database last open gone too: the desk's own opens, and the status line says why.
  std::filesystem::remove(b);
  auto desk = Start();
  EXPECT_EQ(std::filesystem::path(desk->database_path()).filename(), "expenses.db");
  EXPECT_FALSE(std::filesystem::exists(b));  // never made again as a sample
  // The note is shown at the very end of the constructor, so messages from building the desk do
  // not replace it.
  EXPECT_THAT(desk->statusBar()->currentMessage().toStdString(),
              HasSubstr("The database last open, " + b + ", is no longer there"));
  EXPECT_EQ(RecentEntry(*desk, b), nullptr);
}

TEST_F(RememberingDeskTest, ABrokenSettingsFileIsIgnoredAndWrittenAnewOnClose) {
  std::filesystem::create_directories(std::filesystem::path(settings_path_).parent_path());
  WriteText(settings_path_, "not a setting at all\n");
  auto desk = Start(folder_ + "/a.db");
  EXPECT_FALSE(desk->restored_geometry());
  // The reason goes to stderr, not to a dialog.
  EXPECT_TRUE(dialogs_.errors.empty());
  desk->close();
  std::string problem;
  EXPECT_EQ(ReadDeskSettings(settings_path_, &problem).database, folder_ + "/a.db");
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace container
