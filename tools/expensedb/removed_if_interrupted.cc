#include "tools/expensedb/removed_if_interrupted.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

namespace expensedb {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The database and what SQLite keeps beside it.
constexpr const char* kSuffixes[] = {"", "-journal", "-wal", "-shm"};
constexpr size_t kSuffixRoom = 16;

// What the handler may touch: plain memory, filled before it is armed.
char g_paths[std::size(kSuffixes)][PATH_MAX + kSuffixRoom];
volatile sig_atomic_t g_armed = 0;

void RemoveAndEnd(int signal_number) {
  if (g_armed) {
    for (const char* path : g_paths) unlink(path);
  }
  // SA_RESETHAND put the default action back: the process ends as the signal asked.
  raise(signal_number);
}

}  // namespace

RemovedIfInterrupted::RemovedIfInterrupted() {
  g_armed = 0;
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : kSignals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &saved_mask_);
  struct sigaction action = {};
  action.sa_handler = RemoveAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigfillset(&action.sa_mask);
  // A signal that the process was started with ignored (SIGHUP under nohup, SIGINT in a
  // background job of a script) stays ignored: whoever started the tool asked that it not end
  // the command, so it must not end it and remove the file either.
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &saved_actions_[i]);
    if (saved_actions_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
}

void RemovedIfInterrupted::Arm(const std::string& path) {
  for (size_t i = 0; i < std::size(kSuffixes); ++i) {
    const std::string name = path.substr(0, PATH_MAX) + kSuffixes[i];
    memcpy(g_paths[i], name.c_str(), name.size() + 1);
  }
  g_armed = 1;
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : kSignals) sigaddset(&held, signal_number);
  sigprocmask(SIG_UNBLOCK, &held, nullptr);  // one that came meanwhile is delivered now
}

RemovedIfInterrupted::~RemovedIfInterrupted() {
  g_armed = 0;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &saved_actions_[i], nullptr);
  sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

}  // namespace expensedb
