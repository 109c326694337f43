// A TCP relay on the loopback interface between a client and a server, run by a test: it
// forwards each connection to the server (on 127.0.0.1 or a Unix socket), and on the test's word
// stalls (every socket stays open and no byte moves, as when a cable is cut or the server's
// machine hangs) or cuts every connection (reset, as a server machine that restarts). It delays
// each direction by a set time, to play a server far away, and counts the round trips it carries:
// each burst of bytes from a client that the server answers is one (a goodbye that waits for no
// answer is none).
//
// It listens on 127.0.0.1 only and connects only to the target given, which is the test's own
// server. One thread of its own, ended by the destructor; every wait in it is bounded.
#ifndef DATABASE_ENGINE_TESTING_TCP_RELAY_H_
#define DATABASE_ENGINE_TESTING_TCP_RELAY_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace database_engine::testing {

class TcpRelay {
 public:
  // Where the relay connects: a TCP port on 127.0.0.1, or a Unix socket's path.
  struct Target {
    uint16_t tcp_port = 0;
    std::string unix_path;
  };
  explicit TcpRelay(Target target);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  // The port on 127.0.0.1 that clients connect to.
  uint16_t port() const { return port_; }

  // Moves bytes (the default).
  void Forward();
  // Moves no byte from now on and leaves every socket open; new connections are taken and
  // stall too.
  void Stall();
  // Resets every connection open now.
  void CutAll();
  // Each direction's bytes are held this long before they go on (half the round trip).
  void SetOneWayDelay(std::chrono::microseconds delay);

  // Round trips carried since the last ResetCount.
  int64_t round_trips() const { return round_trips_; }
  void ResetCount() { round_trips_ = 0; }
  // Client connections open now (those the client has not closed).
  int open_connections() const { return open_connections_; }

 private:
  struct Pair;
  void Loop();
  void Wake();

  Target target_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> delay_us_{0};
  std::atomic<int64_t> round_trips_{0};
  std::atomic<int> open_connections_{0};
  std::thread thread_;
};

// The test run's server as a relay target: its Unix socket (where logins need no password), or
// its TCP port on 127.0.0.1 (a password login, as on a server elsewhere).
TcpRelay::Target TestServerSocketTarget();
TcpRelay::Target TestServerTcpTarget();

}  // namespace database_engine::testing

#endif  // DATABASE_ENGINE_TESTING_TCP_RELAY_H_
