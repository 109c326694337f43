// A reader of the table Expenses for a view of the whole ledger, with a connection of its own:
// pages of rows under a filter and in a sort order, found by keyset seeks (the rows after or
// before a row's sort key, never a count of rows from the start), the count and total of the
// rows that match, totals by type and by month computed by the database, and a cheap way to
// learn that another program has committed. The tools and the desk use it (target
// database_engine_tools); the components never see it. Each query runs where the data is: on a
// file, SQLite's; on a server, the server's. Values travel as parameters only.
//
// One reader serves one thread at a time; Interrupt() alone may be called from any thread.
#ifndef DATABASE_ENGINE_EXPENSE_READER_H_
#define DATABASE_ENGINE_EXPENSE_READER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/date_time.h"
#include "automation/variant.h"
#include "database_engine/expense_file.h"

namespace database_engine {

// Which rows a view shows. Every part left empty matches every row; the parts that are given
// must all match.
struct ExpenseFilter {
  // Contained in the employee ID or in the description, without regard to case.
  std::u16string text;
  // The expense type exactly as stored.
  std::optional<std::u16string> type;
  // The purchase date from / until (both inclusive, to the second). A row without a purchase
  // date matches no range.
  std::optional<automation::DATE> purchased_from;
  std::optional<automation::DATE> purchased_until;
  // The amount spent from / until, both inclusive.
  std::optional<automation::Currency> amount_from;
  std::optional<automation::Currency> amount_until;

  friend bool operator==(const ExpenseFilter&, const ExpenseFilter&) = default;
};

// A purchase-date bound of a filter as the stored dates compare ('YYYY-MM-DD HH:MM:SS'); raises
// "value not storable" (3017) for a date outside the years 100 to 9999, which no stored date is.
std::string FilterDateText(automation::DATE bound);

// The order of a view: by one of the seven columns (expense_schema.h's order, 0 is ExpenseID),
// ascending or descending; rows with the same value follow their ExpenseID in the same direction.
// An empty text, date or amount sorts as the lowest value (first when ascending).
struct ExpenseOrder {
  size_t column = 0;
  bool descending = false;

  friend bool operator==(const ExpenseOrder&, const ExpenseOrder&) = default;
};

// Where a row stands in an order: its sort key as the database compares it, and its id. A page
// starts after (or, read backward, before) such a place. Opaque to callers.
struct RowPlace {
  enum class Kind : uint8_t { kInteger, kReal, kText, kBlob };
  Kind kind = Kind::kInteger;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // UTF-8 text or blob bytes
  int64_t id = 0;
};

struct LedgerRow {
  ExpenseRow row;  // the id and six columns as FieldValue gives them
  RowPlace place;
};

struct MatchTotal {
  int64_t count = 0;
  automation::Currency amount{0};
};

struct GroupedTotals {
  MatchTotal all;
  // By the type as stored ("" for a row without one), in the database's order of the types.
  std::vector<std::pair<std::u16string, MatchTotal>> by_type;
  // By month of purchase, "2024-03", oldest first; "" (first) for rows without a date.
  std::vector<std::pair<std::string, MatchTotal>> by_month;
};

class ExpenseReader {
 public:
  // Opens the database `name` (a file path or a server URI, as expense_file.h takes them) with
  // a connection of the reader's own; raises the engine's error as opening a database does.
  static std::unique_ptr<ExpenseReader> Open(const std::string& name);
  virtual ~ExpenseReader() = default;

  // Up to `limit` rows that match `filter`, in `order`, starting after `from` (none: from the
  // first row) and passing over `skip` rows first; `backward` reads the other way, from the
  // last row (or the row before `from`) toward the first, and gives them in that reading
  // order. Each page is one statement: one consistent read.
  virtual std::vector<LedgerRow> Page(const ExpenseFilter& filter, const ExpenseOrder& order,
                                      const RowPlace* from, bool backward, int64_t skip,
                                      int64_t limit) = 0;
  // How many rows match, and their amounts' total.
  virtual MatchTotal Total(const ExpenseFilter& filter) = 0;
  // The totals of the matching rows by type and by month, and over all of them.
  virtual GroupedTotals Grouped(const ExpenseFilter& filter) = 0;
  // The 0-based position of the row `expense_id` among the matching rows in `order`; none when
  // no matching row has that id.
  virtual std::optional<int64_t> PositionOf(const ExpenseFilter& filter, const ExpenseOrder& order,
                                            int64_t expense_id) = 0;

  // The row `expense_id` as stored now (whatever the filter); none when there is no such row.
  virtual std::optional<ExpenseRow> RowById(int64_t expense_id) = 0;

  // True when another program may have committed a change to the table since the last call (the
  // first call answers false). Cheap enough to ask a few times a second: on a file SQLite's
  // data_version; on a server the notifications of the trigger that `expensedb create` puts on
  // the table (see NotifiesChanges), else a look at the server's statistics of the table at
  // most once a second, which may see a change some seconds late.
  virtual bool Changed() = 0;
  // Whether Changed() hears of each commit at once (a file, or a table with the trigger).
  virtual bool NotifiesChanges() const = 0;

  // A flag the reader looks at between the steps of a long read (the totals over a file go in
  // steps of some thousands of rows): once it is true, the read stops and raises the engine's
  // error, as an interrupted one does. Null: none. Kept by pointer; it must outlive the reader.
  void StopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

  // Stops the statement running on the reader's thread, if any, which then raises the engine's
  // error (a caller that interrupts has given up on the answer). Safe from any thread; a call
  // while nothing runs may or may not stop the next statement, so a caller interrupts only a
  // question it no longer wants.
  virtual void Interrupt() = 0;

 protected:
  bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

 private:
  const std::atomic<bool>* stop_ = nullptr;
};

// The trigger's notification channel on a server, and the payload: the table's oid.
inline constexpr char kChangeChannel[] = "expense_changes";

}  // namespace database_engine

#endif  // DATABASE_ENGINE_EXPENSE_READER_H_
