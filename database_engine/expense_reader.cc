// The ledger's reader, opened on the backend that the database's name chooses.
#include "database_engine/expense_reader.h"

#include <optional>
#include <utility>

#include "automation/stored_date.h"
#include "database_engine/backends.h"
#include "database_engine/engine_errors.h"
#include "database_engine/server_name.h"

namespace database_engine {

// Same choice by name as in expense_file.cc, so one name reaches the same store through both.
std::unique_ptr<ExpenseReader> ExpenseReader::Open(const std::string& name) {
  if (IsServerName(name)) return postgres::OpenServerReader(name);
  return sqlite::OpenFileReader(name);
}

std::string FilterDateText(automation::DATE bound) {
  std::optional<std::string> text = automation::FormatStoredDate(bound);
  // RaiseEngineError does not return, so the text is present below.
  if (!text) {
    RaiseEngineError(engine_error::kValueNotStorable,
                     "A purchase date of the ledger's filter is outside the years 100 to 9999.");
  }
  // *text is part of the optional, so without the move the string would be copied.
  return std::move(*text);
}

}  // namespace database_engine
