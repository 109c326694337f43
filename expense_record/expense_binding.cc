/*
 * Opens, replaces and closes the database and recordset pair that record operations reach through
 * HeldRecordset.
 */
#include "expense_record/expense_binding.h"

#include "expense_record/expense_record.h"

namespace expense_record {

automation::ComError NoRecordsetError(std::u16string_view source) {
  return automation::ComError(kNoRecordsetNumber, std::u16string(source),
                              std::u16string(kNoRecordsetDescription));
}

void ExpenseBinding::Bind(std::u16string_view name) {
  if (open_) {
    recordset_->Close();
    database_->Close();
  }
  name_ = name;
  std::shared_ptr<database_engine::Database> database =
      database_engine::SharedEngine().Workspaces(0).OpenDatabase(name_);
  database_ = std::move(database);
  std::shared_ptr<database_engine::Recordset> recordset = database_->OpenRecordset(kExpensesTable);
  recordset_ = std::move(recordset);
  open_ = true;
}

void ExpenseBinding::CloseIgnoringErrors() noexcept {
  // Each close has its own try block, so a recordset that fails to close does not keep the
  // database from being closed.
  try {
    if (recordset_) recordset_->Close();
  } catch (...) {
  }
  try {
    if (database_) database_->Close();
  } catch (...) {
  }
}

database_engine::Recordset& ExpenseBinding::HeldRecordset(std::u16string_view source) const {
  // Tests the pointer, not whether the recordset is open: after a rebinding fails, the closed one
  // is still returned.
  if (!recordset_) throw NoRecordsetError(source);
  return *recordset_;
}

}  // namespace expense_record
