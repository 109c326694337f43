#include "automation/registry/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "automation/ascii.h"
#include "automation/error.h"
#include "automation/registry/file_lock.h"
#include "automation/registry/file_trust.h"
#include "automation/registry/safe_file.h"

namespace automation {

namespace {

using error_number::kPathFileAccessError;
constexpr std::string_view kHeader = "automation-registry 1";
constexpr std::u16string_view kSource = u"automation";

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, int error) {
  throw ComError(kPathFileAccessError, std::u16string(kSource),
                 Utf16FromUtf8(what + " \"" + path + "\": " + strerror(error)));
}

[[noreturn]] void ThrowDamaged(std::string_view origin, size_t line, const std::string& what) {
  throw ComError(error_number::kAutomationError, std::u16string(kSource),
                 Utf16FromUtf8("The registry file \"" + std::string(origin) +
                               "\" is damaged at line " + std::to_string(line) + ": " + what));
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string_view Directory(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p: every missing directory on the way to the registry file.
void MakeDirectories(const std::string& directory) {
  if (directory.empty() || directory == "/" || directory == ".") return;
  struct stat info;
  if (stat(directory.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) ThrowFileError("Not a directory:", directory, ENOTDIR);
    return;
  }
  MakeDirectories(std::string(Directory(directory)));
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
    ThrowFileError("Cannot create the directory", directory, errno);
}

// The registry says which library runs in this process: a file that anyone may change is no
// registry to follow.
void RefuseUntrusted(const std::string& path) {
  const std::string problem = WhoElseMayWrite(path);
  if (problem.empty()) return;
  throw ComError(kPathFileAccessError, std::u16string(kSource),
                 Utf16FromUtf8("The registry file \"" + path + "\" is not used, since " + problem));
}

// What identifies one version of a file: a write through rename makes a new inode, one in
// place a new modification time or size.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

FileVersion VersionOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size,
          int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec,
          int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec};
}

// The entries of each registry file as last read, so that creating objects by ProgID does not
// read and parse a file that has not changed.
struct CachedRegistry {
  FileVersion version;
  std::shared_ptr<const std::vector<RegistryEntry>> entries;
};
std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, CachedRegistry>& Cache() {
  // An object, not a pointer that is never freed: a library that registers itself has a copy of
  // this cache, and its copy must go when the library is unloaded.
  static std::map<std::string, CachedRegistry> cache;
  return cache;
}

// A registry holds a few lines a class: this is room for a hundred thousand classes, and a
// bound on what a name that is no registry (a device) could make this process read.
constexpr uint64_t kMostRegistryBytes = 16 << 20;

// The whole file and its version; nullopt when it does not exist. A FIFO, a device or a file
// larger than the bound is refused (safe_file.h).
std::optional<std::string> ReadWholeFile(const std::string& path, FileVersion* version = nullptr) {
  FileReadOptions options;
  options.error_number = kPathFileAccessError;
  options.error_source = kSource;
  options.what = "the registry file";
  options.most_bytes = kMostRegistryBytes;
  struct stat info;
  std::optional<std::string> text = ReadRegularFile(path, options, &info);
  if (text && version != nullptr) *version = VersionOf(info);
  return text;
}

// Readers see the old file or the new one, never a part of either, and a crash leaves the old
// one in place.
void ReplaceFileAtomically(const std::string& path, const std::string& text) {
  FileWriteOptions options;
  options.what = "the registry file";
  options.error_source = kSource;
  WriteFileSafely(path, text, options);
}

template <class Number>
bool ParseNumber(std::string_view text, Number* out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The keys of one block, in the order they are written.
enum Key : int {
  kProgId,
  kClassName,
  kLibrary,
  kTypeLibrary,
  kTypeLibraryVersion,
  kControl,
  kMiscStatus,
  kToolboxBitmap,
  kKeyCount
};
constexpr std::string_view kKeyNames[kKeyCount] = {
    "prog_id", "class_name",  "library",       "type_library", "type_library_version",
    "control", "misc_status", "toolbox_bitmap"};

// The checks every written string must pass, so that the text form can always be read back.
std::string ProblemWithText(std::string_view name, std::string_view value) {
  if (value.empty()) return std::string(name) + " is empty";
  if (HasControlCharacter(value)) return std::string(name) + " contains a control character";
  return "";
}

std::string ProblemWithEntry(const RegistryEntry& entry) {
  for (const auto& [name, value] :
       {std::pair<std::string_view, std::string_view>{"prog_id", entry.prog_id},
        {"class_name", entry.class_name},
        {"library", entry.library_path}}) {
    std::string problem = ProblemWithText(name, value);
    if (!problem.empty()) return problem;
  }
  if (entry.library_path[0] != '/') return "library is not an absolute path";
  return "";
}

class BlockParser {
 public:
  BlockParser(std::string_view origin, size_t line, const CLSID& clsid)
      : origin_(origin), start_line_(line) {
    entry_.clsid = clsid;
  }

  void Add(size_t line, std::string_view key, std::string_view value) {
    int index = 0;
    while (index < kKeyCount && kKeyNames[index] != key) ++index;
    if (index == kKeyCount) ThrowDamaged(origin_, line, "unknown key \"" + std::string(key) + "\"");
    if (seen_[index]) ThrowDamaged(origin_, line, "\"" + std::string(key) + "\" given twice");
    seen_[index] = true;
    auto bad = [&](const char* expected) {
      ThrowDamaged(origin_, line, "\"" + std::string(key) + "\" must be " + expected);
    };
    switch (index) {
      case kProgId:
      case kClassName:
      case kLibrary: {
        if (!ProblemWithText(key, value).empty()) bad("a non-empty text");
        if (index == kLibrary && value[0] != '/') bad("an absolute path");
        (index == kProgId      ? entry_.prog_id
         : index == kClassName ? entry_.class_name
                               : entry_.library_path) = value;
        break;
      }
      case kTypeLibrary: {
        const std::optional<GUID> guid = GuidFromString(value);
        if (!guid) bad("a GUID");
        entry_.type_library = *guid;
        break;
      }
      case kTypeLibraryVersion: {
        const size_t dot = value.find('.');
        if (dot == std::string_view::npos ||
            !ParseNumber(value.substr(0, dot), &entry_.type_library_major) ||
            !ParseNumber(value.substr(dot + 1), &entry_.type_library_minor))
          bad("major.minor");
        break;
      }
      case kControl:
        if (value != "0" && value != "1") bad("0 or 1");
        entry_.control = value == "1";
        break;
      case kMiscStatus:
        if (!ParseNumber(value, &entry_.misc_status)) bad("a 32-bit number");
        break;
      case kToolboxBitmap:
        if (!ParseNumber(value, &entry_.toolbox_bitmap)) bad("a 16-bit number");
        break;
    }
  }

  RegistryEntry Finish() {
    for (int index = 0; index < kKeyCount; ++index) {
      if (!seen_[index])
        ThrowDamaged(origin_, start_line_,
                     "the class block lacks \"" + std::string(kKeyNames[index]) + "\"");
    }
    return std::move(entry_);
  }

 private:
  std::string_view origin_;
  size_t start_line_;
  RegistryEntry entry_;
  bool seen_[kKeyCount] = {};
};

bool IsBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// `path` made absolute against the working folder; unchanged when already absolute.
std::string AbsoluteFrom(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string folder(PATH_MAX, '\0');
  if (getcwd(folder.data(), folder.size()) == nullptr) return path;
  folder.resize(strlen(folder.c_str()));
  return folder + (folder.back() == '/' ? "" : "/") + path;
}

// A relative AUTOMATION_REGISTRY means the file it named the first time it was read, so that
// a later change of the working folder never moves the registry.
std::string AbsoluteRegistryPath(const std::string& given) {
  if (given[0] == '/') return given;
  static std::mutex mutex;
  static auto* seen = new std::map<std::string, std::string>;  // outlives static destructors
  std::lock_guard<std::mutex> guard(mutex);
  auto found = seen->find(given);
  if (found == seen->end()) found = seen->emplace(given, AbsoluteFrom(given)).first;
  return found->second;
}

}  // namespace

void MakeRegistryPathAbsolute() {
  const char* given = getenv("AUTOMATION_REGISTRY");
  if (given == nullptr || *given == '\0' || *given == '/') return;
  setenv("AUTOMATION_REGISTRY", AbsoluteRegistryPath(given).c_str(), 1);
}

std::string Registry::DefaultPath() {
  if (const char* explicit_path = getenv("AUTOMATION_REGISTRY"); explicit_path && *explicit_path)
    return AbsoluteRegistryPath(explicit_path);
  std::string data_home;
  if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    data_home = xdg;  // a relative value is to be ignored, as the XDG rules say
  } else {
    const char* home = getenv("HOME");
    if (home == nullptr || *home == '\0') {
      const passwd* user = getpwuid(getuid());
      home = user ? user->pw_dir : "/tmp";
    }
    data_home = std::string(home) + "/.local/share";
  }
  return data_home + "/automation/registry.txt";
}

