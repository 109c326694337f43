// How the client library reads a connection URI, without connecting: whether its parse accepts
// the URI, and the options it finds. Used by server_name.h's checks, which must agree with the
// client library about what a URI holds before any message quotes part of it.
#ifndef DATABASE_ENGINE_POSTGRES_CLIENT_URI_READING_H_
#define DATABASE_ENGINE_POSTGRES_CLIENT_URI_READING_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace database_engine::postgres {

struct ClientUriReading {
  bool readable = false;
  // When not readable: the client library's reason with every quoted fragment longer than one
  // character taken out (such a fragment may be part of a password).
  std::string reason;
  std::string port;                    // the "port" option as read, "" when none
  std::vector<std::string> passwords;  // the "password" and "sslpassword" options as read
};

// `uri` read as ClientFormOf(uri) is.
ClientUriReading ReadLikeTheClientLibrary(std::string_view uri);

// The engine's own URI parameter (the wait for each answer, session_options.h), which the client
// library does not know and would refuse.
inline constexpr std::string_view kAnswerTimeoutParameter = "answer_timeout";

// `uri` without its answer_timeout parameter, and that parameter's value (none when absent).
std::pair<std::string, std::optional<std::string>> TakeAnswerTimeout(std::string_view uri);

// The URI as the client library is given it: without the engine's own parameter, and the scheme
// in small letters (the engine takes it in any case; the client library only in small letters,
// and reads any other spelling as a keyword-form string).
std::string ClientFormOf(std::string_view uri);

}  // namespace database_engine::postgres

#endif  // DATABASE_ENGINE_POSTGRES_CLIENT_URI_READING_H_
