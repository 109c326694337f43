#include "automation/registry/safe_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <random>

#include "automation/error.h"

namespace automation {

namespace {

constexpr size_t kBlock = 1 << 16;
constexpr std::string_view kTemporaryMark = ".tmp-";

SafeFileTestHook test_hook = nullptr;
// A temporary name holds the target's name; this much of it keeps the whole within the 255
// bytes a folder entry may have.
constexpr size_t kMostNameBytesKept = 200;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Hex digits that no other writer picks at the same moment (with the process id beside them).
std::string UniqueText() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = std::random_device{}();
  char text[17];
  const uint64_t value = seed ^ (++counter * 0x9E3779B97F4A7C15ull);
  auto [end, error] = std::to_chars(text, text + sizeof text - 1, value, 16);
  (void)error;
  return std::string(text, end);
}

bool ProcessIsGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the temporary files of `base_name` in `folder` whose writer was killed before it
// could remove them itself, and their companions (the name with one of `companion_suffixes`).
void RemoveStaleTemporaryFiles(const std::string& folder, const std::string& base_name,
                               std::initializer_list<std::string_view> companion_suffixes = {}) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return;  // opening the new temporary file will say what is wrong
  const pid_t self = getpid();
  while (const dirent* entry = readdir(directory)) {
    std::string_view name = entry->d_name;
    for (std::string_view suffix : companion_suffixes) {
      if (name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
        break;
      }
    }
    const std::optional<pid_t> owner = TemporaryFileOwner(base_name, name);
    if (owner && *owner != self && ProcessIsGone(*owner))
      unlinkat(dirfd(directory), entry->d_name, 0);
  }
  closedir(directory);
}

// True when the link `link_info` belongs to neither this user nor root: whoever made it could aim
// this write at any file of ours. In a folder others may write (sticky like /tmp, or not) any
// of them may have made it; elsewhere it was made by someone who may change the folder anyway,
// and is refused all the same, as the registry's and the loader's trust rule refuses it.
bool LinkOfAnotherUser(const struct stat& link_info) {
  return link_info.st_uid != geteuid() && link_info.st_uid != 0;
}

std::string KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  return "not a regular file";
}

// "16 MiB", "300 bytes".
std::string SizeText(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string TemporaryFileName(std::string_view target_base_name, pid_t pid,
                              std::string_view unique) {
  return "." + std::string(target_base_name.substr(0, kMostNameBytesKept)) +
         std::string(kTemporaryMark) + std::to_string(pid) + "-" + std::string(unique);
}

std::optional<pid_t> TemporaryFileOwner(std::string_view target_base_name,
                                        std::string_view file_name) {
  const std::string prefix = "." + std::string(target_base_name.substr(0, kMostNameBytesKept)) +
                             std::string(kTemporaryMark);
  if (!file_name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = file_name.substr(prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-')
    return std::nullopt;
  const std::string_view unique(end + 1, rest.data() + rest.size() - (end + 1));
  if (unique.empty()) return std::nullopt;
  for (char c : unique)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return pid;
}

std::string FreshTemporaryPathBeside(const std::string& target,
                                     std::initializer_list<std::string_view> companion_suffixes) {
  const std::string folder = FolderOf(target);
  const std::string base_name = BaseNameOf(target);
  RemoveStaleTemporaryFiles(folder, base_name, companion_suffixes);
  return folder + "/" + TemporaryFileName(base_name, getpid(), UniqueText());
}

SafeFileWriter::SafeFileWriter(std::string path, FileWriteOptions options)
    : path_(std::move(path)), options_(options) {
  if (options_.dash_is_standard_output && path_ == "-") {
    kind_ = Kind::kStandardOutput;
    fd_ = STDOUT_FILENO;
    return;
  }
  if (path_.empty()) Fail("no file name was given", EINVAL);
  try {
    struct stat info;
    final_path_ = path_;
    if (lstat(path_.c_str(), &info) != 0) {
      if (errno != ENOENT) Fail("cannot look at it", errno);
      OpenTemporary();
      return;
    }
    if (S_ISLNK(info.st_mode)) {
      // A link that another user made could aim this write at any file of ours: refused, as
      // the system refuses to follow such a link in a shared folder when opening, and here in
      // any folder (one that others may write need not be sticky to be shared).
      if (LinkOfAnotherUser(info))
        Fail("it is a link that another user made; name the file itself", 0);
      // The link stays; the file it names is the one replaced.
      char resolved[PATH_MAX];
      if (stat(path_.c_str(), &info) != 0 || realpath(path_.c_str(), resolved) == nullptr)
        Fail("it is a link to a file that does not exist", errno);
      final_path_ = resolved;
    }
    if (S_ISREG(info.st_mode)) {
      OpenTemporary();
      // The new file keeps the old one's permissions and, where we may, its owner.
      fchmod(fd_, options_.mode.value_or(info.st_mode & 07777));
      if (info.st_uid != geteuid() || info.st_gid != getegid()) {
        // Where we may not give it away, the new file stays ours, with the old permissions.
        [[maybe_unused]] const int given = fchown(fd_, info.st_uid, info.st_gid);
      }
      return;
    }
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
      kind_ = Kind::kDirect;
      fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) Fail("cannot open it", errno);
      return;
    }
    Fail("it is " + KindOfFile(info.st_mode) + ", which is never replaced; name a regular file", 0);
  } catch (...) {
    Discard();
    throw;
  }
}

void SafeFileWriter::OpenTemporary() {
  const std::string folder = FolderOf(final_path_);
  const std::string base_name = BaseNameOf(final_path_);
  RemoveStaleTemporaryFiles(folder, base_name);
  const mode_t mode = options_.mode.value_or(0666);  // less the umask, as for any new file
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + "/" + TemporaryFileName(base_name, getpid(), UniqueText());
    // O_EXCL with O_CREAT fails on anything already at the name, a planted link included, and
    // O_NOFOLLOW says so twice.
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      temporary_ = std::move(name);
      if (options_.mode) fchmod(fd_, *options_.mode);
      return;
    }
    if (errno != EEXIST) Fail("cannot create a temporary file in " + folder, errno);
  }
  Fail("cannot create a temporary file in " + folder, EEXIST);
}

