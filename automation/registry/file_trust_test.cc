// The trust rule on files and folders another user or group could change. Such files can only be
// made by root, so the tests that need them run as root (as CI does) and are skipped otherwise.
#include "automation/registry/file_trust.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "automation/error.h"
#include "automation/registry/registry.h"
#include "automation/testing/raised_error.h"
#include "automation/testing/temporary_directory.h"

namespace automation {
namespace {

using testing::ErrorRaisedBy;
using testing::TemporaryDirectory;

// The user and group that own nothing of ours.
struct Stranger {
  // Zero is root, so a default Stranger is no stranger at all; SetUp puts the real numbers in
  // before a test body runs.
  uid_t uid = 0;
  gid_t gid = 0;
};
std::optional<Stranger> FindStranger() {
  // Both lookups return pointers into storage the C library owns and may reuse, so only the
  // numbers are copied out.
  const passwd* user = getpwnam("nobody");
  const group* other_group = getgrnam("nogroup");
  if (user == nullptr || other_group == nullptr) return std::nullopt;
  return Stranger{user->pw_uid, other_group->gr_gid};
}

// The helpers make an entry below the test's temporary directory, give it the owner and mode a
// case needs and return its full path. Owner and group default to 0, which is also the effective
// user here, because SetUp skips the tests for anyone but root.
struct FileTrustTest : ::testing::Test {
  TemporaryDirectory directory;
  Stranger stranger;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make files that belong to another user";
    const std::optional<Stranger> found = FindStranger();
    if (!found) GTEST_SKIP() << "this system has no user nobody or group nogroup";
    stranger = *found;
  }

  std::string Folder(const std::string& name, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    std::string path = directory.File(name);
    // Makes missing parents too and accepts a folder that is already there, so a second call can
    // change the owner and mode of a folder made earlier.
    std::filesystem::create_directories(path);
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    // Set with chmod because the mode of a newly made folder is cut down by the umask, which could
    // remove the very write bits a case is about.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string File(const std::string& name, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    std::string path = directory.File(name);
    // A header without class blocks parses as an empty registry, so the content gives the registry
    // no reason to refuse the file. The temporary stream is closed at the end of this statement.
    std::ofstream(path) << "automation-registry 1\n";
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string Link(const std::string& name, const std::string& target, uid_t uid = 0) {
    std::string path = directory.File(name);
    std::filesystem::create_symlink(target, path);
    // lchown changes the link itself; chown would follow it and change the owner of the target
    // instead.
    EXPECT_EQ(lchown(path.c_str(), uid, 0), 0);
    return path;
  }
};

// Each case builds its files through the helpers and returns the path to judge. An empty `says`
// demands an empty answer; other text need only occur somewhere in the answer, so a case may give
// just the telling part of it. The cases share one temporary directory, so each must use names of
// its own.
TEST_F(FileTrustTest, EachFileOrFolderAnotherMayChangeIsNamedWithTheFix) {
  const uid_t nobody = stranger.uid;
  const gid_t nogroup = stranger.gid;
  const struct {
    const char* name;
    std::function<std::string(FileTrustTest&)> make;  // gives the path to judge
    std::string says;  // with {path} for the path that is at fault; "" when trusted
  } cases[] = {
      {"a file of root's", [](FileTrustTest& t) { return t.File("a.txt", 0644); }, ""},
      {"a file of another user's, only its owner may write",
       [&](FileTrustTest& t) { return t.File("b.txt", 0644, nobody); },
       "the file \"{path}\" belongs to user " + std::to_string(nobody) +
           " (nobody), who could change what it holds (fix: chown root {path}, or use a file of "
           "your own)"},
      {"a file another group may write",
       [&](FileTrustTest& t) { return t.File("c.txt", 0664, 0, nogroup); },
       "the file \"{path}\" can be written by the group " + std::to_string(nogroup) +
           " (nogroup) (fix: chmod g-w {path})"},
      {"a file any user may write", [](FileTrustTest& t) { return t.File("d.txt", 0646); },
       "the file \"{path}\" can be written by any user (fix: chmod o-w {path})"},
      {"a folder of another user's",
       [&](FileTrustTest& t) {
         // The file inside is root's with mode 0644, so only the folder can be at fault: its owner
         // could put another file in its place.
         t.Folder("theirs", 0755, nobody);
         return t.File("theirs/registry.txt", 0644);
       },
       "the folder \"{dir}/theirs\" belongs to user " + std::to_string(nobody)},
      {"a folder another group may write",
       [&](FileTrustTest& t) {
         t.Folder("shared-group", 0775, 0, nogroup);
         return t.File("shared-group/registry.txt", 0644);
       },
       "the folder \"{dir}/shared-group\" can be written by the group"},
      {"a folder any user may write, not sticky",
       [](FileTrustTest& t) {
         // 0777 sets the group's write bit as well, but the bit for all users is checked first and
         // decides the message.
         t.Folder("open", 0777);
         return t.File("open/registry.txt", 0644);
       },
       "the folder \"{dir}/open\" can be written by any user (fix: chmod o-w {dir}/open)"},
      {"one's own file in a sticky folder of root's",
       [](FileTrustTest& t) {
         // 01777 is 0777 plus the sticky bit. As the folder is root's, the walk lets it pass and
         // goes on to judge the file by its own owner and mode.
         t.Folder("sticky", 01777);
         return t.File("sticky/mine.txt", 0644);
       },
       ""},
      {"another's file in a sticky folder of root's",
       [&](FileTrustTest& t) {
         t.Folder("sticky2", 01777);
         return t.File("sticky2/theirs.txt", 0644, nobody);
       },
       "the file \"{dir}/sticky2/theirs.txt\" belongs to user"},
      {"another's link in a sticky folder, to one's own file",
       [&](FileTrustTest& t) {
         t.Folder("sticky3", 01777);
         // The target would pass by itself. The answer must come from the link's owner, which is
         // checked before the link is read.
         const std::string target = t.File("real.txt", 0644);
         return t.Link("sticky3/registry.txt", target, nobody);
       },
       "the link \"{dir}/sticky3/registry.txt\" belongs to user " + std::to_string(nobody) +
           " (nobody), who could point it anywhere (fix: remove it, or make it again as root)"},
      {"one's own link to one's own file",
       [](FileTrustTest& t) { return t.Link("mine-link.txt", t.File("real2.txt", 0644)); }, ""},
      {"one's own link into a folder another may write",
       [&](FileTrustTest& t) {
         // The link and the file are both root's; the fault shows only when the walk goes on along
         // the link's target and meets this folder.
         t.Folder("elsewhere", 0777);
         t.File("elsewhere/registry.txt", 0644);
         return t.Link("into.txt", t.directory.File("elsewhere/registry.txt"));
       },
       "the folder \"{dir}/elsewhere\" can be written by any user"},
      {"a relative link through '..'",
       [&](FileTrustTest& t) {
         t.Folder("up/down", 0755);
         // The call above made both folders as root; this one hands only the upper one to the
         // other user.
         t.Folder("up", 0755, nobody);
         t.File("up/down/registry.txt", 0644);
         t.Folder("near", 0755);
         // The target counts from the link's own folder: from near, ".." leads back to the
         // temporary directory, and then "up" is judged and fails before "down" or the file is
         // reached.
         return t.Link("near/registry.txt", "../up/down/registry.txt");
       },
       "the folder \"{dir}/up\" belongs to user"},
      {"a file that does not exist yet, in a folder of another's",
       [&](FileTrustTest& t) {
         t.Folder("future", 0755, nobody);
         // Only names the path and makes no file. The walk judges the folder before it looks for
         // the missing name, so the folder's fault is still reported.
         return t.directory.File("future/registry.txt");
       },
       "the folder \"{dir}/future\" belongs to user"},
  };
  for (const auto& c : cases) {
    const std::string path = c.make(*this);
    std::string expected = c.says;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{path}", path}, {"{dir}", directory.path()}}) {
      // Replaces one placeholder at a time until none is left, as a message may hold several: for
      // /t/c.txt, "chmod g-w {path}" becomes "chmod g-w /t/c.txt". The search starts again from
      // the front each time, so it ends only if the inserted path does not contain the
      // placeholder.
      for (size_t at; (at = expected.find(key)) != std::string::npos;)
        expected.replace(at, key.size(), value);
    }
    const std::string problem = WhoElseMayWrite(path);
    if (expected.empty()) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(expected), std::string::npos)
          << c.name << ":\n  " << problem << "\n  wanted " << expected;
    }
  }
}

