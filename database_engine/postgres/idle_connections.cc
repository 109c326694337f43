#include "database_engine/postgres/idle_connections.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace database_engine::postgres {
namespace {

// Set once the shared set is gone at exit: a connection that a later destructor closes must not
// reach it.
std::atomic<bool> shared_gone{false};

// A session outside any transaction, as a look at its socket finds it (no round trip).
enum class IdleLook { kGone, kQuiet, kSomethingCame };
IdleLook LookAt(PGconn* handle) {
  if (PQstatus(handle) != CONNECTION_OK || PQtransactionStatus(handle) != PQTRANS_IDLE) {
    return IdleLook::kGone;
  }
  pollfd socket = {PQsocket(handle), POLLIN, 0};
  if (socket.fd < 0) return IdleLook::kGone;
  return ::poll(&socket, 1, 0) == 0 ? IdleLook::kQuiet : IdleLook::kSomethingCame;
}

}  // namespace

// An idle session has nothing to read; reading what came makes libpq see a closed connection.
bool IdleSessionStillOpen(PGconn* handle) {
  const IdleLook look = LookAt(handle);
  // Anything at all: a notice of the end, or the end itself. Never a session to hand out.
  if (look == IdleLook::kSomethingCame) PQconsumeInput(handle);
  return look == IdleLook::kQuiet;
}

bool OwnSessionStillOpen(PGconn* handle) {
  const IdleLook look = LookAt(handle);
  if (look != IdleLook::kSomethingCame) return look == IdleLook::kQuiet;
  if (PQconsumeInput(handle) == 0) return false;
  // All of it taken in: a server that ended the session has closed the socket too, which
  // leaves it readable (its end of file) after its last message.
  return LookAt(handle) == IdleLook::kQuiet;
}

IdleConnections* IdleConnections::Shared() {
  if (shared_gone) return nullptr;
  static IdleConnections shared;
  return &shared;
}

IdleConnections::~IdleConnections() {
  shared_gone = true;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Kept& kept : kept_) Finish(kept);
  kept_.clear();
}

void FinishInheritedSession(PGconn* handle) {
  // PQfinish says goodbye on the descriptor it holds, so this process's copy of the socket goes
  // first. It is replaced by the null device rather than merely closed: a descriptor closed
  // here could be reused by another thread's open before PQfinish writes to it.
  if (const int socket = PQsocket(handle); socket >= 0) {
    const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device >= 0) {
      ::dup2(null_device, socket);
      ::close(null_device);
    } else {
      ::close(socket);
    }
  }
  PQfinish(handle);
}

void IdleConnections::Finish(Kept& kept) {
  if (kept.session.handle == nullptr) return;
  if (owner_ != ::getpid()) {
    FinishInheritedSession(kept.session.handle);  // kept by the parent before a fork
  } else {
    PQfinish(kept.session.handle);
  }
  kept.session.handle = nullptr;
}

void IdleConnections::DropUnusableLocked() {
  const auto now = std::chrono::steady_clock::now();
  const bool forked = owner_ != ::getpid();
  for (Kept& kept : kept_) {
    if (forked || now - kept.since > kIdleLife) Finish(kept);
  }
  std::erase_if(kept_, [](const Kept& kept) { return kept.session.handle == nullptr; });
  owner_ = ::getpid();
}

IdleSession IdleConnections::Take(const std::string& uri, std::chrono::milliseconds lock_wait) {
  std::lock_guard<std::mutex> lock(mutex_);
  DropUnusableLocked();
  // The most recently kept first: the least likely to have been ended meanwhile.
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
    if (kept->uri != uri || kept->lock_wait != lock_wait) continue;
    Kept taken = std::move(*kept);
    kept_.erase(std::next(kept).base());
    if (IdleSessionStillOpen(taken.session.handle)) return std::move(taken.session);
    Finish(taken);
    return {};  // the others of that server are as likely to be gone: connect anew
  }
  return {};
}

void IdleConnections::Give(const std::string& uri, std::chrono::milliseconds lock_wait,
                           IdleSession session) {
  std::lock_guard<std::mutex> lock(mutex_);
  DropUnusableLocked();
  Kept given{uri, lock_wait, std::chrono::steady_clock::now(), std::move(session)};
  if (!IdleSessionStillOpen(given.session.handle)) {
    Finish(given);
    return;
  }
  if (kept_.size() == kKept) {
    Finish(kept_.front());  // the one idle longest
    kept_.erase(kept_.begin());
  }
  try {
    kept_.push_back(std::move(given));
  } catch (const std::bad_alloc&) {
    Finish(given);  // called from closing, which must not fail: the session simply ends
  }
}

void IdleConnections::Forget(const std::string& uri) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Kept& kept : kept_) {
    if (kept.uri == uri) Finish(kept);
  }
  std::erase_if(kept_, [](const Kept& kept) { return kept.session.handle == nullptr; });
}

}  // namespace database_engine::postgres
