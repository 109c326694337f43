// What the desk says in its own dialogs, and how it names things to people: the texts of
// Help > About and Help > Keyboard shortcuts, and a database's name as shown.
#ifndef EXPENSE_DESK_DESK_DIALOGS_H_
#define EXPENSE_DESK_DESK_DIALOGS_H_

#include <QString>
#include <string>

namespace container {

// How the desk names a database to people: a server's URI with its password masked.
QString ShownDatabase(const std::string& name);

// Help > About: the version, the four components, where the registry, data and form live.
QString AboutText(const std::string& registry_path, const std::string& database_path,
                  const std::string& form_path);

// Help > Keyboard shortcuts.
QString ShortcutsText();

}  // namespace container

#endif  // EXPENSE_DESK_DESK_DIALOGS_H_
