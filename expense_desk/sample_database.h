// The sample database the desk opens on a first run: a new expense file with a few rows.
#ifndef EXPENSE_DESK_SAMPLE_DATABASE_H_
#define EXPENSE_DESK_SAMPLE_DATABASE_H_

#include <string>

#include "automation/registry/registry.h"

namespace container {

// $XDG_DATA_HOME/expense-desk (XDG_DATA_HOME defaulting to ~/.local/share).
std::string DeskDataFolder();

// When `path` does not exist: creates its folder and the file with the expense table, then
// adds the sample rows through the registered expense record class. Returns true when it made
// the file. Throws ComError naming the file and the step that failed; a file whose rows could
// not be added is removed again, so that the next start makes the sample afresh.
bool EnsureSampleDatabase(const std::string& path, const automation::Registry& registry);

}  // namespace container

#endif  // EXPENSE_DESK_SAMPLE_DATABASE_H_
