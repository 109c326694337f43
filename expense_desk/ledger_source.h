// The ledger's reader on a worker thread of its own: the desk's questions to the database (pages
// of rows, the count and total of the rows that match, the summary's totals, a row's place) run
// there, over a connection of their own, never on the window's thread. Questions are asked as
// jobs; each job belongs to a generation (SetGeneration moves it on when the filter or the sort
// changes), a job of an older generation is dropped before it starts, and one already running
// is interrupted, so a new keystroke never waits for the answer to the old one.
//
// Between jobs the worker asks the reader a few times a second whether another program has
// committed (a cheap check: SQLite's data_version, the server's notices) and tells the window
// through `changed`. Idle, it sleeps between those checks; nothing else runs.
//
// Called on the host's thread only; jobs run on the worker, and hand their answers back with
// Deliver, which runs them on the host's thread while the source lives.
#ifndef EXPENSE_DESK_LEDGER_SOURCE_H_
#define EXPENSE_DESK_LEDGER_SOURCE_H_

#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "automation/error.h"
#include "database_engine/expense_reader.h"

namespace container {

class LedgerSource : public QObject {
  Q_OBJECT

 public:
  using Job = std::function<void(database_engine::ExpenseReader& reader)>;
  // The generation of a job that no new filter or sort drops (the panel's moves, say).
  static constexpr uint64_t kAnyGeneration = UINT64_MAX;

  LedgerSource();
  ~LedgerSource() override;

  // Starts over on the database `path` (a file or a server URI): the worker opens its reader
  // there; jobs asked before it is open wait for it. An empty path closes it.
  void Open(const std::string& path);
  const std::string& path() const { return path_; }

  // Moves the generation on: waiting jobs of older ones are dropped, a running one interrupted.
  uint64_t NextGeneration();
  uint64_t generation() const { return generation_; }
  // Runs `job` on the worker (after the jobs asked before it) unless its generation is past by
  // then (a job of generation kAnyGeneration always runs). A job that throws the engine's error
  // has `failed` called with it on the host's thread (when the job's generation is still the
  // current one, or kAnyGeneration).
  // `first` puts it before the jobs already waiting (the rows in view, which a person waits
  // for, before a count that reads the whole table).
  void Ask(uint64_t generation, Job job,
           std::function<void(const automation::ComError&)> failed = {}, bool first = false);
  // Runs `answer` on the host's thread, unless the source is gone by then. Called from jobs.
  void Deliver(std::function<void()> answer);

  // The host's thread is about to write to the file (the panel's New, Update or Delete commit
  // there): a commit waits for every reader of a file, and a page in another order than the
  // ids' reads the whole table. So the running read stops and is asked again, first, and no
  // read starts until the event loop turns again, after the write. On a server, where readers
  // keep no writer waiting, nothing happens.
  void YieldToAWrite();

  // How often the worker looks for other programs' commits while idle.
  static constexpr std::chrono::milliseconds kChangeLookEvery{200};

  // True while a job runs or waits (tests, benchmarks).
  bool busy() const;
  // How many running jobs a newer generation interrupted and so ended in the engine's error
  // (their answer never told).
  int jobs_stopped() const;
  // How many running jobs a write interrupted, to run again after it.
  int jobs_yielded() const;

 signals:
  // Another program committed a change to the table (as the reader's check tells).
  void changed();
  // The reader could not be opened, or a job failed: the engine's message.
  void failed(const QString& message);

 private:
  struct Task {
    uint64_t generation;
    Job job;
    std::function<void(const automation::ComError&)> failed;
  };
  void WorkerLoop();

  std::string path_;
  uint64_t generation_ = 0;
  // Shared with the worker, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::string open_path_;  // what the worker is to have open
  uint64_t open_serial_ = 0;
  uint64_t live_generation_ = 0;
  bool running_ = false;
  uint64_t running_generation_ = 0;
  bool running_interrupted_ = false;  // Interrupt was called on the running job
  bool running_yielded_ = false;      // ... for a write, so that it runs again after
  bool yielding_ = false;             // no job starts until the write is done
  bool stopping_ = false;
  int jobs_stopped_ = 0;
  int jobs_yielded_ = 0;
  database_engine::ExpenseReader* reader_ = nullptr;  // the worker's, while it is open
  std::shared_ptr<bool> alive_;                       // false once the source is gone
  std::thread worker_;
};

}  // namespace container

#endif  // EXPENSE_DESK_LEDGER_SOURCE_H_
