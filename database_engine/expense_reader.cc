// The ledger's reader, opened on the backend that the database's name chooses.
#include "database_engine/expense_reader.h"

#include "database_engine/backends.h"
#include "database_engine/server_name.h"

namespace database_engine {

std::unique_ptr<ExpenseReader> ExpenseReader::Open(const std::string& name) {
  if (IsServerName(name)) return postgres::OpenServerReader(name);
  return sqlite::OpenFileReader(name);
}

}  // namespace database_engine
