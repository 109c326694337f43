/*
 * Opens a write on the store's connection and hands it out as the interface's transaction, which
 * ends up committed through Commit.
 */
#include "database_engine/sqlite/sqlite_store.h"

namespace database_engine::sqlite {
namespace {

class SqliteWriteTransaction : public ExpenseStore::WriteTransaction {
 public:
  explicit SqliteWriteTransaction(Connection& connection)
      : transaction_(connection, /*write=*/true) {}
  void Commit() override { transaction_.Commit(); }

 private:
  Transaction transaction_;
};

}  // namespace

std::unique_ptr<ExpenseStore::WriteTransaction> SqliteStore::BeginWrite() {
  // The file check comes before the transaction begins.
  connection_->CheckStillTheFileAtItsPath(Connection::Before::kChange);
  return std::make_unique<SqliteWriteTransaction>(*connection_);
}

}  // namespace database_engine::sqlite
