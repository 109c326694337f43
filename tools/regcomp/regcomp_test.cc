/*
 * Drives the tool through regcomp_tool::Run and checks its status, output and error text against
 * real component libraries. The fixture gives each test a registry file in a temporary directory,
 * and its Regcomp helper puts that path in front of the arguments and keeps what the last run
 * printed. Tests that damage a library work on a copy and do so after registering it, unless the
 * refusal to register is what they check. Runs that might hang, exit or compete with each other
 * happen in child processes.
 */
#include "tools/regcomp/regcomp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "automation/host/isolated_load.h"
#include "automation/registry/registry.h"
#include "automation/testing/child_process.h"
#include "automation/testing/temporary_directory.h"
#include "automation/testing/test_helpers.h"

namespace regcomp_tool {
namespace {

using automation::testing::ChildProcess;
using automation::testing::TemporaryDirectory;

// The directory comes from a macro set by the build. It must stay above the three paths, because
// constants in one source file are initialised in the order of their definitions.
const std::string kTestingDirectory = AUTOMATION_TESTING_DIR;
const std::string kTestComponent = kTestingDirectory + "/TestComponent.dll";
const std::string kFailingFactory = kTestingDirectory + "/FailingFactory.dll";
const std::string kCrashingFactory = kTestingDirectory + "/CrashingFactory.dll";

// `directory` has to be declared before `registry`, whose initialiser asks it for a path; members
// are initialised in declaration order.
struct RegcompTest : ::testing::Test {
  TemporaryDirectory directory;
  std::string registry = directory.File("registry.txt");
  std::string out, err;

  // Run leaves the variable set in this process, so it is removed here lest the next test inherit
  // a path in a deleted directory.
  void TearDown() override { unsetenv("AUTOMATION_REGISTRY"); }

