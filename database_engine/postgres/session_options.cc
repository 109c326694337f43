#include "database_engine/postgres/session_options.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "database_engine/engine_errors.h"
#include "database_engine/postgres/client_uri_reading.h"
#include "database_engine/server_name.h"

namespace database_engine::postgres {
namespace {

// A whole number of seconds from 1 up, or 0 when `text` is not one.
int64_t Seconds(std::string_view text) {
  if (text.empty() || text.size() > 9) return 0;
  int64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

[[noreturn]] void RaiseBadSeconds(const std::string& uri, std::string_view parameter,
                                  std::string_view value) {
  RaiseEngineError(engine_error::kNoSuchFile,
                   "The database server address '" + MaskedServerName(uri) + "' gives " +
                       std::string(parameter) + "=" + std::string(value) +
                       ", which is not a whole number of seconds from 1 up: the engine waits for "
                       "a server only so long, and needs to be told how long.");
}

struct InfoDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

}  // namespace

SessionOptions ReadSessionOptions(const std::string& uri, std::chrono::milliseconds lock_wait) {
  SessionOptions session;
  // The URI as the client library is given it (client_uri_reading.h).
  session.libpq_uri = ClientFormOf(uri);
  const std::optional<std::string> answer = TakeAnswerTimeout(uri).second;
  if (answer) {
    const int64_t seconds = Seconds(*answer);
    if (seconds == 0) RaiseBadSeconds(uri, kAnswerTimeoutParameter, *answer);
    session.answer_wait = std::chrono::seconds(seconds);
  }

  // What the URI itself sets; a URI libpq cannot read is left for its connect to refuse.
  std::map<std::string, std::string> given;
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, InfoDeleter> parsed(
      PQconninfoParse(session.libpq_uri.c_str(), &error));
  PQfreemem(error);
  if (parsed) {
    for (const PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
      if (option->val != nullptr) given[option->keyword] = option->val;
    }
  }
  std::string connect_timeout;
  if (auto found = given.find("connect_timeout"); found != given.end()) {
    connect_timeout = found->second;
  } else if (const char* from_environment = std::getenv("PGCONNECT_TIMEOUT")) {
    connect_timeout = from_environment;
  }
  if (!connect_timeout.empty()) {
    const int64_t seconds = Seconds(connect_timeout);
    if (seconds == 0) RaiseBadSeconds(uri, "connect_timeout", connect_timeout);
    session.connect_wait = std::chrono::seconds(seconds);
  }

  auto& parameters = session.parameters;
  parameters.emplace_back("client_encoding", "UTF8");
  const auto set_unless_given = [&](const char* key, std::string value) {
    if (!given.contains(key)) parameters.emplace_back(key, std::move(value));
  };
  set_unless_given("connect_timeout", std::to_string(session.connect_wait.count() / 1000));
  set_unless_given("keepalives_idle", "10");
  set_unless_given("keepalives_interval", "5");
  set_unless_given("keepalives_count", "3");
  set_unless_given("tcp_user_timeout", std::to_string(session.answer_wait.count()));

  const std::string lock_timeout = std::to_string(std::max<int64_t>(1, lock_wait.count()));
  session.set_up = {"SET DateStyle = 'ISO, YMD'", "SET lock_timeout = " + lock_timeout};
  if (given.contains("service")) {
    session.set_up_by_statement = true;
  } else {
    std::string options;
    if (auto found = given.find("options"); found != given.end()) {
      options = found->second;
    } else if (const char* from_environment = std::getenv("PGOPTIONS")) {
      options = from_environment;
    }
    if (!options.empty()) options += ' ';
    options += "-c DateStyle=ISO,YMD -c lock_timeout=" + lock_timeout;
    parameters.emplace_back("options", std::move(options));
  }
  return session;
}

}  // namespace database_engine::postgres
