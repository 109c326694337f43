// Where the current row stands in the table, for the desk's status line ("Row k of N").
//
// The expense panel tells its container only that the record changed, so the counter follows
// the moves the desk sees (First is row 1, Last is row N, Next one further unless the row
// stayed, a row added is the last, a row deleted gives its place to the next) and takes N from
// the engine's row count. Nothing here walks the table on the caller's thread: the count, and
// the position of a row when it cannot be followed (another program changed the table), are
// asked of a worker thread of the counter's own, over a database connection of its own.
//
// The worker's count gives way to writers: the panel commits on the window's thread, and a count
// that held the file's read lock over the whole table would freeze the window for as long. When
// commits keep coming between the steps of the count, it is given up and asked again a little
// later; only after kGiveUpsBeforeInsisting such tries in a row is it taken in one read, so
// that the line is never left counting for good under a steady stream of changes.
//
// Called on the host's thread only; the worker delivers its answers there, through the event
// loop, and `changed` tells that the status moved.
#ifndef EXPENSE_DESK_ROW_COUNTER_H_
#define EXPENSE_DESK_ROW_COUNTER_H_

#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace database_engine {
class Database;
}

namespace container {

// A change the desk saw, as the panel's DataChanged followed it.
enum class RowMove { kFirst, kPrevious, kNext, kLast, kAdded, kUpdated, kDeleted, kUnknown };

class RowCounter : public QObject {
  Q_OBJECT

 public:
  RowCounter();
  ~RowCounter() override;

  // Starts over on the database `path` (the panel was bound to it): the count is asked for.
  void Open(const std::string& path);
  // Forgets the database; the status says nothing is open.
  void Close();
  bool is_open() const { return !path_.empty(); }

  // The panel now shows the row `expense_id` (0: no row, the record was cleared) after `move`.
  void Saw(RowMove move, int32_t expense_id);
  // Asks the count again (another program may have changed the table). Cheap when nothing
  // changed; the position is looked for only when the count says it may be stale.
  void Recount();

  struct Status {
    int64_t row = 0;        // 1-based; 0 when there is no current row or it is not known yet
    int64_t count = -1;     // -1 while not known
    bool counting = false;  // the worker is still busy with a question
    QString error;          // the engine's error when the count failed
  };
  const Status& status() const { return status_; }
  // "Row 3 of 1,000", "No rows", "No current row; 4 rows", "Row 3 of … (counting)".
  QString Text() const;
  // True while the worker has a question open or waiting, or a count it gave up is to be asked
  // again (for tests and benchmarks).
  bool busy() const;
  // How many of the worker's counts gave way to writers since the counter was made.
  int counts_given_up() const { return counts_given_up_; }

  static constexpr int kRetryAfterGivingUpMs = 250;
  static constexpr int kGiveUpsBeforeInsisting = 8;

 signals:
  void changed();

 private:
  struct Question {
    uint64_t generation = 0;  // Open() bumps it; answers of an older one are dropped
    uint64_t revision = 0;    // each change the counter saw bumps it
    std::string path;
    int32_t locate_id = 0;  // 0: the count only
    bool insist = false;    // count in one read rather than give way to writers
  };
  struct Answer {
    Question question;
    int64_t count = -1;
    int64_t row = 0;        // rows up to and including locate_id, when asked
    bool given_up = false;  // the count gave way to other programs' commits: ask again later
    QString error;
  };
  // The worker's own database connection.
  struct Connection {
    std::shared_ptr<database_engine::Database> database;
    std::string path;
    uint64_t generation = 0;  // of the Open() it was made for
    void Close();
  };
  void Ask(bool locate);
  void WorkerLoop();
  Answer Survey(const Question& question, Connection& connection);
  void Deliver(const Answer& answer);
  // Asks again, a little later, a question whose count gave way to writers.
  void RetryLater(const Question& question);
  void Publish();

  std::string path_;
  uint64_t generation_ = 0;
  uint64_t revision_ = 0;
  int32_t current_id_ = 0;
  bool row_is_last_ = false;  // the row is the last one, whatever the count turns out to be
  Status status_;
  bool retry_pending_ = false;
  int given_up_in_a_row_ = 0;
  int counts_given_up_ = 0;

  // Shared with the worker, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Question> waiting_;  // the newest question; an older waiting one is replaced
  bool working_ = false;
  int undelivered_ = 0;  // answers posted to the host's thread and not yet delivered
  bool stopping_ = false;
  uint64_t live_generation_ = 0;  // the worker stops a walk once this moves on
  std::thread worker_;
};

}  // namespace container

#endif  // EXPENSE_DESK_ROW_COUNTER_H_