SafeFileWriter::~SafeFileWriter() {
  Discard();
}

void SafeFileWriter::Discard() {
  if (fd_ >= 0 && kind_ != Kind::kStandardOutput) close(fd_);
  fd_ = -1;
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void SafeFileWriter::Write(std::string_view bytes) {
  buffer_.append(bytes);
  MaybeFlush();
}

void SafeFileWriter::MaybeFlush() {
  if (buffer_.size() >= kBlock) Flush();
}

void SafeFileWriter::Flush() {
  for (size_t done = 0; done < buffer_.size();) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write to it", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

void SafeFileWriter::Commit() {
  if (committed_ || fd_ < 0) Fail("it was already written", EINVAL);
  Flush();
  if (kind_ == Kind::kStandardOutput) {
    committed_ = true;
    return;
  }
  if (kind_ == Kind::kReplace && fsync(fd_) != 0) Fail("cannot flush it to the disk", errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail("cannot close it", errno);
  if (kind_ == Kind::kReplace) {
    if (test_hook != nullptr) test_hook(kSafeFileBeforeRename);
    if (rename(temporary_.c_str(), final_path_.c_str()) != 0)
      Fail("cannot rename the temporary file over it", errno);
    // The rename itself must reach the disk too.
    const int folder = open(FolderOf(final_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  committed_ = true;
  temporary_.clear();
}

void SafeFileWriter::Fail(const std::string& step, int error) const {
  std::string description =
      "Cannot write " + std::string(options_.what) + " \"" + path_ + "\": " + step;
  if (error != 0) description += std::string(": ") + strerror(error);
  throw ComError(options_.error_number, std::u16string(options_.error_source),
                 Utf16FromUtf8(description));
}

void SetSafeFileTestHook(SafeFileTestHook hook) {
  test_hook = hook;
}

void WriteFileSafely(const std::string& path, std::string_view contents,
                     const FileWriteOptions& options) {
  SafeFileWriter writer(path, options);
  writer.Write(contents);
  writer.Commit();
}

std::optional<std::string> ReadRegularFile(const std::string& path, const FileReadOptions& options,
                                           struct stat* info) {
  const auto fail = [&](const std::string& why) {
    throw ComError(
        options.error_number, std::u16string(options.error_source),
        Utf16FromUtf8("Cannot read " + std::string(options.what) + " \"" + path + "\": " + why));
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer; O_NOCTTY: a
  // terminal named here must not become ours.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(std::string("cannot open it: ") + strerror(errno));
  }
  struct stat status;
  std::string text;
  try {
    if (fstat(fd, &status) != 0) fail(std::string("cannot look at it: ") + strerror(errno));
    if (!S_ISREG(status.st_mode))
      fail("it is " + KindOfFile(status.st_mode) + ", not a regular file");
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    if (size > options.most_bytes)
      fail("it has " + std::to_string(size) + " bytes, more than the " +
           SizeText(options.most_bytes) + " it may have");
    text.resize(static_cast<size_t>(size));
    size_t done = 0;
    for (;;) {
      // One byte of room beyond what is expected shows a file that grew.
      if (done == text.size())
        text.resize(done + std::min<uint64_t>(options.most_bytes + 1 - done, 8192));
      const ssize_t got = read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail(std::string("cannot read it: ") + strerror(errno));
      if (got == 0) break;
      done += static_cast<size_t>(got);
      if (done > options.most_bytes)
        fail("it grew past the " + SizeText(options.most_bytes) + " it may have while it was read");
    }
    text.resize(done);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  if (info != nullptr) *info = status;
  return text;
}

}  // namespace automation
