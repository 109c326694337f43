// The tools' operations, each handed to the backend that the database's name chooses.
#include "database_engine/expense_file.h"

#include "database_engine/backends.h"
#include "database_engine/server_name.h"

namespace database_engine {

void CreateExpenseDatabase(const std::string& name, const std::function<bool(ExpenseRow&)>& next) {
  if (IsServerName(name)) {
    postgres::CreateServerTable(name, next);
    return;
  }
  sqlite::CreateExpenseFile(name, next);
}

void AppendExpenseRows(const std::string& name, const std::function<bool(ExpenseRow&)>& next,
                       size_t* failed_row) {
  if (IsServerName(name)) {
    // failed_row may be null here; the backend has to check it before writing the index.
    postgres::AppendServerRows(name, next, failed_row);
  } else {
    sqlite::AppendFileRows(name, next, failed_row);
  }
}

// The walk holds no rows here; the backend calls `visit` directly.
void ForEachExpenseRow(const std::string& name,
                       const std::function<void(const ExpenseRow&)>& visit) {
  if (IsServerName(name)) {
    postgres::ForEachServerRow(name, visit);
  } else {
    sqlite::ForEachFileRow(name, visit);
  }
}

}  // namespace database_engine
