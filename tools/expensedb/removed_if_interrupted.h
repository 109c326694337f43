// A file that a command is making, removed when the process is interrupted (SIGINT, SIGTERM,
// SIGHUP) before the command is done, so that an interrupted create or export leaves no file
// behind. A signal that was ignored when the command began stays ignored.
#ifndef TOOLS_EXPENSEDB_REMOVED_IF_INTERRUPTED_H_
#define TOOLS_EXPENSEDB_REMOVED_IF_INTERRUPTED_H_

#include <signal.h>

#include <string>

namespace expensedb {

// One at a time in a process; not for threads.
class RemovedIfInterrupted {
 public:
  // Holds the interrupting signals back until Arm, so that none arrives between making the
  // file and knowing that it is ours to remove.
  RemovedIfInterrupted();
  // The file stays. The earlier handlers and signal mask come back; a signal held back is then
  // delivered as it would have been.
  ~RemovedIfInterrupted();
  RemovedIfInterrupted(const RemovedIfInterrupted&) = delete;
  RemovedIfInterrupted& operator=(const RemovedIfInterrupted&) = delete;

  // The file at `path` exists now and is ours: from here an interrupt removes it (with what
  // SQLite keeps beside a database: its journal) and ends the process by the same signal.
  void Arm(const std::string& path);

 private:
  sigset_t saved_mask_;
  struct sigaction saved_actions_[3];
};

}  // namespace expensedb

#endif  // TOOLS_EXPENSEDB_REMOVED_IF_INTERRUPTED_H_
