/*
 * Exercises the safe writer against real files in a fresh temporary folder per test. Put and
 * Contents go through plain streams, so what they set up and see does not depend on the code under
 * test. Most writes go through WriteFileSafely; the tests that must look at the target before
 * Commit, or leave Commit out, hold a SafeFileWriter in an inner scope so that its destructor has
 * run before the folder is examined. Refusals are checked through FailureOf, and stale names are
 * built with TemporaryFileName and the id of an ended process.
 */
#include "automation/registry/safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "automation/error.h"
#include "automation/testing/child_process.h"
#include "automation/testing/temporary_directory.h"
#include "automation/testing/test_helpers.h"

namespace automation {
namespace {

using testing::TemporaryDirectory;

// A file that cannot be opened also gives "", so absence has to be checked separately. On a FIFO
// this blocks until a writer opens it and reads until the last writer closes.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary destroyed at the end of the statement, so the bytes are in the file
// before the next line runs. It follows links and truncates.
void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Names in `folder` other than `keep`: what a writer left behind.
std::vector<std::string> OthersIn(const std::string& folder, const std::set<std::string>& keep) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (!keep.count(entry.path().filename().string()))
      names.push_back(entry.path().filename().string());
  return names;
}

// The id of a process that has ended.
pid_t GoneProcess() {
  testing::ChildProcess child([](int) {});
  // The child must be waited for before its id is used: kill(pid, 0) still succeeds on a zombie,
  // and the writer would then take it for one still at work.
  child.Wait();
  return child.pid();
}

std::string FailureOf(const std::function<void()>& write) {
  try {
    write();
  } catch (const ComError& error) {
    // 75 is the default number, so callers must leave options.error_number alone. An exception of
    // another type passes through and fails the test.
    EXPECT_EQ(error.number(), 75);
    return Utf8FromUtf16(error.description());
  }
  ADD_FAILURE() << "the write succeeded";
  return "";
}

TEST(SafeFileTest, ReplacesARegularFileWholeAndKeepsItsPermissions) {
  TemporaryDirectory dir;
  const std::string file = dir.File("out.csv");
  Put(file, "old contents");
  // 0640 differs from the 0644 a new file gets under the common umask 022, so the later check
  // shows that the mode was copied.
  chmod(file.c_str(), 0640);
  {
    SafeFileWriter writer(file);
    writer.Write(std::string(200000, 'x'));  // several blocks: the old file stays until Commit
    // 200000 bytes exceed the 65536 at which Write flushes, so they have already left the buffer
    // for the temporary file.
    EXPECT_EQ(Contents(file), "old contents");
    writer.Commit();
  }
  EXPECT_EQ(Contents(file), std::string(200000, 'x'));
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(OthersIn(dir.path(), {"out.csv"}).empty());

  // Nothing is at this name, so the writer takes its ENOENT path, with no old mode or owner to
  // carry over.
  WriteFileSafely(dir.File("new.txt"), "fresh");
  EXPECT_EQ(Contents(dir.File("new.txt")), "fresh");
}

TEST(SafeFileTest, AWriterThatGoesWithoutCommitLeavesTheOldFile) {
  TemporaryDirectory dir;
  const std::string file = dir.File("registry.txt");
  Put(file, "old contents");
  {
    SafeFileWriter writer(file);
    // Above the flush threshold too, so the temporary file holds data when the destructor removes
    // it.
    writer.Write(std::string(100000, 'y'));
  }
  EXPECT_EQ(Contents(file), "old contents");
  EXPECT_TRUE(OthersIn(dir.path(), {"registry.txt"}).empty());
}

TEST(SafeFileTest, ALinkKeepsItsPlaceAndTheFileItNamesIsReplaced) {
  TemporaryDirectory dir;
  Put(dir.File("real.txt"), "old");
  std::filesystem::create_symlink(dir.File("real.txt"), dir.File("link.txt"));
  WriteFileSafely(dir.File("link.txt"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
  EXPECT_EQ(Contents(dir.File("real.txt")), "new");
}

// A link another user made is never followed, whatever folder it stands in: a shared one as
// /tmp is (sticky), one that anyone may write and is not sticky, or one of our own.
TEST(SafeFileTest, ALinkAnotherUserMadeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
  for (const mode_t folder_mode : {01777, 0777, 0755}) {
    SCOPED_TRACE(folder_mode);
    TemporaryDirectory dir;
    const std::string folder = dir.File("folder");
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), folder_mode);
    Put(dir.File("mine.txt"), "my own file");
    chmod(dir.File("mine.txt").c_str(), 0600);
    const std::string planted = folder + "/out.csv";
    std::filesystem::create_symlink(dir.File("mine.txt"), planted);
    // lchown changes the link itself; chown would follow it and give away mine.txt instead.
    ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
    const std::string said = FailureOf([&] { WriteFileSafely(planted, "exported rows"); });
    EXPECT_NE(said.find("a link that another user made"), std::string::npos) << said;
    EXPECT_EQ(Contents(dir.File("mine.txt")), "my own file");
    // A link of our own there is followed as anywhere else.
    ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
    WriteFileSafely(planted, "exported rows");
    EXPECT_EQ(Contents(dir.File("mine.txt")), "exported rows");
  }
}

TEST(SafeFileTest, AFifoIsWrittenDirectlyAndStaysAFifo) {
  TemporaryDirectory dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string read_back;
  // Opening a FIFO for writing waits for a reader, so the reader needs its own thread. It finishes
  // once Commit closes the writing end.
  std::thread reader([&] { read_back = Contents(fifo); });
  WriteFileSafely(fifo, "through the pipe");
  reader.join();
  EXPECT_EQ(read_back, "through the pipe");
  struct stat info;
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(SafeFileTest, DashMeansStandardOutputOnlyWhenAsked) {
  TemporaryDirectory dir;
  const std::string captured = dir.File("stdout");
  // Text still in the stdio buffer would otherwise land in the captured file.
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  FileWriteOptions options;
  options.dash_is_standard_output = true;
  WriteFileSafely("-", "to standard output\n", options);
  // The writer uses write() on the descriptor and Commit has emptied its buffer, so nothing is
  // pending when the old output is put back.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(Contents(captured), "to standard output\n");
  EXPECT_GE(write(STDOUT_FILENO, "", 0), 0) << "standard output was closed";
}

TEST(SafeFileTest, WhatIsNeverReplacedIsRefusedByName) {
  TemporaryDirectory dir;
  std::filesystem::create_directory(dir.File("folder"));
  std::filesystem::create_symlink(dir.File("missing"), dir.File("dangling"));
  FileWriteOptions options;
  options.what = "the CSV file";
  // Each case stops at a different step: the folder at the final file type check, the dangling
  // link when stat follows it, the missing folder when the temporary file is opened, and the empty
  // name before any system call.
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {dir.File("folder"), "it is a folder, which is never replaced"},
      {dir.File("dangling"), "it is a link to a file that does not exist"},
      {dir.File("no-such-folder/out.csv"), "cannot create a temporary file"},
      {"", "no file name was given"},
  };
  for (const auto& c : cases) {
    const std::string said = FailureOf([&] { WriteFileSafely(c.path, "x", options); });
    EXPECT_NE(said.find("Cannot write the CSV file \"" + c.path + "\""), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST(SafeFileTest, TheNextWriterRemovesWhatAKilledWriterLeft) {
  TemporaryDirectory dir;
  const std::string file = dir.File("registry.txt");
  Put(dir.File("victim"), "must survive");
  const std::string stale_file = TemporaryFileName("registry.txt", GoneProcess(), "1a2b");
  const std::string stale_link = TemporaryFileName("registry.txt", GoneProcess(), "3c");
  // The parent is a live process other than this one. Our own id would not test the liveness
  // check, since the writer skips its own files before reaching it.
  const std::string alive = TemporaryFileName("registry.txt", getppid(), "4d");
  const std::string other = TemporaryFileName("other.txt", GoneProcess(), "5e");
  Put(dir.File(stale_file), "half a registry");
  std::filesystem::create_symlink(dir.File("victim"), dir.File(stale_link));
  Put(dir.File(alive), "a writer still at work");
  Put(dir.File(other), "another file's");

  WriteFileSafely(file, "whole");
  EXPECT_EQ(Contents(file), "whole");
  EXPECT_FALSE(std::filesystem::exists(dir.File(stale_file)));
  // The link must go while its target stays: unlinkat removes the entry without following it.
  EXPECT_FALSE(std::filesystem::is_symlink(dir.File(stale_link)));
  EXPECT_EQ(Contents(dir.File("victim")), "must survive");
  EXPECT_TRUE(std::filesystem::exists(dir.File(alive)));
  EXPECT_TRUE(std::filesystem::exists(dir.File(other)));
}

TEST(SafeFileTest, TemporaryNamesAreRecognisedExactly) {
  const std::string name = TemporaryFileName("out.csv", 4242, "beef");
  EXPECT_EQ(TemporaryFileOwner("out.csv", name), 4242);
  // In order: no prefix, no digits, nothing after the pid, an empty unique part, a pid that is no
  // number, characters outside lower-case hex, and two names made for other targets.
  for (const std::string& not_ours :
       {std::string("out.csv"), std::string(".out.csv.tmp-"), std::string(".out.csv.tmp-12"),
        std::string(".out.csv.tmp-12-"), std::string(".out.csv.tmp-x-1"),
        std::string(".out.csv.tmp-12-XYZ"), std::string(".out.csvx.tmp-12-ab"),
        TemporaryFileName("in.csv", 12, "ab")}) {
    EXPECT_FALSE(TemporaryFileOwner("out.csv", not_ours)) << not_ours;
  }
  const std::string long_name(255, 'n');
  // The worst case is 1 for the dot, 200 kept name bytes, 5 for the mark, 10 pid digits, 1 dash
  // and 16 hex digits: 233 bytes.
  EXPECT_LE(TemporaryFileName(long_name, 2147483647, "ffffffffffffffff").size(), 255u);
  // Both functions cut the target name to the same 200 bytes, so a shortened name still matches
  // its target.
  EXPECT_EQ(TemporaryFileOwner(long_name, TemporaryFileName(long_name, 7, "a")), 7);
}

}  // namespace
}  // namespace automation
