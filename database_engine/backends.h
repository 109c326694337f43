// The backends behind the engine, as the engine's objects (engine.cc) reach them: each opens a
// database of its kind of name (server_name.h tells which).
#ifndef DATABASE_ENGINE_BACKENDS_H_
#define DATABASE_ENGINE_BACKENDS_H_

#include <memory>
#include <string_view>

#include "database_engine/engine.h"

namespace database_engine {

namespace sqlite {
// An existing expense database file (sqlite/).
std::shared_ptr<Database> OpenFileDatabase(std::u16string_view name);
}  // namespace sqlite

namespace postgres {
// The table Expenses of a PostgreSQL database, named by a connection URI (postgres/).
std::shared_ptr<Database> OpenServerDatabase(std::u16string_view uri);
}  // namespace postgres

}  // namespace database_engine

#endif  // DATABASE_ENGINE_BACKENDS_H_
