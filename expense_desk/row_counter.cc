#include "expense_desk/row_counter.h"

#include <QMetaObject>
#include <QTimer>
#include <memory>

#include "automation/error.h"
#include "automation/variant.h"
#include "container/qt_text.h"
#include "database_engine/engine.h"

namespace container {

RowCounter::RowCounter() : worker_([this] { WorkerLoop(); }) {}

RowCounter::~RowCounter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++live_generation_;
    waiting_.reset();
  }
  wake_.notify_all();
  worker_.join();
}

void RowCounter::Open(const std::string& path) {
  path_ = path;
  ++generation_;
  ++revision_;
  current_id_ = 0;
  row_is_last_ = false;
  status_ = Status();
  Ask(/*locate=*/false);
  Publish();
}

void RowCounter::Close() {
  path_.clear();
  ++generation_;
  {
    std::lock_guard lock(mutex_);
    live_generation_ = generation_;
    waiting_.reset();
  }
  status_ = Status();
  Publish();
}

void RowCounter::Saw(RowMove move, int32_t expense_id) {
  if (!is_open()) return;
  const bool same_row = expense_id == current_id_;
  const int32_t before = current_id_;
  current_id_ = expense_id;
  Status& s = status_;
  auto to_last = [&] {
    row_is_last_ = true;
    s.row = s.count >= 0 ? s.count : 0;
  };
  switch (move) {
    case RowMove::kFirst:
      row_is_last_ = false;
      s.row = expense_id != 0 ? 1 : 0;
      break;
    case RowMove::kLast:
      to_last();
      break;
    case RowMove::kNext:
      // Next on the last row stays there; from past the end (a deleted last row) the engine
      // refuses the move and nothing is seen.
      if (!same_row) {
        if (s.row > 0 && !row_is_last_) {
          ++s.row;
        } else {
          s.row = 0;
          Ask(/*locate=*/true);
        }
      }
      break;
    case RowMove::kPrevious:
      if (!same_row) {
        if (before == 0 && s.count >= 0) {
          // From past the end Prev reaches the last row.
          to_last();
        } else if (row_is_last_ && s.count > 1) {
          row_is_last_ = false;
          s.row = s.count - 1;
        } else if (s.row > 1) {
          row_is_last_ = false;
          --s.row;
        } else {
          s.row = 0;
          Ask(/*locate=*/true);
        }
      }
      break;
    case RowMove::kAdded:
      // The database gives a new row the highest id, and the rows run in id order.
      ++revision_;
      if (s.count >= 0) ++s.count;
      to_last();
      // The count follows the desk's own change; it is asked only when not known yet, since a
      // count taken now would hold the file's read lock just when the person's next change
      // wants to write. Another program's changes come with the periodic Recount.
      if (s.count < 0) Ask(/*locate=*/false);
      break;
    case RowMove::kUpdated:
      break;
    case RowMove::kDeleted:
      // The next row takes the deleted row's place; past the last row nothing is current.
      ++revision_;
      if (s.count > 0) --s.count;
      if (expense_id == 0) {
        s.row = 0;
        row_is_last_ = false;
      } else if (row_is_last_) {
        s.row = s.count;
      }
      if (s.count < 0) Ask(/*locate=*/false);
      break;
    case RowMove::kUnknown:
      ++revision_;
      s.row = 0;
      row_is_last_ = false;
      Ask(/*locate=*/expense_id != 0);
      break;
  }
  if (s.count >= 0 && s.row > s.count) {
    // The count is behind what was seen (another program changed the table): look again.
    s.row = 0;
    Ask(/*locate=*/true);
  }
  Publish();
}

void RowCounter::Recount() {
  if (is_open()) Ask(/*locate=*/false);
}

void RowCounter::Ask(bool locate) {
  Question question;
  question.generation = generation_;
  question.revision = revision_;
  question.path = path_;
  question.locate_id = locate ? current_id_ : 0;
  question.insist = given_up_in_a_row_ >= kGiveUpsBeforeInsisting;
  {
    std::lock_guard lock(mutex_);
    live_generation_ = generation_;
    // A waiting question that looked for a row is kept as such: the newer one may only count.
    if (waiting_ && waiting_->locate_id != 0 && question.locate_id == 0 &&
        waiting_->generation == question.generation)
      question.locate_id = current_id_;
    waiting_ = question;
  }
  status_.counting = true;
  wake_.notify_one();
}

bool RowCounter::busy() const {
  if (retry_pending_) return true;
  std::lock_guard lock(mutex_);
  return working_ || waiting_.has_value() || undelivered_ > 0;
}

void RowCounter::WorkerLoop() {
  Connection connection;
  for (;;) {
    Question question;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || waiting_.has_value(); });
      if (stopping_) break;
      question = *std::exchange(waiting_, std::nullopt);
      working_ = true;
    }
    Answer answer = Survey(question, connection);
    {
      std::lock_guard lock(mutex_);
      working_ = false;
      if (stopping_) break;
      // Counted as busy until delivered, so that nobody sees the counter idle with an answer
      // still on its way.
      ++undelivered_;
    }
    QMetaObject::invokeMethod(
        this, [this, answer] { Deliver(answer); }, Qt::QueuedConnection);
  }
  connection.Close();
}

