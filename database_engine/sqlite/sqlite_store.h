// The table Expenses of one open SQLite file as the live recordset's store: the connection's
// transactions and the statements of ExpenseTable.
#ifndef DATABASE_ENGINE_SQLITE_SQLITE_STORE_H_
#define DATABASE_ENGINE_SQLITE_SQLITE_STORE_H_

#include <memory>
#include <string>

#include "database_engine/expense_store.h"
#include "database_engine/sqlite/connection.h"
#include "database_engine/sqlite/expense_table.h"

namespace database_engine::sqlite {

// Every move and change first checks that the file at the path is still the one open
// (Connection::CheckStillTheFileAtItsPath).
class SqliteStore : public ExpenseStore {
 public:
  // Checks the file's table Expenses (ExpenseTable's constructor).
  explicit SqliteStore(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)), table_(*connection_) {}

  // Can turn true during the store's life, as the connection is shared with other holders.
  bool closed() const override { return connection_->closed(); }
  std::string DescribedName() const override { return connection_->described_name(); }

  bool First(StoredRow& row) override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kMove);
    return table_.First(row);
  }
  bool Last(StoredRow& row) override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kMove);
    return table_.Last(row);
  }
  bool After(int64_t id, StoredRow& row) override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kMove);
    return table_.After(id, row);
  }
  bool Before(int64_t id, StoredRow& row) override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kMove);
    return table_.Before(id, row);
  }
  bool ById(int64_t id, StoredRow& row) override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kMove);
    return table_.ById(id, row);
  }
  bool Any() override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kMove);
    return table_.Any();
  }
  int64_t Count() override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kMove);
    return table_.Count();
  }
  std::optional<int64_t> CountYieldingToWriters() override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kMove);
    return table_.CountYieldingToWriters();
  }

  std::unique_ptr<WriteTransaction> BeginWrite() override;
  int64_t Insert(const StoredRow& row) override { return table_.Insert(row, /*with_id=*/false); }
  bool Update(const StoredRow& row) override { return table_.Update(row); }
  bool Delete(int64_t id) override {
    connection_->CheckStillTheFileAtItsPath(Connection::Before::kChange);
    return table_.Delete(id);
  }

 private:
  // Must stay declared before table_: members are initialised in this order, and table_ is built
  // from *connection_.
  std::shared_ptr<Connection> connection_;
  ExpenseTable table_;
};

}  // namespace database_engine::sqlite

#endif  // DATABASE_ENGINE_SQLITE_SQLITE_STORE_H_