  // Replaces `out` and `err` on each call, so an expectation sees only the latest command. `args`
  // is taken by value because the registry option is inserted at its front.
  int Regcomp(std::vector<std::string> args) {
    args.insert(args.begin(), {"--registry", registry});
    std::ostringstream out_stream, err_stream;
    const int status = regcomp_tool::Run(args, out_stream, err_stream);
    out = out_stream.str();
    err = err_stream.str();
    return status;
  }
};

// One library goes through its whole life in the registry, each step relying on the entry that the
// first one made.
TEST_F(RegcompTest, RegisterListVerifyDescribeUnregister) {
  ASSERT_EQ(Regcomp({"register", kTestComponent}), kSuccess) << err;
  EXPECT_NE(out.find("registered TestComponent.Widget {"), std::string::npos) << out;

  ASSERT_EQ(Regcomp({"list"}), kSuccess);
  // The two spaces are the gap between columns: this ProgID is longer than its heading, so it sets
  // the width and gets no further padding.
  EXPECT_NE(out.find("TestComponent.Widget  {"), std::string::npos) << out;
  // The registry holds the resolved path of the library, so the expected text is made canonical
  // too.
  EXPECT_NE(out.find(std::filesystem::canonical(kTestComponent).string()), std::string::npos);

  EXPECT_EQ(Regcomp({"verify"}), kSuccess) << out;
  EXPECT_NE(out.find("ok    TestComponent.Widget"), std::string::npos) << out;
  EXPECT_EQ(Regcomp({"verify", kTestComponent}), kSuccess) << out;

  ASSERT_EQ(Regcomp({"describe", kTestComponent}), kSuccess) << err;
  for (const char* expected :
       {"library TestComponentLib 1.0", "coclass Widget 1.0", "dispinterface _Widget",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line of the description, split
        "[8] id(0x00000005) method Increment([in, out] Long* Value, [in, optional] Long Step) As "
        "Long",
        "enum RING_RESPONSE", "bitmap 30000: 16 x 15, 16 colours",
        "version: file 1.0.0.0 \"1.00\", product 1.0.0.0 \"1.00\", OLESelfRegister"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }

  ASSERT_EQ(Regcomp({"unregister", kTestComponent}), kSuccess) << err;
  // The singular form also shows that exactly one entry was removed.
  EXPECT_NE(out.find("(1 class)"), std::string::npos) << out;
  ASSERT_EQ(Regcomp({"list"}), kSuccess);
  EXPECT_NE(out.find("no classes registered"), std::string::npos) << out;
}

TEST_F(RegcompTest, VerifyNamesEachBrokenEntryAndFails) {
  const std::string moved = directory.File("Moved.dll");
  std::filesystem::copy_file(kTestComponent, moved);
  ASSERT_EQ(Regcomp({"register", moved}), kSuccess) << err;
  // The file goes only after it has been registered, since registering needs a library that loads.
  // This leaves an entry that points at nothing.
  std::filesystem::remove(moved);
  ASSERT_EQ(Regcomp({"register", kFailingFactory}), kSuccess) << err;

  // The two entries fail for different reasons, a missing file and a factory that makes no object,
  // and both must be reported in one run.
  EXPECT_EQ(Regcomp({"verify"}), kFailure);
  EXPECT_NE(out.find("FAIL  TestComponent.Widget  " + moved + ": The library file \"" + moved +
                     "\" does not exist"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("FAIL  FailingFactory.Broken"), std::string::npos) << out;
  EXPECT_NE(out.find("2 entries, 2 failures"), std::string::npos) << out;

  // A file that is gone can still be unregistered.
  ASSERT_EQ(Regcomp({"unregister", moved}), kSuccess) << err;
  ASSERT_EQ(Regcomp({"list"}), kSuccess);
  EXPECT_EQ(out.find("TestComponent.Widget"), std::string::npos) << out;

  // So can a file that no longer loads (a broken rebuild over a registered library); the other
  // library's entry stays.
  const std::string broken = directory.File("Broken.dll");
  // A copy of the same component, so it registers the same ProgID as the entry just removed.
  // Finding that ProgID gone below therefore speaks for this copy.
  std::filesystem::copy_file(kTestComponent, broken);
  ASSERT_EQ(Regcomp({"register", broken}), kSuccess) << err;
  // Leaves only the first 100 bytes, so the file exists but cannot be loaded, unlike the deleted
  // one above.
  std::filesystem::resize_file(broken, 100);
  ASSERT_EQ(Regcomp({"unregister", broken}), kSuccess) << err;
  EXPECT_NE(out.find("(1 class)"), std::string::npos) << out;
  ASSERT_EQ(Regcomp({"list"}), kSuccess);
  EXPECT_EQ(out.find("TestComponent.Widget"), std::string::npos) << out;
  EXPECT_NE(out.find("FailingFactory.Broken"), std::string::npos) << out;
}

TEST_F(RegcompTest, ProcessesRegisteringAtOnceLeaveEveryEntry) {
  // Eight processes, each registering one of the two libraries over and over through the
  // libraries' own DllRegisterServer, while the others rewrite the same file.
  std::vector<ChildProcess> children;
  // Even numbers register FailingFactory and odd ones TestComponent, four processes each. With ten
  // rounds that makes 80 registrations on one file.
  for (int i = 0; i < 8; ++i) {
    // Each child works on its own copy of the fixture, so the `out` and `err` that Regcomp
    // overwrites are not shared; only the registry file is.
    children.emplace_back([&, i](int) {
      int status = 0;
      // Stops at the first failure and keeps its status, which becomes the child's exit status and
      // is seen by Wait below.
      for (int round = 0; round < 10 && status == 0; ++round)
        status = Regcomp({"register", i % 2 ? kTestComponent : kFailingFactory});
      return status;
    });
  }
  for (ChildProcess& child : children) EXPECT_EQ(child.Wait(), 0);
  ASSERT_EQ(Regcomp({"list"}), kSuccess);
  EXPECT_NE(out.find("TestComponent.Widget"), std::string::npos) << out;
  EXPECT_NE(out.find("FailingFactory.Broken"), std::string::npos) << out;
  // The count catches both kinds of damage: a lost update would leave fewer than three lines, a
  // doubled entry more.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // a heading and two classes
}

TEST_F(RegcompTest, BadUseAndBadFilesGiveClearErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, kBadUsage, "no command given"},
      {{"frobnicate"}, kBadUsage, "unknown command \"frobnicate\""},
      {{"register"}, kBadUsage, "register takes one library file"},
      {{"list", "extra"}, kBadUsage, "list takes no argument"},
      {{"describe", directory.File("none.ocx")}, kFailure, "does not exist (error 53)"},
      {{"register", directory.File("none.ocx")}, kFailure, "does not exist"},
      {{"verify", kTestComponent}, kFailure, "has no entries"},
  };
  // Each case looks for its text in `err`, so an error printed among the results would fail. One
  // test covers wrong usage, refused before any command runs, and commands that ran and failed.
  for (const auto& c : cases) {
    EXPECT_EQ(Regcomp(c.args), c.status) << c.says;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  std::ostringstream out_stream, err_stream;
  // Calls Run without the fixture's helper, so that the option without its value is the whole
  // command line.
  EXPECT_EQ(regcomp_tool::Run({"--registry"}, out_stream, err_stream), kBadUsage);
  EXPECT_NE(err_stream.str().find("--registry needs a value (PATH)"), std::string::npos);
}

// Three entries with three fates: one loads, one aborts while making its object, and one has a
// damaged file. The crash must not cost the others their lines.
TEST_F(RegcompTest, VerifyGivesEveryEntryItsLineWhenALibraryCrashes) {
  for (const std::string& library : {kTestComponent, kCrashingFactory})
    ASSERT_EQ(Regcomp({"register", library}), kSuccess) << err;
  // Registered whole, then cut short where it lies.
  const std::string truncated = directory.File("FailingFactory.dll");
  std::filesystem::copy_file(kFailingFactory, truncated);
  ASSERT_EQ(Regcomp({"register", truncated}), kSuccess) << err;
  // FailingFactory would fail even when whole, so the expectation below names the damage as the
  // reason and not just the failure.
  std::filesystem::resize_file(truncated, 3000);

  EXPECT_EQ(Regcomp({"verify"}), kFailure);
  // The lines are searched for one by one, so their order is free; the summary makes sure that no
  // further entry was counted.
  for (const std::string& line :
       {std::string("ok    TestComponent.Widget"),
        "FAIL  CrashingFactory.Crash  " + std::filesystem::canonical(kCrashingFactory).string() +
            ": crashed while creating an object: signal 6 (Aborted)",
        "FAIL  FailingFactory.Broken  " + truncated + ": \"" + truncated +
            "\" could not be loaded: it is truncated or damaged",
        std::string("3 entries, 2 failures\n")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

TEST_F(RegcompTest, AnEntryThatHangsIsStoppedAtTheTimeLimit) {
  ASSERT_EQ(Regcomp({"register", kCrashingFactory}), kSuccess) << err;
  // Copied out of the temporary Registry, so the entry can be used after that object is gone.
  const automation::RegistryEntry entry =
      *automation::Registry(registry).Find("CrashingFactory.Crash");
  // Set only after registration, and in the environment because that is how the setting reaches
  // the library in the child process.
  setenv("CRASHING_FACTORY_HANGS", "1", 1);
  // A short limit keeps the test quick, and 2500 ms also checks that a fraction of a second is
  // printed, as "2.5 s".
  const std::string verdict =
      automation::VerifyInChildProcess(entry, std::chrono::milliseconds(2500));
  unsetenv("CRASHING_FACTORY_HANGS");
  EXPECT_EQ(verdict, "did not finish within 2.5 s while creating an object");
}

// regcomp as a program, in a child process, its standard output a file (so fully buffered, as
// in a pipe): what it printed, and its exit status.
struct ProgramRun {
  int status;
  std::string out;
};
// Runs the tool with the real std::cout in a child and reads the file back afterwards. A library
// that ends its process, or a buffer written twice, then shows up as it would for a user.
ProgramRun RunRegcompProgram(const std::vector<std::string>& args, const std::string& out_file) {
  ChildProcess child([&](int) {
    const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If the output cannot be redirected the child ends with 99 before the tool has run, so the
    // test fails on the status rather than on missing text.
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 99;
    const int status = regcomp_tool::Run(args, std::cout, std::cerr);
    // Both layers are emptied, the C++ stream and then the C library's buffers, so that the text
    // is in the file before the child ends.
    std::cout.flush();
    fflush(nullptr);
    return status;
  });
  // Waiting comes before reading; otherwise the file could be read while the child is still
  // writing it.
  const int status = child.Wait();
  std::ifstream in(out_file);
  std::ostringstream text;
  text << in.rdbuf();
  return {status, text.str()};
}

// A library whose start-up code calls exit() ends the child that loads it; the lines printed
// before stay printed once, and registering it says what its start-up code did.
TEST_F(RegcompTest, ALibraryThatExitsAsItStartsIsReportedOnceAndNotRegistered) {
  // A copy under another name, so the expected messages can name a path of this test. It is
  // registered before the variable is set, while its start-up code still lets it load.
  const std::string exits = directory.File("Exits.dll");
  std::filesystem::copy_file(kCrashingFactory, exits);
  for (const std::string& library : {kTestComponent, kFailingFactory, exits})
    ASSERT_EQ(Regcomp({"register", library}), kSuccess) << err;
  setenv("CRASHING_FACTORY_AT_START", "exit", 1);
  const ProgramRun verify =
      RunRegcompProgram({"--registry", registry, "verify"}, directory.File("verify.out"));
  // Uses a registry file that does not exist yet, so its absence afterwards proves that the
  // refused registration wrote nothing.
  const ProgramRun registered =
      RunRegcompProgram({"--registry", directory.File("other.txt"), "register", exits},
                        directory.File("register.out"));
  unsetenv("CRASHING_FACTORY_AT_START");

  EXPECT_EQ(verify.status, kFailure);
  // Three entries and the summary make four lines. If a child that exits also wrote out the buffer
  // inherited from its parent, earlier lines would appear twice and the count would be higher.
  EXPECT_EQ(std::count(verify.out.begin(), verify.out.end(), '\n'), 4) << verify.out;
  EXPECT_NE(verify.out.find("FAIL  CrashingFactory.Crash  " + exits +
                            ": the library's start-up code ended the process with exit status 0\n"),
            std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("3 entries, 2 failures\n"), std::string::npos) << verify.out;
  EXPECT_EQ(registered.status, kFailure);
  EXPECT_EQ(registered.out, "");
  EXPECT_FALSE(std::filesystem::exists(directory.File("other.txt")));
  // The message on standard error, from the same run made here.
  setenv("CRASHING_FACTORY_AT_START", "exit", 1);
  // This run is in the test's own process, so getting an answer at all shows that the library's
  // exit() ended only a child.
  EXPECT_EQ(Regcomp({"register", exits}), kFailure);
  unsetenv("CRASHING_FACTORY_AT_START");
  EXPECT_EQ(err, "regcomp: \"" + exits +
                     "\" could not be loaded: the library's start-up code ended the process with "
                     "exit status 0 (error 48)\n");
}

// A registry that is a FIFO is refused at once by every command that reads it (run in a child
// process, so that a wait for a writer would end at the limit and fail).
TEST_F(RegcompTest, ARegistryThatIsAFifoIsRefusedAtOnce) {
  // The FIFO stands at the path where the registry file belongs, and nobody opens it for writing,
  // so a plain blocking open for reading would never return.
  ASSERT_EQ(mkfifo(registry.c_str(), 0600), 0);
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"list"}, {"verify"}, {"register", kTestComponent}}) {
    ChildProcess child([&](int) {
      const int status = Regcomp(command);
      // The child's `err` is lost to the parent when it ends, so it is passed on to standard error
      // to explain a failure.
      std::cerr << err;
      // Folds both conditions, the status and the message, into an exit status of 0, the one thing
      // the parent checks.
      return status == kFailure &&
                     err.find("\"" + registry + "\": it is a FIFO") != std::string::npos
                 ? 0
                 : 1;
    });
    // The deadline is counted from this command's start, so each of the three has its own 20
    // seconds.
    EXPECT_EQ(child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)), 0)
        << command[0];
  }
}

TEST_F(RegcompTest, ATruncatedLibraryIsRefusedByEveryCommand) {
  const std::string truncated = directory.File("Truncated.dll");
  std::filesystem::copy_file(kTestComponent, truncated);
  std::filesystem::resize_file(truncated, 3000);
  for (const char* command : {"register", "describe", "unregister"}) {
    const int status = Regcomp({command, truncated});
    EXPECT_NE(err.find("truncated or damaged"), std::string::npos) << command << ": " << err;
    // Unregistering reports the damage as a note on `err` and still succeeds, so only its message
    // is checked here.
    if (std::string(command) != "unregister") {
      EXPECT_EQ(status, kFailure) << command;
    }
  }
}

TEST_F(RegcompTest, FollowsTheUsualCommandLineConventions) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"list", "--help"}}) {
    // The last case has a command as well: help wins over it, and the empty `err` shows that no
    // usage error was reported.
    EXPECT_EQ(Regcomp(args), kSuccess) << args[0];
    EXPECT_TRUE(out.starts_with("usage: regcomp")) << out;
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(Regcomp({"--version"}), kSuccess);
  EXPECT_TRUE(out.starts_with("regcomp ")) << out;

  // Options anywhere, in either spelling: the registry named last is the one used.
  const std::string other = directory.File("other.txt");
  std::ostringstream out_stream, err_stream;
  // Goes to Run directly, without the option that the helper puts in front, so the one after the
  // operands is the only --registry on the line.
  ASSERT_EQ(regcomp_tool::Run({"register", kTestComponent, "--registry=" + other}, out_stream,
                              err_stream),
            kSuccess)
      << err_stream.str();
  EXPECT_TRUE(std::filesystem::exists(other));
  // Back to the fixture's own registry, which is still empty at this point; the two classes become
  // the two rows of the table.
  ASSERT_EQ(Regcomp({"register", kFailingFactory}), kSuccess) << err;
  ASSERT_EQ(Regcomp({"register", kTestComponent}), kSuccess) << err;

  // The list is a table: a heading, then one aligned row a class.
  ASSERT_EQ(Regcomp({"list"}), kSuccess);
  std::istringstream lines(out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u) << out;
  EXPECT_TRUE(rows[0].starts_with("ProgID ")) << out;
  // A class id is printed starting with '{', so its position must equal that of the heading.
  // "FailingFactory.Broken" has 21 characters and "TestComponent.Widget" 20, so the shorter one
  // lines up only if it is padded.
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].find('{'), rows[0].find("CLSID")) << out;
}

}  // namespace
}  // namespace regcomp_tool
