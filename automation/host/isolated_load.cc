#include "automation/host/isolated_load.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "automation/error.h"
#include "automation/host/loader.h"
#include "automation/hresult.h"

namespace automation {

namespace {

// The step in which a library's start-up code runs.
constexpr char kLoadingStep[] = "loading the library";

// The child reports on the pipe, one line each: "step <what it is about to do>", then
// "verdict <the verdict>".
void WriteLine(int fd, const std::string& line) {
  std::string text = line;
  std::replace(text.begin(), text.end(), '\n', ' ');
  text += '\n';
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// "30 s", "0.3 s".
std::string Seconds(std::chrono::milliseconds span) {
  std::string text = std::to_string(span.count() / 1000);
  if (const int64_t rest = span.count() % 1000; rest != 0) {
    char fraction[8];
    snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(rest));
    std::string digits = fraction;
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  return text + " s";
}

[[noreturn]] void RunChild(int fd, const std::function<std::string(const StepReport&)>& work) {
  // A crash is reported by the parent; a core file of it would only litter the folder.
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::string verdict;
  try {
    verdict = work([fd](const char* step) { WriteLine(fd, std::string("step ") + step); });
  } catch (const ComError& error) {
    verdict = Utf8FromUtf16(error.description());
  } catch (const std::exception& error) {
    verdict = std::string("failed: ") + error.what();
  } catch (...) {
    verdict = "failed with an exception that is no error of ours";
  }
  WriteLine(fd, "verdict " + verdict);
  _exit(0);  // no destructors, no flushing of what the parent had buffered
}

// What the child did when it gave no verdict, said of the code that ran in `step`.
std::string WhatTheChildDid(const std::string& step, int status) {
  const bool starting = step == kLoadingStep;
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const std::string signal_text =
        "signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
    return starting ? "the library's start-up code crashed the process: " + signal_text
                    : "crashed while " + step + ": " + signal_text;
  }
  const std::string exit_text =
      "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return starting ? "the library's start-up code ended the process with " + exit_text
                  : "ended the process with " + exit_text + " while " + step;
}

}  // namespace

std::string RunInChildProcess(const std::function<std::string(const StepReport& step)>& work,
                              std::chrono::milliseconds time_limit) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::string("cannot start a process to load it in: ") + strerror(errno);
  // What is buffered now would otherwise be in the child's buffers too, and written again if
  // the library's code calls exit().
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return std::string("cannot start a process to load it in: ") + strerror(error);
  }
  if (child == 0) {
    close(pipe_fds[0]);
    RunChild(pipe_fds[1], work);
  }
  close(pipe_fds[1]);

  std::string received;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd wait_for = {pipe_fds[0], POLLIN, 0};
    const int ready = poll(&wait_for, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is checked above
    char buffer[4096];
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the child is done, or gone
    received.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  std::string last_step = "starting";
  size_t position = 0;
  while (position < received.size()) {
    const size_t end = received.find('\n', position);
    if (end == std::string::npos) break;  // a line cut short by a crash
    const std::string line = received.substr(position, end - position);
    position = end + 1;
    if (line.starts_with("verdict ")) return line.substr(8);
    if (line.starts_with("step ")) last_step = line.substr(5);
  }
  if (timed_out) return "did not finish within " + Seconds(time_limit) + " while " + last_step;
  return WhatTheChildDid(last_step, status);
}

std::string LoadInChildProcess(const std::string& path, std::chrono::milliseconds time_limit) {
  return RunInChildProcess(
      [&](const StepReport& step) {
        step(kLoadingStep);
        try {
          LoadedLibrary::Open(path);
        } catch (const ComError&) {
          // Refused with a reason: the caller's own Open says it, with its number.
        }
        return std::string();
      },
      time_limit);
}

void CheckLoadInChildProcess(const std::string& path, std::chrono::milliseconds time_limit) {
  const std::string problem = LoadInChildProcess(path, time_limit);
  if (problem.empty()) return;
  throw ComError(error_number::kErrorLoadingLibrary, u"automation",
                 Utf16FromUtf8("\"" + path + "\" could not be loaded: " + problem));
}

std::string VerifyInChildProcess(const RegistryEntry& entry, std::chrono::milliseconds time_limit) {
  return RunInChildProcess([&](const StepReport& step) { return VerifyEntry(entry, step); },
                           time_limit);
}

}  // namespace automation
