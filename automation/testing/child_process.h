// The one child process of the tests and benchmarks: a fork that runs a function and exits, with
// a pipe on which it reports fixed-size records to the parent. The parent reads the reports,
// waits for the exit (with or without a deadline) or sends a signal; a child still running when
// its ChildProcess goes away is killed and reaped, so that a failed test leaves none behind.
//
// Fork before the parent opens anything that must not cross a fork (a database connection); the
// child ends with _exit, so it runs no destructor and no exit handler of the parent's.
#ifndef AUTOMATION_TESTING_CHILD_PROCESS_H_
#define AUTOMATION_TESTING_CHILD_PROCESS_H_

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace automation::testing {

// Writes one record to a report pipe; a failure (the parent gone) raises std::runtime_error.
template <typename Record>
void Report(int report, const Record& record) {
  static_assert(std::is_trivially_copyable_v<Record>);
  if (::write(report, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
    throw std::runtime_error(std::string("writing a report failed: ") + std::strerror(errno));
  }
}

class ChildProcess {
 public:
  // Forks a child that runs `body(report)`, `report` being the write end of the pipe, and exits
  // with what `body` returns (an int), with 0 when it returns nothing, or with 1 when it throws.
  // The constraint leaves a ChildProcess argument to the move constructor.
  template <typename Body>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
  requires(!std::is_same_v<std::decay_t<Body>, ChildProcess>) explicit ChildProcess(Body&& body) {
    int ends[2];
    if (::pipe(ends) != 0) {
      throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      const int error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      throw std::runtime_error(std::string("fork failed: ") + std::strerror(error));
    }
    if (pid_ == 0) {
      ::close(ends[0]);
      int status = 0;
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&, int>>) {
          body(ends[1]);
        } else {
          status = body(ends[1]);
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    ::close(ends[1]);
    reports_ = ends[0];
  }

  ~ChildProcess() {
    if (reports_ >= 0) ::close(reports_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        reports_(std::exchange(other.reports_, -1)),
        ended_(other.ended_),
        status_(other.status_) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next record the child reported; false once the child has closed its end (exited) without
  // another whole record.
  template <typename Record>
  bool Read(Record& record) {
    static_assert(std::is_trivially_copyable_v<Record>);
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&record);
    while (got < sizeof record) {
      const ssize_t n = ::read(reports_, bytes + got, sizeof record - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
  // Every record the child reports from now until it closes its end.
  template <typename Record>
  std::vector<Record> ReadAll() {
    std::vector<Record> records;
    Record record;
    while (Read(record)) records.push_back(record);
    return records;
  }

  void Signal(int signal_number) { ::kill(pid_, signal_number); }
  // Whether the child has ended, without waiting.
  bool Ended() { return Reap(WNOHANG); }
  // Waits for the child to end; gives its exit code, or 128 + the signal that ended it.
  int Wait() {
    Reap(0);
    return status_;
  }
  // The same, waiting no later than `deadline`: a child still running then is killed, and the
  // answer is -1.
  int WaitUntil(std::chrono::steady_clock::time_point deadline) {
    while (!Reap(WNOHANG)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        Reap(0);
        return -1;
      }
      ::poll(nullptr, 0, 10);
    }
    return status_;
  }

 private:
  // True once the child's exit status is known.
  bool Reap(int options) {
    if (ended_) return true;
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(pid_, &status, options);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return false;  // still running
    ended_ = true;
    // A pid that is not a child of this process (any more) has nothing to wait for: -1.
    status_ = reaped < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t pid_ = -1;
  int reports_ = -1;
  // Two plain fields rather than an optional: GCC 12 warns (falsely) that an optional's value may
  // be read uninitialized where Wait() is inlined into a test's assertion.
  bool ended_ = false;
  int status_ = -1;  // the exit status once ended_
};

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_CHILD_PROCESS_H_
