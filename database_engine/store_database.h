// A database of either backend as the engine's Database: it holds the backend's connection, and
// its recordsets are live recordsets (live_recordset.h) over the backend's store. What a
// database checks before it opens a recordset is decided here once, for every backend.
#ifndef DATABASE_ENGINE_STORE_DATABASE_H_
#define DATABASE_ENGINE_STORE_DATABASE_H_

#include <memory>
#include <string>
#include <string_view>

#include "database_engine/engine.h"
#include "database_engine/live_recordset.h"

namespace database_engine {

// Raises "closed" when `database_closed`, naming the database as `described_name`, and
// otherwise "no table" for any table but Expenses (its name in any case).
void CheckRecordsetRequest(bool database_closed, const std::string& described_name,
                           std::u16string_view table);

// `Connection` gives closed(), Close() and described_name(); `Store` (an ExpenseStore) is made
// from the shared connection and checks the table Expenses as it is made.
template <typename Connection, typename Store>
class StoreDatabase final : public Database {
 public:
  // `checked`, when given, is the store made to check the table as the database opened: the
  // first recordset takes it rather than checking the table again.
  StoreDatabase(std::u16string name, std::shared_ptr<Connection> connection,
                std::unique_ptr<Store> checked = nullptr)
      : name_(std::move(name)), connection_(std::move(connection)), checked_(std::move(checked)) {}
  ~StoreDatabase() override { connection_->Close(); }

  std::shared_ptr<Recordset> OpenRecordset(std::u16string_view table) override {
    CheckRecordsetRequest(connection_->closed(), connection_->described_name(), table);
    if (checked_) return std::make_shared<LiveRecordset>(std::move(checked_));
    return std::make_shared<LiveRecordset>(std::make_unique<Store>(connection_));
  }

  // A second Close does nothing. Recordsets of this database report "closed" from now on.
  void Close() override { connection_->Close(); }

  const std::u16string& name() const override { return name_; }

 private:
  std::u16string name_;
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<Store> checked_;
};

}  // namespace database_engine

#endif  // DATABASE_ENGINE_STORE_DATABASE_H_
