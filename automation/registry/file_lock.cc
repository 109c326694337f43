/*
 * Takes an exclusive flock on the lock file in the constructor, waiting as long as needed, and
 * gives it up in the destructor; a failure to open or lock becomes a ComError with the path and
 * the system's reason.
 */
#include "automation/registry/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "automation/error.h"

namespace automation {

namespace {
using error_number::kPathFileAccessError;

[[noreturn]] void ThrowLockError(const std::string& path, const char* what, int error) {
  throw ComError(kPathFileAccessError, u"automation",
                 Utf16FromUtf8("Cannot " + std::string(what) + " the lock file \"" + path +
                               "\": " + strerror(error)));
}
}  // namespace

FileLock::FileLock(const std::string& lock_path) {
  fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) ThrowLockError(lock_path, "open", errno);
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may overwrite errno. The destructor does not run when a constructor
    // throws, so the descriptor must be closed here.
    const int error = errno;
    close(fd_);
    fd_ = -1;
    ThrowLockError(lock_path, "lock", error);
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing the descriptor releases the lock
}

}  // namespace automation
