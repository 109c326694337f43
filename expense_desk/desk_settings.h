// What the desk remembers between runs: the window's place and size and its docks, the
// database and the form it last had open, and the databases opened lately (File > Recent
// databases). A small text file of the desk's own, $XDG_CONFIG_HOME/expense-desk/settings
// (XDG_CONFIG_HOME defaulting to ~/.config), one "name=value" a line:
//
//   geometry=<base64>        QMainWindow::saveGeometry()
//   window_state=<base64>    QMainWindow::saveState(): where the docks stand and their sizes
//   summary=shown|hidden     whether the summary shows in run mode
//   design_docks=sized       the design docks have the widths the window state gives them
//   database=PATH            the database last opened
//   form=PATH                the form last opened or saved
//   recent=PATH              one line each, the latest first, at most kMostRecentDatabases
//
// Lines starting with "#" and blank lines are skipped; a name this version does not know is
// skipped too (a later version's). A file that cannot be read or does not parse is ignored as
// a whole: the desk starts with the defaults and says why in one line, never refusing to start.
// A server URI that holds a password is never written here (nor any path with a line break).
#ifndef EXPENSE_DESK_DESK_SETTINGS_H_
#define EXPENSE_DESK_DESK_SETTINGS_H_

#include <QByteArray>
#include <cstddef>
#include <string>
#include <vector>

namespace container {

inline constexpr size_t kMostRecentDatabases = 8;

struct DeskSettings {
  QByteArray geometry;
  QByteArray window_state;
  bool summary_shown = true;
  bool design_docks_sized = false;
  std::string database;
  std::string form;
  std::vector<std::string> recent_databases;  // the latest first
};

// $XDG_CONFIG_HOME/expense-desk/settings, XDG_CONFIG_HOME defaulting to ~/.config.
std::string DeskSettingsPath();

// The settings in `path`; the defaults when there is no such file. When the file is there but
// cannot be read or does not parse, the defaults, and `problem` says why in one sentence that
// names the file (and the line); otherwise `problem` is left empty.
DeskSettings ReadDeskSettings(const std::string& path, std::string* problem);

// Writes the settings whole (through a temporary file), making the folder when needed. Throws
// automation::ComError when the file cannot be written.
void WriteDeskSettings(const std::string& path, const DeskSettings& settings);

// Whether `database` may be written into the settings: not a URI with a password in it, and
// nothing with a line break.
bool MayRemember(const std::string& database);

// `database` at the head of the recent list, once, the list cut to kMostRecentDatabases;
// nothing when it may not be remembered.
void NoteRecentDatabase(DeskSettings& settings, const std::string& database);

}  // namespace container

#endif  // EXPENSE_DESK_DESK_SETTINGS_H_