// A group of one's own, named as oneself with no other member, is oneself: a umask of 002 leaves
// files that group may write, and they are no one else's to change.
TEST_F(FileTrustTest, TheUsersOwnPrivateGroupMayWrite) {
  // The exception needs a group named as the user with no other member, so the test makes sense
  // only where root's group is like that. A null first element of gr_mem means that no member is
  // listed.
  const group* root_group = getgrgid(0);
  if (root_group == nullptr || std::string(root_group->gr_name) != "root" ||
      root_group->gr_mem[0] != nullptr)
    GTEST_SKIP() << "root's group here has members or another name";
  // 0664 sets the group's write bit, so the empty answer has to come from the private group
  // exception.
  EXPECT_EQ(WhoElseMayWrite(File("private.txt", 0664, 0, 0)), "");
}

// The registry refuses to be read when another user could have written it; the library it names
// is refused by the loader's own check (loader_test.cc).
TEST_F(FileTrustTest, ARegistryOfAnotherUsersIsNotRead) {
  // Mode 0644 leaves the owner as the only fault, and Load checks that before it reads the file.
  const std::string path = File("registry.txt", 0644, stranger.uid);
  const ComError error = ErrorRaisedBy([&] { Registry(path).Load(); });
  EXPECT_EQ(error.number(), 75);
  EXPECT_NE(Utf8FromUtf16(error.description())
                .find("The registry file \"" + path + "\" is not used, since the file \"" + path +
                      "\" belongs to user " + std::to_string(stranger.uid)),
            std::string::npos)
      << Utf8FromUtf16(error.description());
}

}  // namespace
}  // namespace automation
