/*
 * Plays the network between a client and a server for tests. One thread runs Loop, which owns
 * every connection pair and its queues, so these need no lock; the other methods reach it only
 * through atomic flags and a byte written to a pipe that ends its poll early. Bytes read from one
 * side are queued with the time they fall due, and are sent to the other side once that time has
 * come. The two functions at the end turn the test server's URIs into targets to connect to.
 */
#include "database_engine/testing/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

#include "database_engine/testing/test_database.h"

namespace database_engine::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One read's worth of bytes on its way to the other side. `sent` counts what a partial send has
// already passed on, so the next send resumes there.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
  size_t sent = 0;
};

// Bytes held for one direction; at most this much is read ahead of what went on.
constexpr size_t kHeldAtMost = 1 << 20;

// Lingering switched on with a time of zero makes close drop unsent data and send a TCP reset
// instead of an orderly end.
void CloseResetting(int socket) {
  linger reset = {1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(socket);
}

// Gives back a connected blocking socket that the caller must close, or -1. A Unix path wins over
// the port. Loop calls this on its own thread, so no other pair moves while the connect is under
// way.
int ConnectTo(const TcpRelay::Target& target) {
  if (!target.unix_path.empty()) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short of the array, so the path stays
    // terminated.
    std::strncpy(address.sun_path, target.unix_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(socket);
      return -1;
    }
    return socket;
  }
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(target.tcp_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  // Without this, small messages could be held back to be sent together, which would add waiting
  // beyond the delay the test set.
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

// The value of `key`=... in a URI's query, percent-decoded; "" when absent.
std::string UriParameter(const std::string& uri, const std::string& key) {
  const size_t at = uri.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 1;
  // With no further '&' the find gives npos, and substr cuts the resulting huge length down to the
  // end of the URI.
  const std::string raw = uri.substr(start, uri.find('&', start) - start);
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    // An escape needs two characters after the '%': "a%2Fb" becomes "a/b", while a lone "%4" at
    // the end is copied as it stands.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      decoded += static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  return decoded;
}

}  // namespace

// One client connection and its server connection, touched by the loop's thread only. The held
// counts are the unsent bytes in each queue and must change together with it, as they decide
// whether more is read. A `client` of -1 marks a pair already closed, to be erased at the end of
// the pass.
struct TcpRelay::Pair {
  int client = -1;
  int server = -1;
  std::deque<Chunk> to_server;
  std::deque<Chunk> to_client;
  size_t held_to_server = 0;
  size_t held_to_client = 0;
  bool client_spoke_last = false;
  bool client_closed = false;
  bool server_closed = false;
};

TcpRelay::TcpRelay(Target target) : target_(std::move(target)) {
  // Non-blocking, so that the accept loop ends with an error once no client is waiting, instead of
  // hanging the thread.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("the relay cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listener and the pipe at once. Clients may connect
  // even before it runs, since the socket is already listening.
  thread_ = std::thread([this] { Loop(); });
}

TcpRelay::~TcpRelay() {
  // The flag must be set before the wake, and the thread joined before the descriptors are closed,
  // as the loop polls them until it ends.
  stop_ = true;
  Wake();
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpRelay::Wake() {
  const char byte = 0;
  // A full pipe makes this write fail, which does no harm: the bytes already in it wake the loop
  // just as well.
  [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
}

void TcpRelay::Forward() {
  stalled_ = false;
  Wake();
}

void TcpRelay::Stall() {
  stalled_ = true;
  Wake();
}

void TcpRelay::CutAll() {
  cut_ = true;
  Wake();
  // Done when the loop has seen it: bounded, the loop wakes at once.
  for (int i = 0; i < 2000 && cut_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds for bytes read from now on. Chunks already queued keep their due time, so the loop need
// not be woken.
void TcpRelay::SetOneWayDelay(std::chrono::microseconds delay) {
  delay_us_ = delay.count();
}

void TcpRelay::Loop() {
  std::vector<std::unique_ptr<Pair>> pairs;
  const auto close_pair = [](Pair& pair, bool reset) {
    if (reset) {
      CloseResetting(pair.client);
      if (pair.server >= 0) CloseResetting(pair.server);
    } else {
      ::close(pair.client);
      if (pair.server >= 0) ::close(pair.server);
    }
    pair.client = -1;
  };
  while (!stop_) {
    // The flag is cleared only after every pair is closed, since CutAll takes the clearing as its
    // sign that the work is done.
    if (cut_) {
      for (auto& pair : pairs) close_pair(*pair, /*reset=*/true);
      pairs.clear();
      cut_ = false;
    }
    // Read once per pass, so that the poll set and the handling of its results agree even if the
    // test changes the flag in between.
    const bool stalled = stalled_;
    const auto now = Clock::now();
    auto wake_at = now + std::chrono::milliseconds(100);
    // Slots 0 and 1 are the pipe and the listener; pair i has its client at 2 + 2i and its server
    // at 3 + 2i. The handling below relies on this order.
    std::vector<pollfd> polled = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto& pair : pairs) {
      // Stalled, only a client that closes its end is looked for (the server's end is not
      // polled at all, so that its closing cannot wake the loop again and again).
      short client_events = stalled ? POLLRDHUP : 0;
      short server_events = 0;
      if (!stalled) {
        // A full queue stops the reading on that side, so the sender is slowed by its own socket
        // filling up, as on a real connection.
        if (!pair->client_closed && pair->held_to_server < kHeldAtMost) client_events |= POLLIN;
        if (!pair->server_closed && pair->held_to_client < kHeldAtMost) server_events |= POLLIN;
        if (!pair->to_client.empty()) {
          // Writability is asked for only when the front chunk is due. Asking earlier would make
          // poll return at once, over and over, until then; the due time shortens the wait
          // instead.
          if (pair->to_client.front().due <= now) {
            client_events |= POLLOUT;
          } else {
            wake_at = std::min(wake_at, pair->to_client.front().due);
          }
        }
        if (!pair->to_server.empty()) {
          if (pair->to_server.front().due <= now) {
            server_events |= POLLOUT;
          } else {
            wake_at = std::min(wake_at, pair->to_server.front().due);
          }
        }
      }
      polled.push_back({pair->client, client_events, 0});
      // poll skips a negative descriptor and reports nothing for it.
      polled.push_back({stalled ? -1 : pair->server, server_events, 0});
    }
    // Rounded up to whole milliseconds: with 0.3 ms left, rounding down would give a wait of 0 and
    // spin until the chunk is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - Clock::now());
    ::poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(0, wait.count())));
    if (polled[0].revents & POLLIN) {
      char drained[64];
      while (::read(wake_[0], drained, sizeof drained) > 0) {
      }
    }
    if (polled[1].revents & POLLIN) {
      for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto pair = std::make_unique<Pair>();
        pair->client = client;
        pair->server = ConnectTo(target_);
        if (pair->server < 0) {
          ::close(client);  // no server to reach: the client sees its connection closed
          continue;
        }
        pairs.push_back(std::move(pair));
      }
    }
    const auto arrived = Clock::now();
    const auto delay = std::chrono::microseconds(delay_us_.load());
    // Pairs accepted in this pass have no slots in `polled` yet and wait for the next one. With
    // one pair polled the size is 4: i = 0 needs 4 and runs, i = 1 needs 6 and stops.
    for (size_t i = 0; i < pairs.size() && polled.size() >= 2 * (i + 2); ++i) {
      Pair& pair = *pairs[i];
      const pollfd& client = polled[2 + 2 * i];
      const pollfd& server = polled[3 + 2 * i];
      if (stalled) {
        // Nothing moves; only a client that closes its end is let go of.
        if (client.revents & (POLLRDHUP | POLLHUP | POLLERR)) close_pair(pair, false);
        continue;
      }
      const auto read_into = [&](int from, std::deque<Chunk>& queue, size_t& held, bool& closed) {
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) {
          // Zero bytes is the orderly end of the stream. An interrupted or empty read is no end
          // and is tried again in a later pass.
          if (got == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
          return false;
        }
        queue.push_back({arrived + delay, std::string(buffer, static_cast<size_t>(got))});
        held += static_cast<size_t>(got);
        return true;
      };
      const auto write_from = [&](int to, std::deque<Chunk>& queue, size_t& held) {
        // Only the front is looked at, so bytes keep their order even when a lowered delay makes a
        // later chunk due first.
        while (!queue.empty() && queue.front().due <= arrived) {
          Chunk& chunk = queue.front();
          const ssize_t put = ::send(to, chunk.bytes.data() + chunk.sent,
                                     chunk.bytes.size() - chunk.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
          // The sockets are blocking, hence MSG_DONTWAIT; whatever could not be sent stays queued
          // for the next pass.
          if (put <= 0) return;
          chunk.sent += static_cast<size_t>(put);
          held -= static_cast<size_t>(put);
          if (chunk.sent < chunk.bytes.size()) return;
          queue.pop_front();
        }
      };
      if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
        if (read_into(pair.client, pair.to_server, pair.held_to_server, pair.client_closed)) {
          pair.client_spoke_last = true;
        }
      }
      if (server.revents & (POLLIN | POLLHUP | POLLERR)) {
        // Counts when the answer arrives, not when it is passed on. If the client sends three
        // bursts and the server then answers in two, only the first answer finds the flag set, so
        // one round trip is counted.
        if (read_into(pair.server, pair.to_client, pair.held_to_client, pair.server_closed) &&
            pair.client_spoke_last) {
          pair.client_spoke_last = false;
          ++round_trips_;
        }
      }
      if (client.revents & POLLOUT) write_from(pair.client, pair.to_client, pair.held_to_client);
      if (server.revents & POLLOUT) write_from(pair.server, pair.to_server, pair.held_to_server);
      // A side that closed is passed on once what it sent before has gone on.
      if ((pair.client_closed && pair.to_server.empty()) ||
          (pair.server_closed && pair.to_client.empty())) {
        close_pair(pair, false);
      }
    }
    // Erased only now, because removing a pair inside the loop would shift the later ones away
    // from their poll slots.
    std::erase_if(pairs, [](const std::unique_ptr<Pair>& pair) { return pair->client < 0; });
    open_connections_ = static_cast<int>(pairs.size());
  }
  for (auto& pair : pairs) close_pair(*pair, false);
  open_connections_ = 0;
}

TcpRelay::Target TestServerSocketTarget() {
  const std::string uri = TestServerUri();
  // PostgreSQL names its socket file after the port: host=%2Ftmp%2Fpg and port=5433 give
  // /tmp/pg/.s.PGSQL.5433.
  return {0, UriParameter(uri, "host") + "/.s.PGSQL." + UriParameter(uri, "port")};
}

TcpRelay::Target TestServerTcpTarget() {
  const char* uri = std::getenv("EXPENSE_TEST_POSTGRES_TCP_URI");
  if (uri == nullptr) throw std::runtime_error("EXPENSE_TEST_POSTGRES_TCP_URI is not set");
  const std::string text = uri;
  // Searching from the loopback address on skips the colons of the scheme and of the login. atoi
  // stops at the first non-digit, so "5433/db" gives 5433.
  const size_t colon = text.find(':', text.find("127.0.0.1"));
  return {static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)), ""};
}

}  // namespace database_engine::testing
