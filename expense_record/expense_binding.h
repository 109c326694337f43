// The binding of an expense component to its database: the database name last assigned, the
// database and the recordset on Expenses opened for it, and the database-open flag. Both expense
// components hold one and bind it the same way; they differ only in how they report a failure.
#ifndef EXPENSE_RECORD_EXPENSE_BINDING_H_
#define EXPENSE_RECORD_EXPENSE_BINDING_H_

#include <memory>
#include <string>
#include <string_view>

#include "automation/error.h"
#include "database_engine/engine.h"

namespace expense_record {

// The error a record operation meets when no recordset is held (no binding has completed). Both
// libraries report it with this number and description; the source is the component's ProgID.
inline constexpr int32_t kNoRecordsetNumber =
    91;  // "Object variable or With block variable not set"
inline constexpr std::u16string_view kNoRecordsetDescription =
    u"No expense database is open: assign the database name first.";
automation::ComError NoRecordsetError(std::u16string_view source);

class ExpenseBinding {
 public:
  ExpenseBinding() = default;
  ExpenseBinding(const ExpenseBinding&) = delete;
  ExpenseBinding& operator=(const ExpenseBinding&) = delete;
  // Closes nothing: the component closes the pair in its own life cycle (CloseIgnoringErrors).
  ~ExpenseBinding() = default;

  // Binds to the database `name`, in this order: when the flag is set, close the recordset, then
  // the database; store the name; open the database in workspace 0 of the shared engine; open
  // the recordset on Expenses; set the flag. The first failure ends the binding with the
  // engine's error; the steps before it stay done (a closed pair is still held, the name is
  // stored) and each held object is replaced only when its open succeeds.
  void Bind(std::u16string_view name);

  // Closes the recordset, then the database, ignoring every failure, also when none is held or
  // either is closed already. For the end of a component's life.
  void CloseIgnoringErrors() noexcept;

  // The recordset held; throws NoRecordsetError(source) when none is.
  database_engine::Recordset& HeldRecordset(std::u16string_view source) const;

  const std::u16string& name() const { return name_; }
  // True once a binding has opened both objects; never false again.
  bool is_open() const { return open_; }

 private:
  std::u16string name_;
  std::shared_ptr<database_engine::Database> database_;
  std::shared_ptr<database_engine::Recordset> recordset_;
  bool open_ = false;
};

}  // namespace expense_record

#endif  // EXPENSE_RECORD_EXPENSE_BINDING_H_
