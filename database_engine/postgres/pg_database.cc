// The database object over a PostgreSQL server's table Expenses.
#include <string>

#include "automation/error.h"
#include "database_engine/backends.h"
#include "database_engine/engine_errors.h"
#include "database_engine/postgres/pg_connection.h"
#include "database_engine/postgres/pg_store.h"
#include "database_engine/store_database.h"

namespace database_engine::postgres {
using namespace engine_error;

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
  // The store that checked it serves the database's first recordset, which then needs no
  // check of its own: an open (the database, then its recordset) checks the table once.
  std::unique_ptr<PgStore> checked;
  try {
    checked = std::make_unique<PgStore>(connection, /*read_first_row=*/true);
  } catch (const automation::ComError& error) {
    if (error.number() != kConnectionLost || !connection->reused()) throw;
    // A session kept idle from an earlier database died unseen (the server restarted, say);
    // the check is a read, so it is simply made again on the new session that this connects.
    checked = std::make_unique<PgStore>(connection, /*read_first_row=*/true);
  }
  return std::make_shared<StoreDatabase<Connection, PgStore>>(
      std::u16string(uri), std::move(connection), std::move(checked));
}

}  // namespace database_engine::postgres
