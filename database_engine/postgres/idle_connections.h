// Server sessions kept for reuse: a database that closes leaves its session here, idle, and the
// next database opened on the same URI (with the same lock wait) takes it instead of connecting
// anew, which costs the server a new process and the client several round trips (about 9 ms
// against well under one). A session is only ever in use by one Connection at a time: taken
// out while in use, given back when that connection closes.
//
// Kept: only a session that is healthy and outside any transaction, at most kKept of them, each
// for at most kIdleLife. Taken: one whose server has not closed it meanwhile (a restarted server
// shows as a closed socket, found without a round trip; a session that died unseen fails its
// first statement, and its opener tries once more on a new one). After a fork the child never
// touches its parent's sessions: it closes its copies of their sockets without a word to the
// server.
#ifndef DATABASE_ENGINE_POSTGRES_IDLE_CONNECTIONS_H_
#define DATABASE_ENGINE_POSTGRES_IDLE_CONNECTIONS_H_

#include <libpq-fe.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace database_engine::postgres {

// A session as the connection that gives it back leaves it: the handle and the statements it has
// prepared (name to SQL).
struct IdleSession {
  PGconn* handle = nullptr;
  std::map<std::string, std::string> prepared;
};

// Whether `handle`, a session outside any transaction with nothing in flight, is still open: the
// server has neither closed it nor sent anything unasked (a server that stops or restarts, or
// ends the session, says so before it closes the socket). No round trip: a look at the socket.
bool IdleSessionStillOpen(PGconn* handle);
// The same for the session a connection holds, between two of its own operations: there what
// came meanwhile may be what the session asked for (a listening reader's notifications, which
// every commit to a table with the engine's trigger sends to every listener of the database).
// libpq takes it in, and the session stays unless the server ended it.
bool OwnSessionStillOpen(PGconn* handle);

// Ends this process's use of `handle`, a session that another process owns (this one's parent
// holds it across a fork): the copy of its socket is closed first, so that nothing reaches the
// server, where the message that ends a session would end the parent's.
void FinishInheritedSession(PGconn* handle);

// The process's sessions for reuse. Thread-safe.
class IdleConnections {
 public:
  static constexpr size_t kKept = 4;
  static constexpr std::chrono::seconds kIdleLife{60};

  // The process's one set; none once it has been destroyed at exit (a connection closed
  // after that ends its session instead).
  static IdleConnections* Shared();

  // A kept session of `uri` and `lock_wait`, or none (handle nullptr).
  IdleSession Take(const std::string& uri, std::chrono::milliseconds lock_wait);
  // Keeps `session` if it is fit for reuse (connected, no transaction, nothing in flight);
  // finishes it otherwise.
  void Give(const std::string& uri, std::chrono::milliseconds lock_wait, IdleSession session);
  // Finishes every kept session of `uri`: one of its sessions dropped, so the others are
  // suspect.
  void Forget(const std::string& uri);

  ~IdleConnections();
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

 private:
  IdleConnections() = default;

  struct Kept {
    std::string uri;
    std::chrono::milliseconds lock_wait;
    std::chrono::steady_clock::time_point since;
    IdleSession session;
  };
  // Ends the sessions that this process may not use (all of them after a fork) or that waited
  // too long.
  void DropUnusableLocked();
  void Finish(Kept& kept);

  std::mutex mutex_;
  pid_t owner_ = 0;  // the process whose sessions these are
  std::vector<Kept> kept_;
};

}  // namespace database_engine::postgres

#endif  // DATABASE_ENGINE_POSTGRES_IDLE_CONNECTIONS_H_
