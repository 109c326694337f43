/*
 * Exercises the registry through its public calls, first the text form in memory, then real files
 * in temporary folders. Entries come from a helper that derives their fields from a library and a
 * class number, so a test can rebuild an expected entry instead of keeping it. The file tests
 * share a fixture whose registry does not exist at first. Several tests act as a second party on
 * the same file by editing it in place, changing its mode, or running writers in child processes
 * that race or are killed. Tests that change modes, environment variables or the working folder
 * put them back before they end.
 */
#include "automation/registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "automation/error.h"
#include "automation/registry/safe_file.h"
#include "automation/testing/child_process.h"
#include "automation/testing/raised_error.h"
#include "automation/testing/temporary_directory.h"
#include "automation/testing/test_helpers.h"

namespace automation {
namespace {

using testing::ChildProcess;
using testing::Report;
using testing::TemporaryDirectory;

// The same arguments give an equal entry each time. MakeEntry(1, 2) has a CLSID starting with
// 0xC0DE0001 and 2, the ProgID "Library1.Class2" and the path "/opt/components/Library1.ocx".
// `directory` changes the path alone, so two folders give the same class in two libraries.
RegistryEntry MakeEntry(int library, int cls, const std::string& directory = "/opt/components") {
  RegistryEntry entry;
  entry.clsid = {0xC0DE0000u + static_cast<uint32_t>(library),
                 static_cast<uint16_t>(cls),
                 0x4000,
                 {0x80, 0, 0, 0, 0, 0, 0, 1}};
  entry.class_name = "Class" + std::to_string(cls);
  entry.prog_id = "Library" + std::to_string(library) + "." + entry.class_name;
  entry.library_path = directory + "/Library" + std::to_string(library) + ".ocx";
  entry.type_library = {
      0x7E000000u + static_cast<uint32_t>(library), 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  entry.type_library_major = 29;
  entry.type_library_minor = 0;
  // Even class numbers are controls with a bitmap, odd ones neither. The damaged-text test relies
  // on this: its class 1 must serialize as control=0 and toolbox_bitmap=0 for the replacements to
  // find their text.
  entry.control = cls % 2 == 0;
  entry.misc_status = 0x20191;
  entry.toolbox_bitmap = entry.control ? 30000 : 0;
  return entry;
}

// Compares all ten fields of the struct. A field added to RegistryEntry must be added here too, or
// the round-trip test will not notice that the text form loses it.
bool SameEntry(const RegistryEntry& a, const RegistryEntry& b) {
  return a.clsid == b.clsid && a.prog_id == b.prog_id && a.class_name == b.class_name &&
         a.library_path == b.library_path && a.type_library == b.type_library &&
         a.type_library_major == b.type_library_major &&
         a.type_library_minor == b.type_library_minor && a.control == b.control &&
         a.misc_status == b.misc_status && a.toolbox_bitmap == b.toolbox_bitmap;
}

// Gives an empty string when the file cannot be opened, so comparing against known text fails
// rather than throws.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A set drops order and duplicates. Where an entry stored twice would matter, check the size of
// the list as well.
std::set<std::string> ProgIds(const std::vector<RegistryEntry>& entries) {
  std::set<std::string> ids;
  for (const auto& entry : entries) ids.insert(entry.prog_id);
  return ids;
}

TEST(RegistryText, RoundTripsEveryField) {
  const std::vector<RegistryEntry> entries = {MakeEntry(1, 1), MakeEntry(1, 2), MakeEntry(2, 1)};
  const std::string text = Registry::Serialize(entries);
  const std::vector<RegistryEntry> parsed = Registry::Parse(text, "test");
  ASSERT_EQ(parsed.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(SameEntry(parsed[i], entries[i])) << i;
  // Wholly empty text is no error although it lacks the header line; text that has a wrong first
  // line is one.
  EXPECT_TRUE(Registry::Parse("", "empty").empty());
  // A header and a comment alone are valid, also with CRLF line ends.
  EXPECT_TRUE(Registry::Parse("automation-registry 1\r\n# nothing yet\r\n", "crlf").empty());
}

TEST(RegistryText, DamagedTextNamesTheFileAndTheLine) {
  const std::string good = Registry::Serialize({MakeEntry(1, 1)});
  // Changes the first match in a copy of `good`. When `from` does not occur, find gives npos and
  // replace throws std::out_of_range, so a change of the text format fails the test instead of
  // quietly parsing undamaged text.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    int line;
    const char* says;
  };
  // Lines of `good`: 1 header, 2-3 comments, 4 blank, 5 block, 6 prog_id, 7 class_name,
  // 8 library, 9 type_library, 10 version, 11 control, 12 misc_status, 13 toolbox_bitmap.
  const Case cases[] = {
      {"registry 2\n", 1, "first line"},
      {replaced("prog_id=", "progid="), 6, "unknown key"},
      {replaced("class_name=Class1\n", "class_name=Class1\nclass_name=Again\n"), 8, "twice"},
      {replaced("control=0\n", ""), 5, "lacks \"control\""},
      {replaced("[class {", "[class {ZZ"), 5, "no CLSID"},
      {replaced("[class ", "[klass "), 5, "must start"},
      {replaced("library=/", "library=relative/"), 8, "absolute path"},
      {replaced("type_library={", "type_library={X"), 9, "a GUID"},
      {replaced("version=29.0", "version=29"), 10, "major.minor"},
      {replaced("version=29.0", "version=70000.0"), 10, "major.minor"},
      {replaced("control=0", "control=yes"), 11, "0 or 1"},
      {replaced("misc_status=0x", "misc_status=-0x"), 12, "32-bit"},
      {replaced("toolbox_bitmap=0", "toolbox_bitmap=65536"), 13, "16-bit"},
      {replaced("prog_id=Library1.Class1", "prog_id="), 6, "non-empty"},
      {replaced("prog_id=", "prog_id"), 6, "key=value"},
      {"automation-registry 1\nprog_id=x\n", 2, "outside a class block"},
  };
  for (const Case& c : cases) {
    try {
      Registry::Parse(c.text, "/home/u/registry.txt");
      // Reached when Parse returns normally, which would otherwise let the case pass unchecked.
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const ComError& error) {
      const std::string description = Utf8FromUtf16(error.description());
      EXPECT_NE(description.find("\"/home/u/registry.txt\""), std::string::npos) << description;
      EXPECT_NE(description.find("line " + std::to_string(c.line) + ":"), std::string::npos)
          << description;
      EXPECT_NE(description.find(c.says), std::string::npos) << description;
    }
  }
}

// `directory` must stay declared before `registry`, whose initializer uses it. GoogleTest builds a
// new fixture for each test, so no entries carry over from one to the next.
struct RegistryFile : ::testing::Test {
  TemporaryDirectory directory;
  // A directory that does not exist yet: registering creates it.
  Registry registry{directory.File("data/automation/registry.txt")};
};

TEST_F(RegistryFile, RegisterReplacesOnlyThatLibrarysEntries) {
  EXPECT_TRUE(registry.Load().empty());
  EXPECT_TRUE(registry.EntriesOf(MakeEntry(1, 1).library_path).empty());  // no file yet
  registry.Register(MakeEntry(1, 1).library_path, {MakeEntry(1, 1), MakeEntry(1, 2)});
  registry.Register(MakeEntry(2, 1).library_path, {MakeEntry(2, 1)});
  EXPECT_EQ(ProgIds(registry.EntriesOf(MakeEntry(1, 1).library_path)),
            (std::set<std::string>{"Library1.Class1", "Library1.Class2"}));
  // Registering library 1 again with one class fewer drops the class it no longer has.
  registry.Register(MakeEntry(1, 1).library_path, {MakeEntry(1, 2)});
  EXPECT_EQ(ProgIds(registry.EntriesOf(MakeEntry(1, 1).library_path)),
            (std::set<std::string>{"Library1.Class2"}));
  EXPECT_EQ(ProgIds(registry.Load()),
            (std::set<std::string>{"Library1.Class2", "Library2.Class1"}));

  registry.Unregister(MakeEntry(1, 1).library_path);
  EXPECT_EQ(ProgIds(registry.Load()), (std::set<std::string>{"Library2.Class1"}));
  // Removing a library that has no entries is not an error and leaves the others alone.
  registry.Unregister("/not/registered.ocx");
  EXPECT_EQ(registry.Load().size(), 1u);
  EXPECT_TRUE(registry.EntriesOf("/not/registered.ocx").empty());
}

// Both entries have the same CLSID and ProgID but different library paths. Replacing by path alone
// would keep the two side by side, so Register must also drop a class it is given from the library
// that held it before.
TEST_F(RegistryFile, NewestRegistrationOfAClassWins) {
  registry.Register(MakeEntry(1, 1, "/old").library_path, {MakeEntry(1, 1, "/old")});
  registry.Register(MakeEntry(1, 1, "/new").library_path, {MakeEntry(1, 1, "/new")});
  const std::vector<RegistryEntry> all = registry.Load();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].library_path, "/new/Library1.ocx");
}

TEST_F(RegistryFile, FindByProgIdWithoutRegardToCaseOrByClsidText) {
  const RegistryEntry entry = MakeEntry(3, 2);
  registry.Register(entry.library_path, {entry});
  ASSERT_TRUE(registry.Find("LIBRARY3.class2"));
  EXPECT_TRUE(SameEntry(*registry.Find("library3.Class2"), entry));
  std::string clsid = GuidToString(entry.clsid);
  EXPECT_TRUE(registry.Find(clsid));
  // CLSID text is matched without regard to case too, so the lower-case form must find the same
  // entry.
  std::transform(clsid.begin(), clsid.end(), clsid.begin(), ::tolower);
  EXPECT_TRUE(registry.Find(clsid));
  EXPECT_FALSE(registry.Find("Library3.Class9"));
  EXPECT_FALSE(registry.Find(GuidToString(MakeEntry(4, 4).clsid)));
}

// A line break inside a value would end its line in the text form, and a relative library path
// would depend on the reader's working folder. Both are refused before anything is stored, so the
// registry still loads as empty.
TEST_F(RegistryFile, RefusesEntriesTheTextCannotHold) {
  RegistryEntry entry = MakeEntry(1, 1);
  entry.prog_id = "Bad\nName";
  EXPECT_THROW(registry.Register(entry.library_path, {entry}), ComError);
  EXPECT_THROW(registry.Register("relative.ocx", {MakeEntry(1, 1)}), ComError);
  EXPECT_TRUE(registry.Load().empty());
}

TEST_F(RegistryFile, DamagedFileIsReportedAndNeverOverwritten) {
  registry.Register(MakeEntry(1, 1).library_path, {MakeEntry(1, 1)});
  const std::string damaged = ReadFile(registry.path()) + "junk line\n";
  // The temporary stream closes at the end of this statement, so the damaged text is on disk
  // before the next line reads it.
  std::ofstream(registry.path()) << damaged;
  EXPECT_THROW(registry.Load(), ComError);
  // Changes start from the entries already in the file. If a damaged file were taken for an empty
  // one, this call would write Library2 alone and lose Library1.
  EXPECT_THROW(registry.Register(MakeEntry(2, 1).library_path, {MakeEntry(2, 1)}), ComError);
  EXPECT_THROW(registry.Unregister(MakeEntry(1, 1).library_path), ComError);
  EXPECT_EQ(ReadFile(registry.path()), damaged);
}

TEST_F(RegistryFile, AFileAnyUserMayWriteIsNotUsed) {
  registry.Register(MakeEntry(1, 1).library_path, {MakeEntry(1, 1)});
  const std::string folder = directory.File("data/automation");
  // The folder matters as much as the file: whoever may write a folder can rename another file
  // over the registry, whatever the registry's own mode.
  for (const std::string& writable : {registry.path(), folder}) {
    chmod(writable.c_str(), 0777);
    // Writing always looks; reading looks whenever the file must be read again.
    const auto touched = [&](const std::function<void()>& use) {
      // `use` is captured by copy because the parameter refers to a temporary std::function that
      // is gone when the returned lambda runs.
      return [&, use] {
        // A null time argument sets both times to now. The file then no longer matches what this
        // process last read, so it must be read and checked again; otherwise Load and Find could
        // answer from memory and nothing would be thrown.
        utimensat(AT_FDCWD, registry.path().c_str(), nullptr, 0);
        use();
      };
    };
    for (const std::function<void()>& use : std::vector<std::function<void()>>{
             touched([&] { registry.Load(); }), touched([&] { registry.Find("Library1.Class1"); }),
             [&] { registry.Register(MakeEntry(2, 1).library_path, {MakeEntry(2, 1)}); },
             [&] { registry.Unregister(MakeEntry(1, 1).library_path); }}) {
      try {
        use();
        ADD_FAILURE() << "used a registry under " << writable;
      } catch (const ComError& error) {
        EXPECT_EQ(error.number(), 75);
        EXPECT_NE(
            Utf8FromUtf16(error.description())
                .find("The registry file \"" + registry.path() + "\" is not used, since the "),
            std::string::npos)
            << Utf8FromUtf16(error.description());
        // The advice must name the path that is really open to others: the file in the first
        // round, the folder in the second.
        EXPECT_NE(Utf8FromUtf16(error.description()).find("(fix: chmod o-w " + writable + ")"),
                  std::string::npos);
      }
    }
    // Restored before the next round so that the folder's mode alone causes the second refusal,
    // and so that the Load after the loop is accepted.
    chmod(writable.c_str(), writable == folder ? 0755 : 0644);
  }
  // Library1 is still there and Library2 is not, so the refused Unregister and Register changed
  // nothing.
  EXPECT_EQ(ProgIds(registry.Load()), (std::set<std::string>{"Library1.Class1"}));
  // A registry not made yet is judged by the folders it would go in.
  chmod(folder.c_str(), 0777);
  EXPECT_THROW(Registry(folder + "/new/registry.txt").Register("/x/y.ocx", {MakeEntry(3, 1)}),
               ComError);
  // The refusal must come before any folder is made, or a failed call would leave an empty "new"
  // behind.
  EXPECT_FALSE(std::filesystem::exists(folder + "/new"));
  chmod(folder.c_str(), 0755);
}

TEST_F(RegistryFile, EveryChangeOfTheFileIsSeenByTheNextRead) {
  registry.Register(MakeEntry(1, 1).library_path, {MakeEntry(1, 1)});
  // Makes this process remember the file's entries; the steps below each make that memory stale in
  // a different way.
  ASSERT_TRUE(registry.Find("Library1.Class1"));
  // Another writer (a new file renamed over this one).
  Registry(registry.path()).Register(MakeEntry(2, 1).library_path, {MakeEntry(2, 1)});
  EXPECT_TRUE(registry.Find("Library2.Class1"));
  // An edit in place that keeps the size and, on a coarse clock, the modification time.
  std::string text = ReadFile(registry.path());
  struct stat before;
  ASSERT_EQ(stat(registry.path().c_str(), &before), 0);
  const size_t at = text.find("prog_id=Library2.Class1");
  ASSERT_NE(at, std::string::npos);
  // 23 is the length of the old text: 8 for "prog_id=", 8 for "Library2", 1 for the dot and 6 for
  // "Class1". The new text is just as long, so the file keeps its size.
  text.replace(at, 23, "prog_id=Library2.Klass1");
  // Opening with in and out together does not truncate or replace the file, so its inode stays the
  // same.
  std::fstream(registry.path(), std::ios::in | std::ios::out | std::ios::binary) << text;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts the old access and modification times back. The inode and size match as well, which
  // leaves the change time as the sign of the edit: the system moves it on at this very call, and
  // no program can set it back this way.
  ASSERT_EQ(utimensat(AT_FDCWD, registry.path().c_str(), times, 0), 0);
  EXPECT_FALSE(registry.Find("Library2.Class1"));
  EXPECT_TRUE(registry.Find("Library2.Klass1"));
  // A file that went away means nothing registered.
  std::filesystem::remove(registry.path());
  // The remembered entries must not be served once the file is gone.
  EXPECT_FALSE(registry.Find("Library1.Class1"));
}

TEST(RegistryLocation, FromTheEnvironment) {
  // An optional tells a variable that was not set from one set to an empty string, so each can be
  // restored as it was.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"AUTOMATION_REGISTRY", "XDG_DATA_HOME", "HOME"}) {
    const char* value = getenv(name);
    // The value is copied into a string since the pointer from getenv may not survive the setenv
    // calls below.
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  setenv("HOME", "/home/ann", 1);
  unsetenv("AUTOMATION_REGISTRY");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(Registry::DefaultPath(), "/home/ann/.local/share/automation/registry.txt");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(Registry::DefaultPath(), "/home/ann/.local/share/automation/registry.txt");
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(Registry::DefaultPath(), "/data/automation/registry.txt");
  setenv("AUTOMATION_REGISTRY", "/tmp/r.txt", 1);
  EXPECT_EQ(Registry::DefaultPath(), "/tmp/r.txt");

  // A relative path names the file in the folder it was first read in, and keeps naming it.
  TemporaryDirectory first, second;
  const std::string started_in = std::filesystem::current_path().string();
  std::filesystem::current_path(first.path());
  setenv("AUTOMATION_REGISTRY", "relative-registry.txt", 1);
  const std::string absolute = first.File("relative-registry.txt");
  // The first read of the relative value fixes its folder. Each later result must equal this one,
  // although the working folder changes in between.
  EXPECT_EQ(Registry::DefaultPath(), absolute);
  EXPECT_EQ(Registry("relative-registry.txt").path(), absolute);
  std::filesystem::current_path(second.path());
  EXPECT_EQ(Registry::DefaultPath(), absolute);
  MakeRegistryPathAbsolute();  // what a program does at start, for the libraries it loads
  EXPECT_EQ(std::string(getenv("AUTOMATION_REGISTRY")), absolute);
  // Leaves the temporary folders before they go out of scope, so that later tests do not run in
  // them.
  std::filesystem::current_path(started_in);
  // Later tests in this process share the environment. The checks above are EXPECTs, which do not
  // return on failure, so a failed one still gets here.
  for (const Saved& s : saved) {
    if (s.value) {
      setenv(s.name, s.value->c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
}

// Runs `work(i)` in `count` child processes at once and expects each to exit with 0.
void RunInProcesses(int count, const std::function<void(int)>& work) {
  // All children are started before the first is waited for; waiting inside the first loop would
  // run them one after another and test no concurrency.
  std::vector<ChildProcess> children;
  for (int i = 0; i < count; ++i) children.emplace_back([&work, i](int) { work(i); });
  for (ChildProcess& child : children) EXPECT_EQ(child.Wait(), 0);
}

// The report pipe of a writer that stops itself before it renames (see the test below).
int stopping_writer_report = -1;

// The temporary files of the registry in `folder`.
size_t TemporaryFilesIn(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().starts_with(".registry.txt.tmp-") ? 1 : 0;
  return count;
}

TEST_F(RegistryFile, AWriterKilledMidWayLeavesNoTemporaryFileForLong) {
  registry.Register(MakeEntry(1, 1).library_path, {MakeEntry(1, 1)});
  const std::string folder = directory.File("data/automation");
  // Each round leaves one file, yet the count is 1 after each and not 1, 2, 3: every new writer
  // clears its predecessor's file. It also shows that a killed writer's lock does not outlive it.
  for (int round = 0; round < 3; ++round) {
    // The writer says when its temporary file is whole and waits there to be killed: the
    // moment a crash leaves the most behind.
    ChildProcess child([&](int report) {
      // The hook captures nothing, so it takes the pipe from this global, which is set before the
      // hook is installed.
      stopping_writer_report = report;
      SetSafeFileTestHook([](std::string_view point) {
        if (point != kSafeFileBeforeRename) return;
        Report(stopping_writer_report, 'r');
        // pause returns after a handled signal, hence the loop; leaving the hook would let the
        // rename go ahead.
        for (;;) ::pause();
      });
      registry.Register(MakeEntry(2, 1).library_path, {MakeEntry(2, round)});
    });
    char reached = 0;
    // The kill must wait for this report. A signal sent earlier could hit the writer before its
    // temporary file exists, and the count below would be 0.
    ASSERT_TRUE(child.Read(reached)) << "the writer ended before it renamed";
    child.Signal(SIGKILL);
    // Death by a signal is given as 128 plus its number, so 137 for SIGKILL, which is 9.
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    EXPECT_EQ(TemporaryFilesIn(folder), 1u) << "the killed writer left its temporary file";
  }
  // The next writer clears what the killed one left; the registry is whole and has none of
  // the killed writers' entries.
  registry.Register(MakeEntry(3, 1).library_path, {MakeEntry(3, 1)});
  EXPECT_EQ(TemporaryFilesIn(folder), 0u);
  const std::set<std::string> prog_ids = ProgIds(registry.Load());
  EXPECT_EQ(prog_ids.count("Library3.Class1"), 1u);
  EXPECT_EQ(prog_ids.count("Library2.Class0"), 0u);
}

TEST_F(RegistryFile, ConcurrentRegistrationsFromManyProcessesLoseNothing) {
  constexpr int kProcesses = 8;
  constexpr int kRounds = 10;
  // Each process changes a library of its own, so none may remove another's entries. A missing one
  // means that two writers started from the same old file and the later rename undid the earlier
  // change.
  RunInProcesses(kProcesses, [&](int i) {
    for (int round = 0; round < kRounds; ++round) {
      registry.Register(MakeEntry(i, 1).library_path, {MakeEntry(i, 1), MakeEntry(i, 2)});
    }
  });
  std::set<std::string> expected;
  for (int i = 0; i < kProcesses; ++i) {
    expected.insert("Library" + std::to_string(i) + ".Class1");
    expected.insert("Library" + std::to_string(i) + ".Class2");
  }
  const std::vector<RegistryEntry> all = registry.Load();
  // 8 processes with 2 classes each make 16 entries. The size is compared separately because the
  // set below would hide duplicates.
  EXPECT_EQ(all.size(), expected.size());
  EXPECT_EQ(ProgIds(all), expected);
}

TEST_F(RegistryFile, RacingRegisterAndUnregisterEndWithExactlyTheExpectedEntries) {
  // Even-numbered processes register and stay; odd ones register, unregister, register, and
  // finally unregister again.
  constexpr int kProcesses = 8;
  RunInProcesses(kProcesses, [&](int i) {
    const RegistryEntry entry = MakeEntry(i, 1);
    for (int round = 0; round < 5; ++round) {
      registry.Register(entry.library_path, {entry});
      // Odd processes end each round unregistered, so after the last one their entries must be
      // gone however the rounds interleave. Libraries 0, 2, 4 and 6 remain.
      if (i % 2 == 1) registry.Unregister(entry.library_path);
    }
  });
  std::set<std::string> expected;
  for (int i = 0; i < kProcesses; i += 2)
    expected.insert("Library" + std::to_string(i) + ".Class1");
  EXPECT_EQ(ProgIds(registry.Load()), expected);
}

// A name given for the registry that is no regular file is refused at once: a FIFO is never
// waited on (no writer may ever come), a device never read without end, and a file too large to
// be a registry never read into memory.
TEST(RegistryFileKinds, AnythingButARegularFileOfBoundedSizeIsRefusedAtOnce) {
  testing::TemporaryDirectory directory;
  const std::string fifo = directory.File("fifo.txt");
  // Nothing ever opens the other end, so a plain blocking open for reading would wait here
  // forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = directory.File("large.txt");
  std::ofstream(large) << "automation-registry 1\n";
  // 16 << 20 is 16777216, so the file is one byte over the limit. Its first line is a valid
  // header, which leaves the size as the reason expected for the refusal.
  std::filesystem::resize_file(large, (16 << 20) + 1);
  struct Case {
    std::string path;
    std::string says;
  };
  std::vector<Case> cases = {
      {fifo, "Cannot read the registry file \"" + fifo + "\": it is a FIFO, not a regular file"},
      {large, "it has 16777217 bytes, more than the 16 MiB it may have"},
  };
  // A zero device of one's own (the system's may be written by all, which the trust rule
  // refuses first): only root may make one.
  const std::string zero = directory.File("zero.txt");
  // mknod can fail even for root, as in some containers; the case is then left out rather than
  // failed.
  if (geteuid() == 0 && mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0)
    cases.push_back({zero, "it is a character device, not a regular file"});
  for (const Case& c : cases) {
    // Load runs in a child process, and the error it raises there is brought back as a number and
    // a description for the checks below.
    const testing::Raised raised =
        testing::RaisedInChildProcessBy([&] { Registry(c.path).Load(); });
    EXPECT_EQ(raised.number, 75) << c.path;
    EXPECT_NE(raised.description.find(c.says), std::string::npos) << raised.description;
  }
}

}  // namespace
}  // namespace automation
