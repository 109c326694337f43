// An exclusive advisory lock on a lock file, held for the lifetime of the object. Processes and
// threads that lock the same file take turns; the lock goes away with the process, so a writer
// that crashes never leaves it held.
#ifndef AUTOMATION_REGISTRY_FILE_LOCK_H_
#define AUTOMATION_REGISTRY_FILE_LOCK_H_

#include <string>

namespace automation {

class FileLock {
 public:
  // Creates `lock_path` when missing and waits until the lock is ours. Throws ComError 75
  // naming the file when it cannot be opened or locked.
  explicit FileLock(const std::string& lock_path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace automation

#endif  // AUTOMATION_REGISTRY_FILE_LOCK_H_