Registry::Registry(const std::string& path) : path_(AbsoluteFrom(path)) {}

std::vector<RegistryEntry> Registry::Load() const {
  return *LoadShared();
}

std::vector<RegistryEntry> Registry::EntriesOf(std::string_view library_path) const {
  // Held for the loop: the list may be this call's alone (no file, or another thread's read
  // replaced it in the cache meanwhile).
  const std::shared_ptr<const std::vector<RegistryEntry>> all = LoadShared();
  std::vector<RegistryEntry> entries;
  for (const RegistryEntry& entry : *all)
    if (entry.library_path == library_path) entries.push_back(entry);
  return entries;
}

std::shared_ptr<const std::vector<RegistryEntry>> Registry::LoadShared() const {
  struct stat info;
  if (stat(path_.c_str(), &info) == 0) {
    std::lock_guard<std::mutex> guard(CacheMutex());
    auto found = Cache().find(path_);
    if (found != Cache().end() && found->second.version == VersionOf(info))
      return found->second.entries;
  }
  // Judged each time the file is read: what is kept was trusted when it was read, and no one can
  // replace the file or change it in place without changing its inode, size or times.
  RefuseUntrusted(path_);
  FileVersion version;
  const std::optional<std::string> text = ReadWholeFile(path_, &version);
  if (!text) return std::make_shared<const std::vector<RegistryEntry>>();
  auto entries = std::make_shared<const std::vector<RegistryEntry>>(Parse(*text, path_));
  std::lock_guard<std::mutex> guard(CacheMutex());
  Cache()[path_] = {version, entries};
  return entries;
}

