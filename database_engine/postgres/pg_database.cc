// The database object over a PostgreSQL server's table Expenses.
#include <string>

#include "automation/error.h"
#include "database_engine/backends.h"
#include "database_engine/engine_errors.h"
#include "database_engine/live_recordset.h"
#include "database_engine/postgres/pg_connection.h"
#include "database_engine/postgres/pg_store.h"

namespace database_engine::postgres {
namespace {

using namespace engine_error;

class PgDatabase : public Database {
 public:
  PgDatabase(std::u16string name, std::shared_ptr<Connection> connection)
      : name_(std::move(name)), connection_(std::move(connection)) {}
  ~PgDatabase() override { connection_->Close(); }

  std::shared_ptr<Recordset> OpenRecordset(std::u16string_view table) override {
    if (connection_->closed()) {
      RaiseEngineError(kClosed, "The database " + connection_->described_name() + " is closed.");
    }
    if (!SameNameIgnoringCase(table, kExpensesTable)) {
      RaiseEngineError(kNoSuchTable, "The engine opens only the table 'Expenses', not '" +
                                         automation::Utf8FromUtf16(table) + "'.");
    }
    return std::make_shared<LiveRecordset>(std::make_unique<PgStore>(connection_));
  }

  void Close() override { connection_->Close(); }
  const std::u16string& name() const override { return name_; }

 private:
  std::u16string name_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace

std::shared_ptr<Database> OpenServerDatabase(std::u16string_view uri) {
  if (automation::FindUnpairedSurrogate(uri) != std::u16string_view::npos) {
    RaiseEngineError(kNoSuchFile,
                     "The database server address holds half of a UTF-16 surrogate pair, which "
                     "no address can hold.");
  }
  std::shared_ptr<Connection> connection =
      Connection::Open(automation::Utf8FromUtf16(uri), LockWait());
  // The table is checked now, as a file's is when it opens, so that a database without a
  // usable table Expenses fails here rather than at its first recordset.
  PgStore check(connection);
  return std::make_shared<PgDatabase>(std::u16string(uri), std::move(connection));
}

}  // namespace database_engine::postgres
