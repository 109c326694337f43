#include "automation/registry/file_trust.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

namespace automation {

namespace {

// Links followed on one path beyond this many are a loop; opening the path will say so.
constexpr int kMostLinks = 40;

std::string UserName(uid_t uid) {
  char buffer[1024];
  passwd entry, *found = nullptr;
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

// "user 65534 (nobody)".
std::string DescribeUser(uid_t uid) {
  const std::string name = UserName(uid);
  return "user " + std::to_string(uid) + (name == std::to_string(uid) ? "" : " (" + name + ")");
}

std::string DescribeGroup(gid_t gid) {
  char buffer[4096];
  group entry, *found = nullptr;
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return "group " + std::to_string(gid) + " (" + found->gr_name + ")";
  return "group " + std::to_string(gid);
}

bool TrustedOwner(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

// The user's private group: the user's own primary group, named as the user, with no member
// listed but the user.
bool IsPrivateGroupOfTheUser(gid_t gid) {
  char user_buffer[1024], group_buffer[4096];
  passwd user, *found_user = nullptr;
  group entry, *found_group = nullptr;
  if (getpwuid_r(geteuid(), &user, user_buffer, sizeof user_buffer, &found_user) != 0 ||
      found_user == nullptr || found_user->pw_gid != gid)
    return false;
  if (getgrgid_r(gid, &entry, group_buffer, sizeof group_buffer, &found_group) != 0 ||
      found_group == nullptr || std::string_view(found_group->gr_name) != found_user->pw_name)
    return false;
  for (char** member = found_group->gr_mem; *member != nullptr; ++member)
    if (std::string_view(*member) != found_user->pw_name) return false;
  return true;
}

// What is wrong with one file or folder on the way, "" when nothing.
std::string ProblemWithEntry(const std::string& path, const struct stat& info) {
  const bool folder = S_ISDIR(info.st_mode);
  const std::string kind = std::string(folder ? "the folder \"" : "the file \"") + path + "\"";
  if (!TrustedOwner(info.st_uid))
    return kind + " belongs to " + DescribeUser(info.st_uid) +
           ", who could change what it holds (fix: chown " + UserName(geteuid()) + " " + path +
           ", or use a " + (folder ? "folder" : "file") + " of your own)";
  // Where only an entry's owner may replace it, the entries are judged on their own.
  const bool shared_sticky = folder && (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
  if ((info.st_mode & S_IWOTH) != 0 && !shared_sticky)
    return kind + " can be written by any user (fix: chmod o-w " + path + ")";
  if ((info.st_mode & S_IWGRP) != 0 && !shared_sticky && !IsPrivateGroupOfTheUser(info.st_gid))
    return kind + " can be written by the " + DescribeGroup(info.st_gid) + " (fix: chmod g-w " +
           path + ")";
  return "";
}

// The names of an absolute or relative path, in order.
std::vector<std::string> NamesOf(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& part : std::filesystem::path(path))
    if (part != "/" && !part.empty()) names.push_back(part.string());
  return names;
}

}  // namespace

std::string WhoElseMayWrite(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    std::error_code error;
    absolute = std::filesystem::absolute(path, error).string();
    if (error) return "";  // the caller's own open will say what is wrong with it
  }
  struct stat info;
  if (lstat("/", &info) != 0) return "";
  if (std::string problem = ProblemWithEntry("/", info); !problem.empty()) return problem;

  // Walked one name at a time from the root, as the kernel does, so that every folder and every
  // link on the way is judged: `at` is always a real path (no link in it) that has passed, and
  // `pending` holds the names still to walk, the next one last.
  std::vector<std::string> pending = NamesOf(absolute);
  std::reverse(pending.begin(), pending.end());
  std::filesystem::path at = "/";
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      at = at.parent_path();  // a folder already judged on the way here
      continue;
    }
    const std::filesystem::path next = at / name;
    if (lstat(next.c_str(), &info) != 0) return "";  // not there (yet): judged by what is above
    if (S_ISLNK(info.st_mode)) {
      if (!TrustedOwner(info.st_uid))
        return "the link \"" + next.string() + "\" belongs to " + DescribeUser(info.st_uid) +
               ", who could point it anywhere (fix: remove it, or make it again as " +
               UserName(geteuid()) + ")";
      char target[PATH_MAX];
      const ssize_t length = readlink(next.c_str(), target, sizeof target - 1);
      if (length <= 0 || ++links > kMostLinks) return "";  // the open will say why
      const std::string text(target, static_cast<size_t>(length));
      if (text[0] == '/') at = "/";
      std::vector<std::string> names = NamesOf(text);
      pending.insert(pending.end(), names.rbegin(), names.rend());
      continue;
    }
    if (std::string problem = ProblemWithEntry(next.string(), info); !problem.empty())
      return problem;
    if (!S_ISDIR(info.st_mode)) return "";  // the end, or a file where a folder should be
    at = next;
  }
  return "";
}

}  // namespace automation
