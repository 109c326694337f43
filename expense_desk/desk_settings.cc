/*
 * Keeps the desk's window layout, last database and form, and recent databases in a small text
 * file of name=value lines. ReadDeskSettings parses it strictly: one malformed line gives up the
 * whole file, and the caller gets default settings plus a problem text. WriteDeskSettings produces
 * the same format and reports failure by throwing instead. MayRemember decides which names may be
 * stored, both when the recent list grows and when the file is written.
 */
#include "expense_desk/desk_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "automation/registry/safe_file.h"
#include "container/container_errors.h"
#include "database_engine/server_name.h"

namespace container {

namespace {

// A settings file is a few hundred bytes; anything much larger is no file of ours.
constexpr std::uintmax_t kLargestSettingsFile = 1 << 20;

// Base64 as the file holds it; false when `text` is no base64 at all.
bool FromBase64(std::string_view text, QByteArray* bytes) {
  // The abort option makes a stray character fail the decoding; by default Qt skips such
  // characters and returns whatever is left. `bytes` is written only on success.
  const auto decoded =
      QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                     QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  *bytes = *decoded;
  return true;
}

std::string ToBase64(const QByteArray& bytes) {
  return bytes.toBase64().toStdString();
}

}  // namespace

// An environment variable that is set but empty counts as unset. With XDG_CONFIG_HOME=/cfg the
// result is /cfg/expense-desk/settings; with only HOME=/home/u it is
// /home/u/.config/expense-desk/settings; with neither, the path is relative to the working
// directory.
std::string DeskSettingsPath() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (config_home != nullptr && *config_home != 0) {
    base = config_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : ".") / ".config";
  }
  return (base / "expense-desk" / "settings").string();
}

DeskSettings ReadDeskSettings(const std::string& path, std::string* problem) {
  problem->clear();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A missing file is the normal first run, not a problem. This test comes before the one on
  // `error`, because a missing file can set the error code as well.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  const std::string named = "the settings file \"" + path + "\"";
  if (error) {
    *problem = named + " cannot be read: " + error.message();
    return {};
  }
  // Opening a pipe could block and a directory has no lines to read, so only regular files go
  // further. Symbolic links have already been followed by status().
  if (status.type() != std::filesystem::file_type::regular) {
    *problem = named + " is not a file";
    return {};
  }
  if (std::filesystem::file_size(path, error) > kLargestSettingsFile) {
    *problem = named + " is larger than a settings file can be";
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = named + " cannot be read: " + std::strerror(errno);
    return {};
  }
  DeskSettings settings;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // The file is opened in binary, so a CRLF line ending leaves its '\r' here. Left in place, it
    // would make "shown\r" fail the comparison with "shown".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' separates, so a value may contain more of them: "recent=/data/a=b" gives
    // the name "recent" and the value "/data/a=b". Base64 padding depends on this too.
    const size_t equals = line.find('=');
    const std::string at = named + " does not read at line " + std::to_string(number);
    if (equals == std::string::npos || equals == 0) {
      *problem = at + " (not name=value)";
      return {};
    }
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (name == "geometry" || name == "window_state") {
      if (!FromBase64(value, name == "geometry" ? &settings.geometry : &settings.window_state)) {
        *problem = at + " (" + name + " is no base64)";
        return {};
      }
    } else if (name == "summary") {
      if (value != "shown" && value != "hidden") {
        *problem = at + " (summary is shown or hidden)";
        return {};
      }
      settings.summary_shown = value == "shown";
    } else if (name == "design_docks") {
      // Unlike summary, an unknown value is not refused here; it just reads as not sized.
      settings.design_docks_sized = value == "sized";
    } else if (name == "database" || name == "form" || name == "recent") {
      if (value.empty() || value.find('\0') != std::string::npos) {
        *problem = at + " (" + name + " names no file)";
        return {};
      }
      if (name == "database") settings.database = value;
      if (name == "form") settings.form = value;
      // File order is kept, the first of any duplicates wins, and entries beyond the limit are
      // dropped without a problem being reported.
      if (name == "recent" && settings.recent_databases.size() < kMostRecentDatabases &&
          std::find(settings.recent_databases.begin(), settings.recent_databases.end(), value) ==
              settings.recent_databases.end())
        settings.recent_databases.push_back(value);
    }
    // Any other name is a later version's: skipped.
  }
  // getline stops the loop both at the end of the file and on a read error; only bad() tells them
  // apart, so a half-read file is not taken as complete.
  if (in.bad()) {
    *problem = named + " cannot be read: " + std::strerror(errno);
    return {};
  }
  return settings;
}

// A line break would split the name over two lines, and "a\nform=b" would read back as a form
// setting. A server name is accepted only if masking leaves it unchanged, so one with a password
// to hide is never written to disk.
bool MayRemember(const std::string& database) {
  if (database.empty() || database.find_first_of("\r\n") != std::string::npos ||
      database.find('\0') != std::string::npos)
    return false;
  return !database_engine::IsServerName(database) ||
         database_engine::MaskedServerName(database) == database;
}

void NoteRecentDatabase(DeskSettings& settings, const std::string& database) {
  if (!MayRemember(database)) return;
  std::vector<std::string>& recent = settings.recent_databases;
  // Removing the old entry first turns a repeat into a move to the front: noting C in {A, B, C}
  // gives {C, A, B}. The list then grows only for a new name, and the resize drops the oldest.
  recent.erase(std::remove(recent.begin(), recent.end(), database), recent.end());
  recent.insert(recent.begin(), database);
  if (recent.size() > kMostRecentDatabases) recent.resize(kMostRecentDatabases);
}

void WriteDeskSettings(const std::string& path, const DeskSettings& settings) {
  std::ostringstream text;
  text << "# What the expense desk remembers between runs; written by the desk.\n";
  if (!settings.geometry.isEmpty()) text << "geometry=" << ToBase64(settings.geometry) << "\n";
  if (!settings.window_state.isEmpty())
    text << "window_state=" << ToBase64(settings.window_state) << "\n";
  text << "summary=" << (settings.summary_shown ? "shown" : "hidden") << "\n";
  if (settings.design_docks_sized) text << "design_docks=sized\n";
  if (MayRemember(settings.database)) text << "database=" << settings.database << "\n";
  if (MayRemember(settings.form)) text << "form=" << settings.form << "\n";
  // The list is checked again because entries read from the file were tested only for being empty
  // or holding a NUL.
  for (const std::string& database : settings.recent_databases)
    if (MayRemember(database)) text << "recent=" << database << "\n";
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  // An existing folder sets no error, so only `error` is tested and the returned bool is ignored.
  // A path without a folder part skips this step and leaves `error` clear.
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error)
    throw ContainerError(container_error::kPathFileAccess,
                         "Cannot create the folder " + folder.string() +
                             " for the desk's settings: " + error.message());
  automation::FileWriteOptions options;
  options.what = "the settings file";
  automation::WriteFileSafely(path, text.str(), options);
}

}  // namespace container
