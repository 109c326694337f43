// What a server URI says about the session the engine opens on it, beyond what libpq reads
// itself: how long the engine waits for the server, and the settings the session starts with.
//
// Every wait on a server is bounded. Connecting waits at most `connect_timeout` seconds (libpq's
// own URI parameter; PGCONNECT_TIMEOUT, else 10 s); a statement or a commit waits at most
// `answer_timeout` seconds for its answer (the engine's own parameter, taken out of the URI before
// libpq sees it; 30 s when not given). TCP keepalives and `tcp_user_timeout` (libpq's parameters)
// are the URI's when it gives them; otherwise the engine sets keepalives after 10 s idle, every
// 5 s, 3 probes, and `tcp_user_timeout` to the answer wait, so that the kernel, too, gives up on a
// connection that stopped answering rather than after its own ~15 minutes.
//
// The session's settings (ISO dates, the lock wait as `lock_timeout`) travel in the startup
// packet's `options`, joined after the URI's own options (or PGOPTIONS), so that a new
// connection needs no round trip of its own for them. A URI that names a service (whose file may
// give options the engine cannot see) has them set by a statement after the login instead.
#ifndef DATABASE_ENGINE_POSTGRES_SESSION_OPTIONS_H_
#define DATABASE_ENGINE_POSTGRES_SESSION_OPTIONS_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace database_engine::postgres {

struct SessionOptions {
  // The URI as libpq is given it: `answer_timeout` taken out.
  std::string libpq_uri;
  std::chrono::milliseconds connect_wait{10000};
  std::chrono::milliseconds answer_wait{30000};
  // Parameters given to libpq after the URI (which they override): the client encoding, the
  // startup options, and the defaults for the timeouts the URI leaves unset.
  std::vector<std::pair<std::string, std::string>> parameters;
  // True when the settings could not go in the startup options and need a statement (SetUp).
  bool set_up_by_statement = false;
  // Those statements.
  std::vector<std::string> set_up;
};

// Reads `uri` (a postgresql:// URI) for a session whose lock wait is `lock_wait`. A malformed
// `answer_timeout` or `connect_timeout` (not a whole number of seconds from 1 up) raises 3001
// naming the parameter; anything else libpq judges when it connects.
SessionOptions ReadSessionOptions(const std::string& uri, std::chrono::milliseconds lock_wait);

}  // namespace database_engine::postgres

#endif  // DATABASE_ENGINE_POSTGRES_SESSION_OPTIONS_H_
