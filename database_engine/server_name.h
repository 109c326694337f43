// Which database names name a server: a name that starts with "postgresql://" or "postgres://"
// (in any case) is a connection URI of a PostgreSQL server; every other name is a file path.
//
// And the one secret rule for every text that can carry a database name: descriptions, logs,
// titles and tool output show a name only as MaskedServerName gives it, and a text that came
// from elsewhere (the client library's or the server's message about a connection) only as
// MaskedMessage gives it. A password is removed whatever its spelling: the URI's user part
// ("user:secret@"), a query key that reads "password" or "sslpassword" in any case and with any
// of its letters percent-encoded, and a keyword-form "password=..." (quoted or not) anywhere in
// any name.
#ifndef DATABASE_ENGINE_SERVER_NAME_H_
#define DATABASE_ENGINE_SERVER_NAME_H_

#include <string>
#include <string_view>

namespace database_engine {

bool IsServerName(std::string_view name);
bool IsServerName(std::u16string_view name);

// `name` with each password replaced by "***". A server name that ServerNameProblem refuses is
// shown as its scheme and "***" alone: how the client library would split it is not ours to
// guess, so no part of it is shown. A file name keeps everything but a keyword-form password.
std::string MaskedServerName(std::string_view name);

// Why the client library must not be given the server name `uri`, in words that quote nothing
// of it, or "" when it may. Refused: a zero character (the client library would read the name
// only up to it), a '%' not followed by two hexadecimal digits, "%00", a raw
// '@' anywhere but the one that ends the user part (the client library would read the rest of
// the password as the host and look it up), anything the client library's own parse refuses,
// and a port that is not a number (a raw ':' or '/' in a password puts part of it there).
std::string ServerNameProblem(std::string_view uri);

// `message` with every trace of the passwords of `name` taken out: each password as written, as
// decoded and in its fully percent-encoded forms becomes "***"; a double-quoted fragment that
// still holds four characters in a row of a password is dropped, as is any such run outside
// quotes. Also each occurrence of the whole name becomes its masked form.
std::string MaskedMessage(std::string_view message, std::string_view name);

// `message` with every trace of `password` (as the client library holds it, decoded) taken out,
// as MaskedMessage takes out a name's passwords.
std::string MaskedMessageOfPassword(std::string_view message, std::string_view password);

}  // namespace database_engine

#endif  // DATABASE_ENGINE_SERVER_NAME_H_