void Registry::Register(const std::string& library_path,
                        const std::vector<RegistryEntry>& entries) const {
  std::vector<RegistryEntry> added = entries;
  for (RegistryEntry& entry : added) {
    entry.library_path = library_path;
    const std::string problem = ProblemWithEntry(entry);
    if (!problem.empty()) {
      throw ComError(error_number::kInvalidProcedureCall, std::u16string(kSource),
                     Utf16FromUtf8("Cannot register the class \"" + entry.prog_id + "\" of \"" +
                                   library_path + "\": " + problem));
    }
  }
  RefuseUntrusted(path_);  // before any folder is made for it
  MakeDirectories(std::string(Directory(path_)));
  FileLock lock(path_ + ".lock");
  std::vector<RegistryEntry> all = Load();
  // The newest registration of a class wins: a class that moved to another file, or another
  // class that took its ProgID, leaves no stale entry for the loader to find first.
  std::erase_if(all, [&](const RegistryEntry& old) {
    if (old.library_path == library_path) return true;
    return std::any_of(added.begin(), added.end(), [&](const RegistryEntry& entry) {
      return entry.clsid == old.clsid || EqualsIgnoringAsciiCase(entry.prog_id, old.prog_id);
    });
  });
  all.insert(all.end(), added.begin(), added.end());
  ReplaceFileAtomically(path_, Serialize(all));
}

