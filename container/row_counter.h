// Where the current row stands in the table, for the desk's status line. The expense panel
// tells its container only that the record changed, so the desk keeps an expense record class
// of its own on the same file, through late binding, and walks it: the position of the row
// with the panel's expense id, and how many rows there are. The walk reads every row, which
// suits a desk's table of hundreds or thousands of rows.
#ifndef CONTAINER_ROW_COUNTER_H_
#define CONTAINER_ROW_COUNTER_H_

#include <cstdint>
#include <string>

#include "automation/com_ptr.h"
#include "automation/registry.h"

namespace container {

class RowCounter {
 public:
  explicit RowCounter(automation::Registry registry) : registry_(std::move(registry)) {}

  // Opens the database file; throws ComError (class not registered, file not opened).
  void Open(const std::string& path);
  bool is_open() const { return static_cast<bool>(detail_); }
  void Close() { detail_.Reset(); }

  struct Position {
    int32_t row = 0;       // 1-based; 0 when no row has that id
    int32_t count = 0;     // rows seen
    bool complete = true;  // false when a row could not be read and the walk stopped early
  };
  // Throws ComError when the class itself fails.
  Position Locate(int32_t expense_id);

 private:
  automation::Registry registry_;
  automation::ComPtr<automation::IDispatch> detail_;
};

}  // namespace container

#endif  // CONTAINER_ROW_COUNTER_H_
