// What the desk says in its own dialogs, and how it names things to people: the texts of
// Help > About and Help > Keyboard shortcuts, and a database's name as shown.
#ifndef EXPENSE_DESK_DESK_DIALOGS_H_
#define EXPENSE_DESK_DESK_DIALOGS_H_

#include <QString>
#include <array>
#include <string>
#include <vector>

#include "container/user_dialogs.h"

namespace container {

// How the desk names a database to people: a server's URI with its password masked.
QString ShownDatabase(const std::string& name);

// Help > About: the version, the four components, where the registry, data and form live.
QString AboutText(const std::string& registry_path, const std::string& database_path,
                  const std::string& form_path);

// Help > Keyboard shortcuts.
QString ShortcutsText();

// The save-changes question before the record goes: "Save the changes to expense 6?" (`id`
// empty: "Save the new expense?"), with the choices of SaveChoiceIndex; Cancel the default.
enum SaveChoiceIndex { kSaveChoice, kDiscardChoice, kCancelSave };
Question SaveRecordQuestion(const QString& id);

// A field of the record as stored by someone else and as typed: the label, theirs, yours.
using FieldComparison = std::array<QString, 3>;

// The write conflict of an Update: the row `id` was changed by another program since it was
// read. Their stored values beside the typed ones; the choices of ChangedRowChoice, Cancel the
// default.
enum ChangedRowChoice { kKeepMine, kTakeTheirs, kCancelChanged };
Question ChangedRowQuestion(const QString& id, const std::vector<FieldComparison>& fields);

// The row `id` was deleted by another program since it was read; `typed` holds the label and
// the typed value of each field. The choices of DeletedRowChoice, Cancel the default.
enum DeletedRowChoice { kSaveAsNew, kDiscardMine, kCancelDeleted };
Question DeletedRowQuestion(const QString& id, const std::vector<std::array<QString, 2>>& typed);

}  // namespace container

#endif  // EXPENSE_DESK_DESK_DIALOGS_H_