void Registry::Unregister(const std::string& library_path) const {
  RefuseUntrusted(path_);
  if (!ReadWholeFile(path_)) return;  // nothing registered anywhere
  FileLock lock(path_ + ".lock");
  std::vector<RegistryEntry> all = Load();
  const size_t removed = std::erase_if(
      all, [&](const RegistryEntry& entry) { return entry.library_path == library_path; });
  if (removed > 0) ReplaceFileAtomically(path_, Serialize(all));
}

std::optional<RegistryEntry> Registry::Find(std::string_view prog_id_or_clsid) const {
  // Held for the whole search: a reader that sees the file change replaces the cached list.
  const auto all = LoadShared();
  const std::optional<GUID> clsid = GuidFromString(prog_id_or_clsid);
  for (const RegistryEntry& entry : *all) {
    if (clsid ? entry.clsid == *clsid : EqualsIgnoringAsciiCase(entry.prog_id, prog_id_or_clsid))
      return entry;
  }
  return std::nullopt;
}

std::vector<RegistryEntry> Registry::Parse(std::string_view text, std::string_view origin) {
  std::vector<RegistryEntry> entries;
  if (IsBlank(text)) return entries;  // an empty file: nothing registered yet

  std::optional<BlockParser> block;
  size_t line_number = 0;
  size_t position = 0;
  while (position <= text.size()) {
    const size_t end = std::min(text.find('\n', position), text.size());
    std::string_view line = text.substr(position, end - position);
    position = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line_number == 1) {
      if (line != kHeader)
        ThrowDamaged(origin, 1, "the first line must be \"" + std::string(kHeader) + "\"");
      continue;
    }
    if (IsBlank(line) || line[0] == '#') continue;
    if (line.find('\0') != std::string_view::npos)
      ThrowDamaged(origin, line_number, "the line contains a zero byte");

    if (line[0] == '[') {
      constexpr std::string_view kOpen = "[class ";
      if (line.size() < kOpen.size() + 1 || line.substr(0, kOpen.size()) != kOpen ||
          line.back() != ']')
        ThrowDamaged(origin, line_number, "a block must start with \"[class {CLSID}]\"");
      const std::string_view guid_text = line.substr(kOpen.size(), line.size() - kOpen.size() - 1);
      const std::optional<GUID> clsid = GuidFromString(guid_text);
      if (!clsid)
        ThrowDamaged(origin, line_number, "\"" + std::string(guid_text) + "\" is no CLSID");
      if (block) entries.push_back(block->Finish());
      block.emplace(origin, line_number, *clsid);
      continue;
    }

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) ThrowDamaged(origin, line_number, "expected key=value");
    if (!block) ThrowDamaged(origin, line_number, "a key=value line outside a class block");
    block->Add(line_number, line.substr(0, equals), line.substr(equals + 1));
  }
  if (block) entries.push_back(block->Finish());
  return entries;
}

std::string Registry::Serialize(const std::vector<RegistryEntry>& entries) {
  std::string text;
  text += kHeader;
  text += "\n# Registered component classes, one block each. Written by the registration tool\n";
  text += "# and the libraries themselves under a lock; edit only when no registration runs.\n";
  for (const RegistryEntry& entry : entries) {
    text += "\n[class " + GuidToString(entry.clsid) + "]\n";
    text += "prog_id=" + entry.prog_id + "\n";
    text += "class_name=" + entry.class_name + "\n";
    text += "library=" + entry.library_path + "\n";
    text += "type_library=" + GuidToString(entry.type_library) + "\n";
    text += "type_library_version=" + std::to_string(entry.type_library_major) + "." +
            std::to_string(entry.type_library_minor) + "\n";
    text += std::string("control=") + (entry.control ? "1" : "0") + "\n";
    text += "misc_status=" + HexText32(entry.misc_status) + "\n";
    text += "toolbox_bitmap=" + std::to_string(entry.toolbox_bitmap) + "\n";
  }
  return text;
}

}  // namespace automation
