// The one temporary directory of the tests and benchmarks: a fresh directory under $TMPDIR (or
// /tmp), removed with everything in it on destruction, read-only files and folders included.
#ifndef AUTOMATION_TESTING_TEMPORARY_DIRECTORY_H_
#define AUTOMATION_TESTING_TEMPORARY_DIRECTORY_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace automation::testing {

class TemporaryDirectory {
 public:
  // `prefix` names the directory ("<prefix>-XXXXXX"), so that one left behind by a killed run
  // says whose it is.
  explicit TemporaryDirectory(const std::string& prefix = "automation-test") {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory " + pattern + ": " +
                               std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    // Write permission first, so that read-only fixtures can be removed too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      ::chmod(entry.path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_TEMPORARY_DIRECTORY_H_
