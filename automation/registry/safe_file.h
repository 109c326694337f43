// Writing a file so that it can be trusted afterwards: every file a tool or the desk saves (the
// registry, forms, exported CSV) goes through here; and reading one whole, bounded, so that a
// name given for a file never blocks or fills memory (the registry, forms).
//
// A regular file is replaced as a whole: the new contents go to a temporary file beside it,
// opened exclusively and without following links (a link planted at that name is never
// followed), flushed to the disk, then renamed over the target, and the folder is flushed too.
// A reader sees the old file or the new one, never a part; a failure or a crash leaves the old
// one as it was. A temporary file that a killed writer left behind is removed by the next
// writer of the same file. A target that is a link to a regular file keeps its link: the file
// it names is replaced. A target that exists but is no regular file is never replaced: a FIFO
// or a character device (a terminal, /dev/null) is written directly, anything else (a folder,
// a block device, a socket, a dangling link) is refused.
#ifndef AUTOMATION_REGISTRY_SAFE_FILE_H_
#define AUTOMATION_REGISTRY_SAFE_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "automation/hresult.h"

namespace automation {

struct FileWriteOptions {
  int32_t error_number = error_number::kPathFileAccessError;  // the number a failure raises
  std::u16string_view error_source = u"automation";
  std::string_view what = "the file";    // how messages name it: "the CSV file"
  bool dash_is_standard_output = false;  // "-" means standard output
  // The new file's permissions; by default an existing file's, else 0666 less the umask.
  std::optional<mode_t> mode;
};

// The name of the temporary file that process `pid` writes beside a target named
// `target_base_name`, and the process that wrote a file of that name (nullopt when the name is
// no such temporary file). The next writer removes those whose process is gone.
std::string TemporaryFileName(std::string_view target_base_name, pid_t pid,
                              std::string_view unique);
std::optional<pid_t> TemporaryFileOwner(std::string_view target_base_name,
                                        std::string_view file_name);

// A new name for a temporary file beside `target`, in TemporaryFileName's form (nothing is made
// at it: for a writer that makes its file itself, as the database engine does), after removing
// the temporary files of `target` that killed writers left behind, and beside each of them the
// files named as it with one of `companion_suffixes` appended (a database's "-journal").
std::string FreshTemporaryPathBeside(const std::string& target,
                                     std::initializer_list<std::string_view> companion_suffixes);

// One file being written. Destroyed without Commit, it leaves the target as it was and removes
// its temporary file. One thread at a time; writers of the same file from several processes
// each produce a whole file, and the last rename wins (serialise them with a FileLock when
// each must see the other's result, as the registry does).
class SafeFileWriter {
 public:
  // Opens what will be written; throws ComError (options.error_number) naming the file.
  explicit SafeFileWriter(std::string path, FileWriteOptions options = {});
  ~SafeFileWriter();
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  // Appends; written out in blocks, so memory stays the same whatever the amount.
  void Write(std::string_view bytes);
  // The buffer itself, for callers that format into it; call MaybeFlush after appending.
  std::string& buffer() { return buffer_; }
  void MaybeFlush();
  // Writes out the rest and puts the file in place. Throws ComError; a replaced file is then as
  // it was before (what went to a FIFO, device or standard output cannot be taken back).
  void Commit();

  // True when the target is written directly (standard output, a FIFO, a device).
  bool writes_directly() const { return kind_ != Kind::kReplace; }
  // The temporary file the contents go to until Commit ("" when written directly), for a caller
  // that must remove it from a signal handler.
  const std::string& temporary_path() const { return temporary_; }

 private:
  enum class Kind { kReplace, kDirect, kStandardOutput };
  void OpenTemporary();
  void Flush();
  [[noreturn]] void Fail(const std::string& step, int error) const;
  void Discard();

  std::string path_;
  FileWriteOptions options_;
  Kind kind_ = Kind::kReplace;
  std::string final_path_;  // what is renamed over (the file a link names, for a link)
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
  std::string buffer_;
};

// For tests: a function a writer calls at each named point of a write, so that a test can stop
// it exactly there (a child process that kills itself, say, to show what a crash at that moment
// leaves). kSafeFileBeforeRename: the temporary file is complete and on the disk, the target not
// yet replaced. Null (the default) in every program; set it before any writer starts.
inline constexpr std::string_view kSafeFileBeforeRename = "before rename";
using SafeFileTestHook = void (*)(std::string_view point);
void SetSafeFileTestHook(SafeFileTestHook hook);

// The whole of `contents` written as above.
void WriteFileSafely(const std::string& path, std::string_view contents,
                     const FileWriteOptions& options = {});

struct FileReadOptions {
  int32_t error_number = 75;  // the number a failure raises (75: path/file access error)
  std::u16string_view error_source = u"automation";
  std::string_view what = "the file";  // how messages name it: "the form file"
  uint64_t most_bytes = 16 << 20;      // a longer file is refused
};

// The whole of the regular file at `path`, and its status as it was opened (`info`, when
// given); nullopt when nothing is at `path`. The file is opened without blocking and looked at
// before a byte is read, so that a name that turns out to be a FIFO, a device (a terminal,
// /dev/zero), a folder or a socket is refused at once instead of waiting for a writer or
// reading without end; a file longer than options.most_bytes, or one that grows past it while
// it is read, is refused too. Throws ComError (options.error_number) naming the file and why.
std::optional<std::string> ReadRegularFile(const std::string& path,
                                           const FileReadOptions& options = {},
                                           struct stat* info = nullptr);

}  // namespace automation

#endif  // AUTOMATION_REGISTRY_SAFE_FILE_H_