void RowCounter::Connection::Close() {
  if (!database) return;
  try {
    database->Close();
  } catch (const automation::ComError&) {
    // Only read from: nothing is lost.
  }
  database.reset();
  path.clear();
}

// On the worker thread: its own connection, kept while the path stays the same, so that the
// engine's count of it stays current instead of being taken afresh.
RowCounter::Answer RowCounter::Survey(const Question& question, Connection& connection) {
  Answer answer;
  answer.question = question;
  try {
    if (!connection.database || connection.path != question.path) {
      connection.Close();
      connection.database = database_engine::SharedEngine().Workspaces(0).OpenDatabase(
          automation::Utf16FromUtf8(question.path));
      connection.path = question.path;
    }
    std::shared_ptr<database_engine::Recordset> rows =
        connection.database->OpenRecordset(u"Expenses");
    const std::optional<int32_t> count =
        question.insist ? rows->RecordCount() : rows->RecordCountYieldingToWriters();
    if (!count) {
      rows->Close();
      answer.given_up = true;
      return answer;
    }
    answer.count = *count;
    if (question.locate_id != 0 && !(rows->Bof() && rows->Eof())) {
      // The rows run in id order: the position is the number of ids up to this one. A walk,
      // but on this thread, and given up as soon as the question is an old one.
      int64_t position = 0;
      for (rows->MoveFirst(); !rows->Eof(); rows->MoveNext()) {
        if ((position & 0xfff) == 0) {
          std::lock_guard lock(mutex_);
          if (stopping_ || live_generation_ != question.generation) break;
        }
        ++position;
        if (rows->FieldValue(u"ExpenseID").ToLong() >= question.locate_id) break;
      }
      answer.row = position;
    }
    rows->Close();
  } catch (const automation::ComError& error) {
    connection.Close();
    answer.error = QString::fromStdU16String(error.description());
  }
  return answer;
}

void RowCounter::Deliver(const Answer& answer) {
  {
    std::lock_guard lock(mutex_);
    --undelivered_;
  }
  if (answer.question.generation != generation_) return;
  if (answer.given_up) {
    ++counts_given_up_;
    ++given_up_in_a_row_;
    RetryLater(answer.question);
    status_.counting = true;
    return;
  }
  given_up_in_a_row_ = 0;
  status_.counting = busy();
  status_.error = answer.error;
  if (answer.error.isEmpty()) {
    // A count asked before a change this counter saw already made is behind; the question
    // asked after that change brings the right one.
    if (answer.question.revision == revision_) {
      const bool count_moved = status_.count >= 0 && status_.count != answer.count;
      status_.count = answer.count;
      if (row_is_last_) status_.row = answer.count;
      if (answer.question.locate_id != 0 && answer.question.locate_id == current_id_) {
        status_.row = answer.row;
      } else if (count_moved && !row_is_last_ && current_id_ != 0) {
        // Another program added or deleted rows: where this one stands is known no more.
        status_.row = 0;
        Ask(/*locate=*/true);
      }
      if (status_.row > status_.count) status_.row = 0;
    }
  }
  Publish();
}

void RowCounter::RetryLater(const Question& question) {
  if (retry_pending_) return;
  retry_pending_ = true;
  QTimer::singleShot(kRetryAfterGivingUpMs, this, [this, question] {
    retry_pending_ = false;
    if (question.generation != generation_ || !is_open()) {
      status_.counting = busy();
      Publish();
      return;
    }
    // The row is looked for again only when it is still the one the question was about.
    Ask(/*locate=*/question.locate_id != 0 && question.locate_id == current_id_);
    Publish();
  });
}

void RowCounter::Publish() {
  emit changed();
}

QString RowCounter::Text() const {
  if (!is_open()) return QStringLiteral("No database open");
  const Status& s = status_;
  if (!s.error.isEmpty() && s.count < 0)
    return QStringLiteral("The rows could not be counted: %1").arg(s.error);
  if (s.count < 0)
    return s.row > 0 ? QStringLiteral("Row %1 (counting the rows\u2026)").arg(GroupedNumber(s.row))
                     : QStringLiteral("Counting the rows\u2026");
  if (s.count == 0) return QStringLiteral("No rows");
  if (s.row > 0)
    return QStringLiteral("Row %1 of %2").arg(GroupedNumber(s.row), GroupedNumber(s.count));
  if (current_id_ != 0 && s.counting)
    return QStringLiteral("Finding the row\u2026; %1").arg(CountText(s.count, "row", "rows"));
  return QStringLiteral("No current row; %1").arg(CountText(s.count, "row", "rows"));
}

}  // namespace container
