#include "automation/registry/file_trust.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace automation {

namespace {

std::string FixFor(const std::string& path) {
  return "(fix: chmod o-w " + path + ")";
}

// Looks at `path` and each folder above it, from `path` up to the root.
std::string CheckChain(const std::string& absolute_path) {
  std::filesystem::path at = std::filesystem::path(absolute_path).lexically_normal();
  bool first = true;
  for (;;) {
    struct stat info;
    if (stat(at.c_str(), &info) == 0) {
      const bool others_write = (info.st_mode & S_IWOTH) != 0;
      if (S_ISDIR(info.st_mode)) {
        const bool sticky_root = (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
        if (others_write && !sticky_root)
          return "the folder \"" + at.string() + "\" can be written by any user " +
                 FixFor(at.string());
      } else if (first && others_write) {
        return "the file \"" + at.string() + "\" can be written by any user " + FixFor(at.string());
      }
    }
    first = false;
    if (!at.has_relative_path()) return "";  // the root, checked
    at = at.parent_path();
  }
}

}  // namespace

std::string WhoElseMayWrite(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    std::error_code error;
    absolute = std::filesystem::absolute(path, error).string();
    if (error) return "";  // the caller's own open will say what is wrong with it
  }
  if (std::string problem = CheckChain(absolute); !problem.empty()) return problem;
  char resolved[PATH_MAX];
  if (realpath(absolute.c_str(), resolved) != nullptr && absolute != resolved)
    return CheckChain(resolved);
  return "";
}

}  // namespace automation
