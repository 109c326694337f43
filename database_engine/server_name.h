// Which database names name a server: a name that starts with "postgresql://" or "postgres://"
// (in any case) is a connection URI of a PostgreSQL server; every other name is a file path.
// And the form of a server name that descriptions, logs and titles show: the URI with any
// password masked.
#ifndef DATABASE_ENGINE_SERVER_NAME_H_
#define DATABASE_ENGINE_SERVER_NAME_H_

#include <string>
#include <string_view>

namespace database_engine {

bool IsServerName(std::string_view name);
bool IsServerName(std::u16string_view name);

// `uri` with the password of its user part ("user:secret@") and of a "password=" parameter
// replaced by "***"; any other name is given back unchanged.
std::string MaskedServerName(std::string_view uri);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_SERVER_NAME_H_
